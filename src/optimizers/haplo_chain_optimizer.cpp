// Construction of the chain optimiser and the scoring of an assignment:
// per-position genotype prior, chain profile log-likelihood, chain strand,
// chain-count prior and the candidate chains of a span.
#include "optimizers/haplo_chain_optimizer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "optimizers/chain_rules.h"

// Starts from one chain per read and provides the terms from which the search scores an
// assignment. compute_logsum finds the best genotype at one position for each strand,
// chain_profile adds these up over a chain's span, and compute_chain_loglike and chain_strand take
// the better total or its strand. compute_prior adds a separate term for how many chains meet at
// each position. The scoring methods that take an assignment can judge a trial copy, while the
// strand, end and candidate queries read the member `chains`.
haplo_chain_optimizer::haplo_chain_optimizer(alignment_data const& data, arma::Col<char> const& ref,
                                             arma::Col<char> const& alt,
                                             algorithm_configuration const& config)
    : max_iterations(config.max_iterations),
      min_overlap_length(config.min_overlap_length),
      chains(data.n_reads),
      data(data),
      ref_genome(ref),
      alt_genome(alt),
      log_nonref_prior(std::log(1.0 - config.ref_prior)),
      log_ref_prior(std::log(config.ref_prior)),
      chain_count_prior(chain_count_log_prior(config.haplo_prior)),
      candidates_all_starts(config.options.candidates_all_starts) {
  for (unsigned int r = 0; r < chains.n_elem; ++r) chains(r) = r;
}

arma::Col<double> haplo_chain_optimizer::compute_logsum(arma::Col<unsigned int> const& reads,
                                                        int p) const {
  double const minus_inf = -std::numeric_limits<double>::infinity();
  arma::Col<double> result = {minus_inf, minus_inf};
  for (unsigned int g = 0; g < 6; ++g) {
    double const genotype_prior =
        genotype_log_prior(g, ref_genome(p), alt_genome(p), log_ref_prior, log_nonref_prior);
    // The strands are maximised separately, so they may settle on different genotypes at the same
    // position.
    for (unsigned int s = 0; s < 2; ++s) {
      double sum = genotype_prior;
      for (unsigned int i = 0; i < reads.n_elem; ++i) {
        unsigned int const r = reads(i);
        // Each read must cover p, since the row is its offset from the read's start. A prior of
        // -0.1 and two reads at -0.2 and -0.3 give -0.6.
        sum += data.read_loglike(r, s)(p - data.read_start(r), g);
      }
      if (sum > result(s)) result(s) = sum;
    }
  }
  // A NaN sum loses every comparison, so one unusable genotype is passed over. Only when a strand
  // has no usable genotype does its start value of minus infinity remain and end up here.
  if (!std::isfinite(result(0)) || !std::isfinite(result(1))) {
    throw std::runtime_error("compute_max_logsum : result not finite");
  }
  return result;
}

namespace {

// Per-strand profile of chain c: at every position of its span the best
// genotype's log joint of the chain's reads there, summed over the span.
// Sets `empty` when no read carries c.
arma::Col<double> chain_profile(haplo_chain_optimizer const& opt,
                                arma::Col<unsigned int> const& assignment, unsigned int c,
                                bool& empty) {
  alignment_data const& data = opt.data;
  arma::Col<double> S = {0.0, 0.0};
  std::vector<unsigned int> members;
  for (unsigned int r = 0; r < assignment.n_elem; ++r) {
    if (assignment(r) == c) members.push_back(r);
  }
  empty = members.empty();
  if (empty) return S;

  // Members are in ascending read index, so this is the chain's earliest start only if reads are
  // indexed by ascending start. The end needs a real maximum, because a later read can stop
  // sooner.
  int const first = data.read_start(members.front());
  int last = data.read_end(members.front());
  for (unsigned int r : members) last = std::max(last, static_cast<int>(data.read_end(r)));

  std::vector<unsigned int> here;
  for (int p = first; p <= last; ++p) {
    arma::Col<unsigned int> const& covering = data.reads_at_position(p);
    here.clear();
    for (unsigned int i = 0; i < covering.n_elem; ++i) {
      if (assignment(covering(i)) == c) here.push_back(covering(i));
    }
    // Where no member covers p, `here` is empty and both strands gain just the best genotype
    // prior.
    arma::Col<double> const best = opt.compute_logsum(arma::Col<unsigned int>(here), p);
    S(0) += best(0);
    S(1) += best(1);
  }
  return S;
}

}  // namespace

double haplo_chain_optimizer::compute_chain_loglike(arma::Col<unsigned int> const& assignment,
                                                    unsigned int c) const {
  bool empty = false;
  arma::Col<double> const S = chain_profile(*this, assignment, c, empty);
  if (empty) return 0.0;
  return S(0) > S(1) ? S(0) : S(1);
}

int haplo_chain_optimizer::chain_strand(unsigned int c) const {
  bool empty = false;
  arma::Col<double> const S = chain_profile(*this, chains, c, empty);
  if (empty) return 0;
  // The strand is chosen once for the whole chain, from the totals: -50.2 forward against -48.7
  // reverse gives 1.
  return S(0) > S(1) ? 0 : 1;
}

arma::Col<int> haplo_chain_optimizer::get_chain_strands() const {
  arma::Col<int> strands(chains.n_elem);
  // The result has one element per read, not per chain, so a chain of n reads is profiled n times.
  for (unsigned int r = 0; r < chains.n_elem; ++r) strands(r) = chain_strand(chains(r));
  return strands;
}

int haplo_chain_optimizer::haplo_chain_end(unsigned int c) const {
  arma::uvec const members = arma::find(chains == c);
  // An empty chain has no end: max() of an empty vector throws.
  arma::Col<int> const ends = data.read_end.elem(members);
  return ends.max();
}

double haplo_chain_optimizer::compute_prior(arma::Col<unsigned int> const& assignment, int first,
                                            int stop) const {
  if (first >= stop) return 0.0;
  double sum = 0.0;
  std::vector<unsigned int> ids;
  for (int p = first; p < stop; ++p) {
    arma::Col<unsigned int> const& covering = data.reads_at_position(p);
    // Without this skip, k would be 0 and the unsigned k - 1 below would wrap round.
    if (covering.n_elem == 0) continue;
    ids.clear();
    for (unsigned int i = 0; i < covering.n_elem; ++i) ids.push_back(assignment(covering(i)));
    std::sort(ids.begin(), ids.end());
    // Counts distinct chains, not reads: ids 4, 2, 4 sort to 2, 4, 4 and give k = 2, which adds
    // element 1 of the prior.
    std::size_t const k = std::unique(ids.begin(), ids.end()) - ids.begin();
    if (k >= chain_count_prior.n_elem) {
      throw std::runtime_error("compute_haplochain_prior : invalid input");
    }
    sum += chain_count_prior(k - 1);
  }
  return sum;
}

arma::Col<unsigned int> haplo_chain_optimizer::compute_feasible_haplotypes(int start,
                                                                           int end) const {
  // Candidates are looked up in `chains` as it stands, so they reflect the moves already made in
  // the current sweep.
  return arma::Col<unsigned int>(candidate_chains(data, start, end, min_overlap_length,
                                                  candidates_all_starts,
                                                  [this](unsigned int r) { return chains(r); }));
}
