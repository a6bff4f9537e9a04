// Fast per-position genotype fit of the haplotype chains of one chunk. It
// gives the same genotypes as genotype_optimizer (same scores compared in the
// same order with the same tie rules, the same draws from the chunk's
// generator for the window shuffles) and throws the same errors.
#ifndef TOVA_FAST_GENOTYPE_FIT_H
#define TOVA_FAST_GENOTYPE_FIT_H

#include <cstddef>
#include <memory>
#include <random>
#include <vector>

#include "model/algorithm_configuration.h"
#include "model/alignment_data.h"
#include "optimizers/chunk_tables.h"
#include "tova_armadillo.h"

// Base-set code of the set of bases 1..4 given as a bit mask (bit b-1 for
// base b), as base_union builds it; 0 for the empty set.
char base_set_code_of_mask(unsigned int mask);

class fast_genotype_fit {
 public:
  // Arguments as for genotype_optimizer, with the chunk's tables for its
  // data; tables, ref, alt and rng are kept by reference and must outlive
  // the fit. The inputs must pass fast_inputs_valid and
  // chain_labels_consistent (engine_dispatch.h, whose dispatcher hands any
  // other chunk to genotype_optimizer); otherwise throws
  // std::invalid_argument.
  fast_genotype_fit(chunk_tables const& tables, arma::Col<unsigned int> const& chain_labels,
                    arma::Col<int> const& read_strands, arma::Col<char> const& ref,
                    arma::Col<char> const& alt, algorithm_configuration const& config,
                    std::mt19937_64& rng);
  // The same with tables of its own, built from data.
  fast_genotype_fit(alignment_data const& data, arma::Col<unsigned int> const& chain_labels,
                    arma::Col<int> const& read_strands, arma::Col<char> const& ref,
                    arma::Col<char> const& alt, algorithm_configuration const& config,
                    std::mt19937_64& rng);

  // Fits the genotypes of all chains present at relative position pos.
  void fit_genotype_at_pos(int pos);

  // Renumbered chain of every read (0..K-1) and, per chain, one genotype code
  // per relative position of its span.
  arma::Col<unsigned int> const& haplotypes() const;
  arma::field<arma::Col<char>> const& genotypes() const;

  // How the candidates were scored: assignments scored exactly (a left fold
  // over the covering reads) and bounded only (a per-chain sum with an error
  // bound that proved them beaten); positions scored exactly throughout
  // because some term there is not finite.
  struct counters {
    std::size_t exact_scores = 0;
    std::size_t bounded_scores = 0;
    std::size_t exact_positions = 0;
  };
  counters const& statistics() const { return stats; }

 private:
  // The window being fitted on the bounded path.
  struct window_state {
    unsigned int m = 0;
    unsigned int const* subset = nullptr;
    double fixed_sum = 0.0;  // chain sums of the chains held, at their genotypes
    unsigned int fixed_mask = 0;
    unsigned int fixed_fwd[4];
    unsigned int fixed_rev[4];
    double class_best[4][4];  // per window chain and base: the best chain sum of its codes
    int class_order[4][4];
    double rest_best[5];  // sum of the best class of window chains t..m-1
    double set_prior_sup = 0.0;
    double slack = 0.0;  // E
    double best = 0.0;
  };
  // A complete choice of bases for the window: its prior and approximate score.
  struct leaf {
    double prior;
    double value;
    unsigned int bases[4];
  };

  bool fit_window(unsigned int const* subset, unsigned int m);
  void search_bases(window_state& w, unsigned int t, double partial, unsigned int mask,
                    unsigned int* bases);
  double prior_of(char const* G) const;
  double exact_score(char const* G) const;
  void store(char const* G);

  fast_genotype_fit(std::unique_ptr<chunk_tables const> own, chunk_tables const* shared,
                    arma::Col<unsigned int> const& chain_labels, arma::Col<int> const& read_strands,
                    arma::Col<char> const& ref, arma::Col<char> const& alt,
                    algorithm_configuration const& config, std::mt19937_64& rng);

  std::unique_ptr<chunk_tables const> own_tables;  // set when built from the data
  chunk_tables const& tables;
  alignment_data const& data;
  arma::Col<char> const& ref_genome;
  arma::Col<char> const& alt_genome;
  std::mt19937_64& rng;

  arma::Col<unsigned int> chain_of_read;
  arma::field<arma::Col<char>> chain_genotypes;
  std::vector<int> chain_first_start;    // read_start of each chain's lowest-indexed read
  std::vector<int> chain_strand;         // strand of each chain's lowest-indexed read
  std::vector<double const*> read_rows;  // read_loglike(k, strand of k) storage, length x 6
  double prior_ref_only[15];
  double prior_with_alt[15];
  bool prior_ref_only_finite = true;
  bool prior_with_alt_finite = true;
  arma::Mat<double> log_binom_half;

  // The position being fitted: its chains (slots, ascending chain id), the
  // covering reads' slots and terms (6 per read), per slot and genotype the
  // sum of its reads' terms and of their magnitudes.
  unsigned int n_slots = 0;
  unsigned int n_cover = 0;
  bool mixed_strands = false;
  bool all_finite = true;
  double set_prior_by_mask[16];
  unsigned char genotype_bit[6];
  std::vector<unsigned int> slot_chain;
  std::vector<unsigned int> slot_count;
  std::vector<int> slot_strand;
  std::vector<char*> slot_genotype;  // the stored genotype of each slot at this position
  std::vector<unsigned int> read_slot;
  std::vector<double> terms;
  std::vector<double> chain_sum;
  std::vector<double> chain_magnitude;
  std::vector<unsigned int> chain_mark;  // the epoch of the last position that met the chain
  unsigned int epoch = 0;
  std::vector<unsigned int> chain_slot;
  std::vector<unsigned int> order;
  std::vector<char> window_member;
  std::vector<char> current;
  std::vector<char> candidate;
  std::vector<leaf> leaves;
  std::vector<unsigned int> contenders;

  counters stats;
};

#endif
