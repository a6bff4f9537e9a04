// A read-to-chain assignment of one chunk, its score, and the greedy search
// that improves it.
#ifndef TOVA_HAPLO_CHAIN_OPTIMIZER_H
#define TOVA_HAPLO_CHAIN_OPTIMIZER_H

#include "model/algorithm_configuration.h"
#include "model/alignment_data.h"
#include "optimizers/progress_monitor.h"
#include "tova_armadillo.h"

class haplo_chain_optimizer {
 public:
  // Binds data, ref and alt by reference (they must outlive the optimiser)
  // and starts with every read in its own chain (chains[r] = r).
  haplo_chain_optimizer(alignment_data const& data, arma::Col<char> const& ref,
                        arma::Col<char> const& alt, algorithm_configuration const& config);

  // --- scoring: const, on the assignment given -------------------------------

  // Best log joint of `reads` at position p, one element per strand. Throws
  // std::runtime_error "compute_max_logsum : result not finite".
  arma::Col<double> compute_logsum(arma::Col<unsigned int> const& reads, int p) const;
  // Profile log-likelihood of chain c under `assignment` (0 for an empty chain).
  double compute_chain_loglike(arma::Col<unsigned int> const& assignment, unsigned int c) const;
  // Strand of chain c under `chains`: 0 when the forward profile is strictly
  // larger, otherwise 1; an empty chain gives 0.
  int chain_strand(unsigned int c) const;
  // chain_strand(chains[r]) for every read r.
  arma::Col<int> get_chain_strands() const;
  // Largest read end of chain c under `chains`.
  int haplo_chain_end(unsigned int c) const;
  // Chain-count log prior over [first, stop). Throws std::runtime_error
  // "compute_haplochain_prior : invalid input" for 10000 or more chains at a position.
  double compute_prior(arma::Col<unsigned int> const& assignment, int first, int stop) const;
  // Ascending distinct ids of the chains a span [start, end] may join. Throws
  // std::runtime_error "Internal error" for a non-positive overlap.
  arma::Col<unsigned int> compute_feasible_haplotypes(int start, int end) const;

  // --- the search --------------------------------------------------------------

  // Log posterior of an assignment: prior over the chunk plus every chain's
  // profile log-likelihood, chains in ascending id order.
  double compute_posterior(arma::Col<unsigned int> const& assignment) const;
  // Change of the posterior when read r moves to chain b (with the split of
  // its old chain that follows).
  double compute_delta_posterior(unsigned int r, unsigned int b) const;
  // Change of the posterior when the reads R (all reads of one chain,
  // ascending) move to chain b.
  double compute_delta_posterior(arma::Col<unsigned int> const& R, unsigned int b) const;
  arma::Col<double> profile_posterior(unsigned int r,
                                      arma::Col<unsigned int> const& candidates) const;
  arma::Col<double> profile_posterior(arma::Col<unsigned int> const& R,
                                      arma::Col<unsigned int> const& candidates) const;
  // Cuts chain a of x before every member that overlaps the member before it
  // by less than min_overlap_length; each piece after a cut gets max(x) + 1.
  void update_haplotype_chain(arma::Col<unsigned int>& x, unsigned int a) const;

  // Read phase: sweeps over the reads in order, each moved to its best
  // feasible chain or a new one when that gains more than 1e-10; returns the
  // number of sweeps that moved something (0 after an abort). Polls
  // progress.check_abort() before every read. Throws std::runtime_error
  // "Max iteration limit reached" when max_iterations is 0 or that many
  // sweeps in a row moved something, and "optimize_profile - internal error"
  // for a move value that is not finite.
  unsigned int optimize_reads(progress_monitor& progress);
  // Chain phase: the same for whole chains, moved into feasible chains
  // (no new chain, no split); polls before every chain; same count and errors.
  unsigned int optimize_haplochains(progress_monitor& progress);
  // Alternates the two phases until a pass moves nothing (or an abort).
  void optimize(progress_monitor& progress);

  unsigned int max_iterations;
  int min_overlap_length;
  arma::Col<unsigned int> chains;
  alignment_data const& data;
  arma::Col<char> const& ref_genome;
  arma::Col<char> const& alt_genome;
  double log_nonref_prior;
  double log_ref_prior;
  arma::Col<double> chain_count_prior;  // 10000 entries: log prior of k + 1 chains
  // Candidates of a span from every read starting inside it (fit_options).
  bool candidates_all_starts;
};

#endif
