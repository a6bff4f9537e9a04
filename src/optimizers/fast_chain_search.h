// The chain search of haplo_chain_optimizer computed incrementally: per-chain
// cached terms and per-position chain counts replace the rescans of whole
// spans, while every move value is formed from the same terms, in the same
// order, as the readable implementation, so the search makes the same moves
// and ends with the same assignment, bit for bit.
//
// The class is defined in layers, one job per file:
//   chunk_tables.h            read spans, likelihood pointers, largest coverage
//   fast_chain_search.cpp     construction, per-position terms, candidates, results
//   fast_chain_upkeep.cpp     chain rebuild and refold, the split of a chain, the moves
//   fast_move_values.cpp      exact move values, as the plain search forms them
//   fast_move_estimates.cpp   estimates of the read-move values and their rounding bounds
//   fast_chain_move_estimates.cpp  the same for the chain moves
//   fast_piece_scores.cpp     the pieces of a chain a read move cuts, for its estimates
//   fast_search_decisions.cpp the decision from estimates or exact values, the sweeps
// The rules it shares with the plain search are in chain_rules.h; which of
// the two runs is decided in engine_dispatch.h. Per-strand sums are kept two
// at a time in the pairs of strand_pair.h, rounded as the scalar sums.
#ifndef TOVA_FAST_CHAIN_SEARCH_H
#define TOVA_FAST_CHAIN_SEARCH_H

#include <cstdint>
#include <memory>
#include <vector>

