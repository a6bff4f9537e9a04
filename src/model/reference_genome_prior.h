// Log prior of the set of genotypes that the chains present at one position
// carry, relative to the reference and alternative bases, plus a
// strand-balance term when chains of both strands are present.
#ifndef TOVA_REFERENCE_GENOME_PRIOR_H
#define TOVA_REFERENCE_GENOME_PRIOR_H

#include <limits>

#include "model/algorithm_configuration.h"
#include "tova_armadillo.h"

// The base f (1..4) relabelled against reference r and alternative a (base
// codes, 0 for none): the reference base becomes 1, a different alternative
// base 2, and C and G take the labels that the reference and the alternative
// give up. Where the reference has no base every base is 1.
char relabel_base(char f, char r, char a);

class reference_genome_prior {
 public:
  // Copies the chunk's base vectors and log_prior(0), log_prior(1) (15 each);
  // builds the log-binomial table for up to config.reads_hard_limit reads, or
  // `chunk_reads` when fewer reads take part: the table's memory grows with the
  // square of its size, and no position can count more reads than the chunk has.
  reference_genome_prior(arma::Col<char> const& ref, arma::Col<char> const& alt,
                         algorithm_configuration const& config,
                         unsigned int chunk_reads = std::numeric_limits<unsigned int>::max());

  // Set prior of the genotypes (one code per chain present) at relative position pos.
  double get_prior(int pos, arma::Col<char> const& genotypes) const;

  // Set prior plus the strand-balance term; the three vectors have one entry
  // per chain. Throws std::runtime_error "get_prior : Error" for a strand other
  // than 0 or 1 when both strands are present.
  double get_prior(int pos, arma::Col<char> const& genotypes,
                   arma::Col<unsigned int> const& read_counts, arma::Col<int> const& strands) const;

  arma::Col<char> ref_genome;
  arma::Col<char> alt_genome;
  arma::Col<double>::fixed<15> log_prior_ref_only;
  arma::Col<double>::fixed<15> log_prior_with_alt;
  arma::Mat<double> log_binom_half;
};

#endif
