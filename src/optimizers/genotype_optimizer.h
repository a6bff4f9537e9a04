// Per-position fit of the genotypes of the haplotype chains of one chunk.
#ifndef TOVA_GENOTYPE_OPTIMIZER_H
#define TOVA_GENOTYPE_OPTIMIZER_H

#include <random>

#include "model/algorithm_configuration.h"
#include "model/alignment_data.h"
#include "model/reference_genome_prior.h"
#include "tova_armadillo.h"

class genotype_optimizer {
 public:
  // chain_labels: one chain id per used read (renumbered densely with factor).
  // data, read_strands, ref, alt and rng are kept by reference and must
  // outlive the optimiser. rng orders the window sweeps for more than three
  // chains at a position; one generator per chunk keeps a fit reproducible.
  genotype_optimizer(alignment_data const& data, arma::Col<unsigned int> const& chain_labels,
                     arma::Col<int> const& read_strands, arma::Col<char> const& ref,
                     arma::Col<char> const& alt, algorithm_configuration const& config,
                     std::mt19937_64& rng);

  // Fits the genotypes of all chains present at relative position pos.
  void fit_genotype_at_pos(int pos);
  // Jointly refits chains(subset(t)) at pos, the other chains held; returns
  // whether any genotype changed.
  bool fit_genotype_at_pos(int pos, arma::Col<unsigned int> const& chains,
                           arma::Col<unsigned int> const& subset);
  // Largest read end of a (renumbered) chain.
  int haplo_chain_end(unsigned int chain) const;

  arma::Col<unsigned int> haplotypes;  // renumbered chain of every read, 0..K-1
  arma::Col<int> const& read_strands;
  alignment_data const& data;
  arma::field<arma::Col<char>> feasible_genotypes;  // 16 entries, each {0..5}
  arma::Col<char> const& ref_genome;
  arma::Col<char> const& alt_genome;
  reference_genome_prior prior;
  // Chain i: one genotype code per relative position from its start to its end.
  arma::field<arma::Col<char>> genotypes;

 private:
  // Start of a (renumbered) chain: the read_start of its lowest-indexed read.
  int chain_start(unsigned int chain) const;
  // Reference prior of the genotypes G of `chains` at pos (with the chains'
  // read counts and strands there), plus the log-likelihood of every read at pos.
  double score(int pos, arma::Col<unsigned int> const& chains, arma::Col<char> const& G,
               arma::Col<unsigned int> const& counts, arma::Col<int> const& strands) const;

  std::mt19937_64& rng;
};

#endif
