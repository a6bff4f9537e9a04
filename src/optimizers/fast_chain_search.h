// The chain search of haplo_chain_optimizer computed incrementally: per-chain
// cached terms and per-position chain counts replace the rescans of whole
// spans, while every move value is formed from the same terms, in the same
// order, as the readable implementation, so the search makes the same moves
// and ends with the same assignment, bit for bit.
#ifndef TOVA_FAST_CHAIN_SEARCH_H
#define TOVA_FAST_CHAIN_SEARCH_H

#include <cstdint>
#include <vector>

#include "model/algorithm_configuration.h"
#include "model/alignment_data.h"
#include "optimizers/chain_state.h"
#include "optimizers/progress_monitor.h"
#include "tova_armadillo.h"

// How many move decisions the search took, and how many of them needed the
// exact move values because the cheap estimates could not settle them.
struct chain_search_stats {
  std::uint64_t decisions = 0;
  std::uint64_t exact_decisions = 0;
  std::uint64_t read_moves = 0;
  std::uint64_t chain_moves = 0;
  std::uint64_t splits = 0;  // read moves that cut the old chain into pieces
};

class fast_chain_search {
 public:
  // Binds data, ref and alt by reference (they must outlive the search) and
  // starts with every read in its own chain.
  fast_chain_search(alignment_data const& data, arma::Col<char> const& ref,
                    arma::Col<char> const& alt, AlgorithmConfiguration const& config);

  // Whether this chunk can be searched here with the same result as
  // haplo_chain_optimizer: reads in ascending order of start, every read
  // log-likelihood finite, a finite best genotype prior at every position,
  // a finite chain-count prior for every count up to the largest coverage
  // and that coverage below 10000. Then no score of the search can be
  // non-finite, so none of the readable implementation's finiteness errors
  // can arise; otherwise the caller runs that implementation.
  bool applicable() const;

  // The read phase, the chain phase and their alternation, with the same
  // progress polls, counts and errors ("Max iteration limit reached") as
  // haplo_chain_optimizer::optimize_reads, optimize_haplochains and optimize.
  unsigned int optimize_reads(progress_monitor& progress);
  unsigned int optimize_haplochains(progress_monitor& progress);
  void optimize(progress_monitor& progress);

  // Starts from another assignment (one id per read) instead of every read
  // in its own chain.
  void set_chains(arma::Col<unsigned int> const& assignment);

  // The current assignment (chain id of every read).
  arma::Col<unsigned int> chains() const;
  // Strand of every read's chain: 0 when the chain's forward profile is
  // strictly larger, otherwise 1.
  arma::Col<int> get_chain_strands() const;

  chain_search_stats const& stats() const { return counters; }

 private:
  // Best per-strand log joint of `reads` (ascending) at p.
  void term_of(int p, unsigned int const* reads, unsigned int n, double out[2]) const;
  // Reads covering p whose chain is c, plus `extra` (a read not yet in c)
  // when it covers p, ascending, into `selected`.
  void select_at(int p, unsigned int c, long extra, std::vector<unsigned int>& selected) const;
  // Ascending distinct chain ids a span may join.
  std::vector<unsigned int> feasible(int start, int end) const;
  // Chain-count prior folded over [first, last] under the current counts.
  double prior_fold(int first, int last) const;

  // Rebuilds c's span, depths and terms from its members; positions outside
  // [changed_first, changed_last] are copied from `old` where it covers them.
  void rebuild(unsigned int c, chain_state const* old, int changed_first, int changed_last);
  void refold(chain_state& c) const;
  void add_presence(chain_state const& c, int sign);
  void ensure_id(unsigned int c);
  void shrink_max_id();

  std::vector<double> read_move_values(unsigned int r, std::vector<unsigned int> const& candidates);
  std::vector<double> chain_move_values(unsigned int a,
                                        std::vector<unsigned int> const& candidates);
  void move_read(unsigned int r, unsigned int b);
  void move_chain(unsigned int a, unsigned int b);

  alignment_data const& data;
  unsigned int max_iterations;
  int min_overlap_length;
  unsigned int n_reads;
  int n_positions;
  std::vector<unsigned int> x;     // chain of every read
  std::vector<chain_state> chain;  // by id
  unsigned int max_id = 0;
  std::vector<unsigned int> count;        // distinct chains covering each position
  std::vector<double> genotype_prior;     // 6 per position
  std::vector<double> empty_term;         // best genotype prior per position
  std::vector<double> chain_count_prior;  // log prior of k + 1 chains
  std::vector<double const*> loglike[2];  // per read and strand: column-major length x 6
  std::vector<int> start, end, length;
  unsigned int max_coverage = 0;
  bool well_formed = true;  // reads ascending, inside the chunk, with matching matrices
  chain_search_stats counters;

  // Scratch buffers, reused across candidates.
  std::vector<unsigned int> selected;
  std::vector<int> piece_of;  // piece of each read of the chain being split, -1 otherwise
};

// The chain search of one chunk with the implementation the settings choose
// (config.options.engine): the final assignment and the strand of every
// read's chain. The fast engine hands a chunk that it cannot search with the
// same result (see fast_chain_search::applicable) to haplo_chain_optimizer.
struct chain_search_result {
  arma::Col<unsigned int> chains;
  arma::Col<int> strands;
  bool fast = false;  // whether fast_chain_search ran
  chain_search_stats stats;
};
chain_search_result search_chains(alignment_data const& data, arma::Col<char> const& ref,
                                  arma::Col<char> const& alt, AlgorithmConfiguration const& config,
                                  progress_monitor& progress);

#endif