#include "model/algorithm_configuration.h"
#include "model/alignment_data.h"
#include "optimizers/chain_search_workspace.h"
#include "optimizers/chain_state.h"
#include "optimizers/chunk_tables.h"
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
  // Binds tables, ref and alt by reference (they must outlive the search)
  // and starts with every read in its own chain. With a workspace, the
  // search borrows its buffers until it is destroyed (see
  // chain_search_workspace.h); the results are the same without one.
  fast_chain_search(chunk_tables const& tables, arma::Col<char> const& ref,
                    arma::Col<char> const& alt, algorithm_configuration const& config,
                    chain_search_workspace* workspace = nullptr);
  // The same with tables of its own, built from data.
  fast_chain_search(alignment_data const& data, arma::Col<char> const& ref,
                    arma::Col<char> const& alt, algorithm_configuration const& config);
  ~fast_chain_search();
  fast_chain_search(fast_chain_search const&) = delete;
  fast_chain_search& operator=(fast_chain_search const&) = delete;

  // Whether the engine dispatcher lets this chunk be searched here (see
  // fast_engine_applies in engine_dispatch.h).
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

  // For tests of the estimates: the exact value, the estimate and its bound
  // of moving read r (or all reads of chain a) to each candidate; false when
  // the moves are scored exactly only.
  struct move_check {
    std::vector<double> exact, estimate, bound;
  };
  bool check_read_moves(unsigned int r, std::vector<unsigned int> const& candidates,
                        move_check& out);
  bool check_chain_moves(unsigned int a, std::vector<unsigned int> const& candidates,
                         move_check& out);
  // Candidates of the read phase for read r and of the chain phase for chain a.
  std::vector<unsigned int> read_candidates(unsigned int r) const;
  std::vector<unsigned int> chain_candidates(unsigned int a) const;
  // Whether read moves are first decided from cheap estimates with rounding
  // bounds (the default); either way the moves are the same.
  void use_estimates(bool on) { estimates = on; }

 private:
  fast_chain_search(std::unique_ptr<chunk_tables const> own, chunk_tables const* shared,
                    arma::Col<char> const& ref, arma::Col<char> const& alt,
                    algorithm_configuration const& config, chain_search_workspace* workspace);
  // Exchanges the borrowed buffers with the workspace (at construction and
  // at destruction).
  void swap_buffers(chain_search_workspace& ws);
  chain_search_workspace* workspace = nullptr;
  // Best per-strand log joint of `reads` (ascending) at p.
  void term_of(int p, unsigned int const* reads, unsigned int n, double out[2]) const;
  // term_of, also giving the twelve sums it maximises and their mass.
  void term_full(int p, unsigned int const* reads, unsigned int n, double out[2], double sums[12],
                 double& mass) const;
  template <bool keep_sums>
  void fold_term(int p, unsigned int const* reads, unsigned int n, double out[2],
                 double* sums) const;
  // Positions p..q of `from` into the same positions of `to`, as blocks.
  static void copy_positions(chain_state const& from, int p, int q, chain_state& to);
  double absmax_at(unsigned int r, int p) const {
    return base_absmax[base_offset[r] + static_cast<std::size_t>(p - start[r])];
  }
  // Reads covering p whose chain is c, plus `extra` (a read not yet in c)
  // when it covers p, ascending, into `selected`.
  void select_at(int p, unsigned int c, long extra, std::vector<unsigned int>& selected) const;
  // The members of a chain covering p, ascending, into `covering`, for
  // positions visited in ascending order: `next` (first member not yet
  // seen) and `covering` start at 0 and empty and carry over between calls.
  // The same reads as select_at for the chain, without scanning the reads
  // of other chains.
  void members_covering(std::vector<unsigned int> const& members, int p, std::size_t& next,
                        std::vector<unsigned int>& covering) const;
  // read_candidates(r), kept per read while no read the candidate rule
  // examines for r changed its chain (the rest of what the rule reads is
  // fixed); valid until the next call.
  std::vector<unsigned int> const& kept_read_candidates(unsigned int r);
  // Puts read r into chain c, stamping the change of its chain.
  void set_chain_of(unsigned int r, unsigned int c) {
    if (x[r] == c) return;
    x[r] = c;
    chain_changed_at[r] = moves_made;
  }
  // Ascending distinct chain ids a span may join (the shared candidate rule).
  std::vector<unsigned int> feasible(int start, int end) const;
  // Chain-count prior folded over [first, last] under the current counts.
  double prior_fold(int first, int last) const;

  // Rebuilds c's span, depths and terms from its members; positions outside
  // [changed_first, changed_last] are copied from `old` where it covers them.
  void rebuild(unsigned int c, chain_state const* old, int changed_first, int changed_last);
  // The same after c's members changed only by reads inside [changed_first,
  // changed_last]: in place when its span stays, otherwise by rebuild.
  void refresh(unsigned int c, int changed_first, int changed_last);
  // One position of a rebuild or a refresh: terms, sums, mass, depth and
  // stamp from the members of c covering p.
  void form_position(chain_state& c, int p, std::size_t i, std::size_t& next);
  void refold(chain_state& c) const;
  // Adds sign to the count at the positions of [from, to] where c has members.
  void add_presence(chain_state const& c, int sign, int from, int to);
  void add_presence(chain_state const& c, int sign) { add_presence(c, sign, c.first, c.last); }
  // With TOVA_CHECK_DECISIONS: the counts over [from, to] against a count of
  // the chains there, and the stamps of those that changed from `before`.
  void check_counts(int from, int to, std::vector<unsigned int> const& before);
  void ensure_id(unsigned int c);
  void shrink_max_id();

  // Chain a of read r without r, cut as the split rule cuts it: the same for
  // every target, so found once per read move and reused by its estimate,
  // its exact values and the move itself.
  struct read_split {
    bool known = false;
    unsigned int read = 0;
    std::vector<unsigned int> rest;        // members of a but r, ascending
    std::vector<std::size_t> piece_start;  // where each piece begins in rest
    int rest_first = 0, rest_last = 0;     // span of rest (when not empty)
  };
  read_split const& split_of(unsigned int r);
  // What split_of(r) gives without listing the rest: the number of pieces
  // (0 when r is alone) and the span of the rest, from the cuts kept per
  // chain: taking r out changes only the pairs r forms with its neighbours.
  // O(log members) unless r holds the chain's last end alone.
  struct split_shape {
    std::size_t pieces = 0;
    int rest_first = 0, rest_last = 0;
  };
  split_shape shape_of_split(unsigned int r);
  // The cuts of the split rule among consecutive members.
  unsigned int count_cuts(std::vector<unsigned int> const& members) const;
  void forget_split() { split.known = false; }

  // One decision of the move rule: from estimate(chosen) when its rounding
  // bounds settle it, otherwise from the exact values(only) (only the
  // contenders' values when `only` is given, all of them for nullptr).
  template <typename Estimate, typename Values>
  long decide(Estimate estimate, Values values);
  // The move of read r, decided so.
  long choose_read_move(unsigned int r, std::vector<unsigned int> const& candidates);
  // Estimates of the move values, each within a bound of the exact value:
  // settled (chosen is set), contended (the candidates that could win are
  // marked in contenders_buffer), or exact_only (a chain move whose merged
  // span does not begin at the smaller of the two starts; scored exactly).
  enum class estimate_outcome { settled, contended, exact_only };
  estimate_outcome estimate_read_move(unsigned int r, std::vector<unsigned int> const& candidates,
                                      long& chosen);
  // For a move of r that cuts its chain a into pieces (rest: a without r,
  // piece_start: where each piece begins in rest): the pieces' exact
  // profiles, how many pieces are present at each position of r, and the
  // chain-count prior changes where pieces overlap away from r.
  void score_pieces(unsigned int r, read_split const& pieces,
                    std::vector<unsigned int>& present_after, double& zone_change,
                    double& zone_change_abs, double& zone_changes,
                    std::vector<double>& piece_loglike);
  // The move rule on estimates: true when the bounds make the choice certain;
  // otherwise marks the candidates that could be chosen.
  static bool settle(std::vector<double> const& estimate, std::vector<double> const& bound,
                     long& chosen, std::vector<char>& contenders);
  // With TOVA_CHECK_DECISIONS: compares a decision taken from estimates with
  // the one the exact values of all candidates take, and every estimate with
  // its bound; throws std::logic_error on a disagreement.
  template <typename Values>
  void check_decision(long chosen, Values values) const;
  // Profile log-likelihood of read r in a chain of its own (cached).
  double alone_loglike(unsigned int r);
  // Exact values of the read moves (only of the marked candidates when
  // `only` is given; the others are left 0).
  std::vector<double> read_move_values(unsigned int r, std::vector<unsigned int> const& candidates,
                                       std::vector<char> const* only = nullptr);
  // The same for moving chain a into another chain.
  long choose_chain_move(unsigned int a, std::vector<unsigned int> const& candidates);
  estimate_outcome estimate_chain_move(unsigned int a, std::vector<unsigned int> const& candidates,
                                       long& chosen);
  std::vector<double> chain_move_values(unsigned int a, std::vector<unsigned int> const& candidates,
                                        std::vector<char> const* only = nullptr);
  void move_read(unsigned int r, unsigned int b);
  void move_chain(unsigned int a, unsigned int b);

  std::unique_ptr<chunk_tables const> own_tables;  // set when built from the data
  chunk_tables const& tables;
  alignment_data const& data;
  unsigned int max_iterations;
  int min_overlap_length;
  bool candidates_all_starts;  // every read starting inside a span offers its chain
  unsigned int n_reads;
  int n_positions;
  std::vector<unsigned int> x;     // chain of every read
  std::vector<chain_state> chain;  // by id
  unsigned int max_id = 0;
  std::vector<unsigned int> count;        // distinct chains covering each position
  std::vector<double> genotype_prior;     // 6 per position
  std::vector<double> empty_term;         // best genotype prior per position
  std::vector<double> chain_count_prior;  // log prior of k + 1 chains
  // Read spans of the tables, by read (plain pointers into them keep the
  // hot loops at one indirection).
  int const* start;
  int const* end;
  int const* length;
  std::size_t const* base_offset;    // first base of each read in base_absmax
  std::vector<double> prior_absmax;  // largest finite |genotype prior| per position
  std::vector<double> base_absmax;   // per read base: largest |log-likelihood|
  // Per read base, 12 entries 2 g + s: the log-likelihood under genotype g on
  // strand s; and 2 entries: the term of the read alone there.
  std::vector<double> base_loglike;
  std::vector<double> single_term;
  double const* base_loglike_at(unsigned int r, int p) const {
    return &base_loglike[12 * (base_offset[r] + static_cast<std::size_t>(p - start[r]))];
  }
  double const* single_term_at(unsigned int r, int p) const {
    return &single_term[2 * (base_offset[r] + static_cast<std::size_t>(p - start[r]))];
  }
  // Prefix sums over positions of |chain-count prior| at the coverage: bounds
  // the terms of any prior fold over a range.
  std::vector<double> coverage_prior_abs;
  // 2 gamma_of(d + 1) for every depth d up to the largest coverage.
  std::vector<double> twice_gamma_above;
  arma::Col<char> const& ref_bases;
  arma::Col<char> const& alt_bases;
  algorithm_configuration const& config;
  chain_search_stats counters;

  // The chain-count prior change of a read move (sum, sum of magnitudes,
  // number of steps), formed at `time`; only for a chain not cut.
  struct kept_steps {
    bool known = false;
    std::uint64_t time = 0;
    double steps[3] = {};
  };
  // The fold of a read move's target chain with the read, summed over the
  // read's positions: it reads the target only at those positions and its
  // span ends, so it is kept per read and target and reused while the
  // target's stamps there are no later than `time`.
  struct target_fold {
    unsigned int chain = 0;
    int first = 0, last = -1;  // the target's span clipped to the read's, when summed
    std::uint64_t time = 0;
    double sums[8] = {};  // the fold estimate's four per-strand sums
    double changes = 0.0;
    kept_steps prior;
  };
  std::vector<std::vector<target_fold>> target_folds;  // by read, ascending chain ids
  std::vector<target_fold> fresh_folds;                // the next list of the read in hand
  // What a read's estimates kept of its own chain (as of their last run):
  // the prior steps at the read's positions are unchanged since
  // steps_since, and the fold of the chain without the read, summed at
  // fold_time.
  struct own_chain_fold {
    unsigned int chain = 0;
    int first = 0, last = -1;  // the chain's span
    bool uncut = false;        // the chain without the read was one piece or none
    int rest_first = 0, rest_last = -1;
    std::uint64_t steps_since = 0;
    bool fold_known = false;
    std::uint64_t fold_time = 0;
    double fold_sums[8] = {};
    double fold_changes = 0.0;
    kept_steps alone_prior;  // the prior change of the move to a new chain
  };
  std::vector<own_chain_fold> own_folds;  // by read
  // The read-phase candidates of a read without the new chain's id, found at
  // `time` from the chains of reads first..last.
  struct kept_candidates {
    bool known = false;
    std::uint64_t time = 0;
    unsigned int first = 0, last = 0;
    std::vector<unsigned int> ids;
  };
  std::vector<kept_candidates> candidates_of;   // by read
  std::vector<std::uint64_t> chain_changed_at;  // by read: when its chain last changed
  std::vector<unsigned int> candidates_buffer;
  // The sums of a chain move over the positions both chains share (and a
  // gap between them), kept per chain and target like the target folds.
  struct pair_fold {
    unsigned int chain = 0;
    int from = 0, to = -1;  // the shared positions when summed
    std::uint64_t time = 0;
    double sums[8] = {};  // change, its magnitude, new terms' magnitude, term errors
    double changes = 0.0;
    double prior[3] = {};  // the chain-count prior change: sum, magnitude, steps
  };
  std::vector<std::vector<pair_fold>> pair_folds;  // by chain id, ascending targets
  std::vector<pair_fold> fresh_pairs;
  template <typename Sum>
  void check_kept_pair(pair_fold const& kept, Sum sum) const;
  std::uint64_t moves_made = 0;            // stamps of the chains' and counts' changes
  std::vector<std::uint64_t> count_stamp;  // per position: when its count last changed
  bool counts_unchanged_since(int from, int to, std::uint64_t time) const {
    for (int p = from; p <= to; ++p) {
      if (count_stamp[p] > time) return false;
    }
    return true;
  }
  std::vector<unsigned int> count_before;  // counts over the spans a read move changes

  std::vector<double> alone_value;
  std::vector<char> alone_known;
  bool estimates = true;  // whether read moves are first decided from estimates
  // The search's move count at each read's and chain's last decision, and
  // whether that decision needed exact values: taken again before anything
  // moved, a decision is the same (see repeated_decision).
  std::vector<std::uint64_t> read_decided_at, chain_decided_at;
  std::vector<char> read_decided_exactly, chain_decided_exactly;
  template <typename Decide>
  long repeated_decision(std::vector<std::uint64_t>& decided_at, std::vector<char>& exactly,
                         std::size_t i, Decide decide_now);

  // Scratch buffers, reused across candidates.
  std::vector<double> estimate_buffer, bound_buffer;
  std::vector<char> contenders_buffer;
  read_split split;
  std::vector<unsigned int> present_after_buffer;
  std::vector<double> piece_loglike_buffer;
  std::vector<char> marked_buffer;
  // A change of the chain-count prior at one position of a read move: the
  // change, its magnitude and 1, or three zeros where the count stays (adding
  // those zeros leaves every sum as it is: no sum of changes is -0).
  struct alignas(16) prior_step {  // v on a 16-byte boundary, for load_pair
    double v[3] = {0.0, 0.0, 0.0};
  };
  std::vector<prior_step> prior_if_absent, prior_if_present;
  // The steps of a count going from k to k + 1 and to k - 1, by k (filled
  // on first use; the same numbers the steps' formula gives).
  std::vector<prior_step> prior_step_up, prior_step_down;
  std::vector<int> prior_changing_if_present;
  std::vector<prior_step> prior_changing_steps;  // their steps, in the same order
  std::vector<unsigned int> selected;
  std::vector<unsigned int> window;  // members covering a position (members_covering)
  std::vector<int> piece_of;         // piece of each read of the chain being split, -1 otherwise
  std::vector<unsigned int> piece_labels;  // chain ids of the pieces of a read move
  // Old states of chains being rebuilt, whose buffers the next rebuild reuses.
  chain_state spare_chain[2];
};

#endif
