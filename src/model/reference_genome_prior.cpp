/*
 * Scores the bases that the chains at one position carry. Each genotype is reduced to its base,
 * relabelled against the reference and alternative, and merged into one set code that indexes a
 * table of log priors. When chains of both strands are present, a second term lowers the score as
 * the reads of a base split less evenly between strands.
 */
#include "model/reference_genome_prior.h"

#include <algorithm>
#include <stdexcept>

#include "model/numeric_helpers.h"
#include "sequence/base_codes.h"

char relabel_base(char f, char r, char a) {
  if (r == 0) return 1;
  // Without an alternative, labels 1 and r trade places: for r = 3, base 3 becomes 1, base 1
  // becomes 3, and 2 and 4 stay.
  if (a == 0) {
    if (f == r) return 1;
    if (f == 1) return r;
    return f;
  }
  // Tested before the alternative, so a base equal to both counts as the reference.
  if (f == r) return 1;
  if (f == a) return 2;
  if (f == 1) return r;
  if (f == 2) return a;
  return f;
}

reference_genome_prior::reference_genome_prior(arma::Col<char> const& ref,
                                               arma::Col<char> const& alt,
                                               algorithm_configuration const& config,
                                               unsigned int chunk_reads)
    : ref_genome(ref),
      alt_genome(alt),
      log_prior_ref_only(config.log_prior(0)),
      log_prior_with_alt(config.log_prior(1)),
      log_binom_half(make_log_binom_half_table(std::min(config.reads_hard_limit, chunk_reads))) {}

// The remainder by 4 folds genotypes 4 and 5 onto 0 and 1, so the marked state does not affect the
// prior. At least one genotype is required: the set code starts at 0 and the lookup uses code - 1.
double reference_genome_prior::get_prior(int pos, arma::Col<char> const& genotypes) const {
  char code = 0;
  for (arma::uword j = 0; j < genotypes.n_elem; ++j) {
    char const a = alt_genome(pos);
    char const r = ref_genome(pos);
    code = base_union(code, relabel_base(genotypes(j) % 4 + 1, r, a));
  }
  if (alt_genome(pos) != 0) return log_prior_with_alt(code - 1);
  return log_prior_ref_only(code - 1);
}

double reference_genome_prior::get_prior(int pos, arma::Col<char> const& genotypes,
                                         arma::Col<unsigned int> const& read_counts,
                                         arma::Col<int> const& strands) const {
  // With strands of 0 and 1 the sum counts the reverse chains; if all chains share a strand there
  // is no balance to score.
  int const reverse_chains = arma::accu(strands);
  if (reverse_chains == 0 || reverse_chains == static_cast<int>(strands.n_elem))
    return get_prior(pos, genotypes);

  // Reads supporting each base, by strand.
  arma::Col<unsigned int>::fixed<4> fwd(arma::fill::zeros);
  arma::Col<unsigned int>::fixed<4> rev(arma::fill::zeros);
  for (arma::uword j = 0; j < strands.n_elem; ++j) {
    int const b = genotypes(j) % 4;
    if (strands(j) == 0)
      fwd(b) += read_counts(j);
    else if (strands(j) == 1)
      rev(b) += read_counts(j);
    else
      throw std::runtime_error("getPrior : Error");
  }
  double balance = 0.0;
  // The smaller count is the column, which stays within the table's filled half. Counts 3 and 1
  // read cell (4, 1), log(4/16); a base without reads adds 0.
  for (int b = 0; b < 4; ++b) balance += log_binom_half(fwd(b) + rev(b), std::min(fwd(b), rev(b)));
  return balance + get_prior(pos, genotypes);
}
