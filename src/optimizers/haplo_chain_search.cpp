// Greedy hill climbing on the log posterior of the read-to-chain assignment:
// a read phase moving single reads and a chain phase moving whole chains,
// alternated until a pass moves nothing. Every candidate is scored on a fresh
// copy of the assignment; nothing is cached.
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "optimizers/chain_rules.h"
#include "optimizers/haplo_chain_optimizer.h"
#include "optimizers/move_choice.h"

namespace {

// Ascending distinct ids of an assignment.
arma::Col<unsigned int> distinct_ids(arma::Col<unsigned int> const& x) {
  std::vector<unsigned int> ids(x.begin(), x.end());
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return arma::Col<unsigned int>(ids);
}

}  // namespace

void haplo_chain_optimizer::update_haplotype_chain(arma::Col<unsigned int>& x,
                                                   unsigned int a) const {
  arma::uvec const members = arma::find(x == a);
  // Happens when the read that moved away was the only one in its chain.
  if (members.n_elem == 0) return;
  unsigned int label = a;
  int prev_end = data.read_end(members(0));
  for (unsigned int i = 1; i < members.n_elem; ++i) {
    unsigned int const m = members(i);
    // The maximum is taken afresh at each cut, so every piece gets its own id. With a largest id
    // of 7 and a minimum overlap of 20, reads 0-100, 50-150 and 145-300 keep the label for the
    // first two and give the third 8; a further cut would give 9.
    if (cut_before(data.read_start(m), prev_end, min_overlap_length)) label = x.max() + 1;
    x(m) = label;
    // The next comparison is with this read's end, not with the furthest end seen so far.
    prev_end = data.read_end(m);
  }
}

double haplo_chain_optimizer::compute_posterior(arma::Col<unsigned int> const& assignment) const {
  double posterior = compute_prior(assignment, 0, data.chunk_length);
  arma::Col<unsigned int> const ids = distinct_ids(assignment);
  // Ids can have gaps after moves, so the loop runs over those in use rather than from 0 to the
  // maximum.
  for (unsigned int i = 0; i < ids.n_elem; ++i) {
    posterior += compute_chain_loglike(assignment, ids(i));
  }
  return posterior;
}

double haplo_chain_optimizer::compute_delta_posterior(unsigned int r, unsigned int b) const {
  unsigned int const a = chains(r);
  arma::uvec const old_members = arma::find(chains == a);
  // Only reads of the old chain change label, so chain counts can differ only within its span and
  // the prior is compared just there.
  int const first = data.read_start(old_members(0));
  int const last = haplo_chain_end(a);
  if (b == a) return 0.0;

  arma::Col<unsigned int> y = chains;
  y(r) = b;
  // The split is made on the trial copy, so the value already includes what the cuts cost or gain.
  update_haplotype_chain(y, a);

  // For a new chain b the second term on its line is 0, as is the term for a in y once its last
  // read has left.
  double value = (compute_prior(y, first, last + 1) - compute_prior(chains, first, last + 1)) +
                 (compute_chain_loglike(y, b) - compute_chain_loglike(chains, b)) +
                 (compute_chain_loglike(y, a) - compute_chain_loglike(chains, a));
  // The pieces split off chain a did not exist before.
  unsigned long long const new_ids_to = y.max();
  // If the largest id is 7 and b is the new id 8, pieces are numbered from 9 and 8 is skipped,
  // having been counted above. The wide type keeps the + 1 from wrapping.
  for (unsigned long long c = chains.max() + 1ULL; c <= new_ids_to; ++c) {
    if (c == b) continue;
    value += compute_chain_loglike(y, static_cast<unsigned int>(c));
  }
  return value;
}

double haplo_chain_optimizer::compute_delta_posterior(arma::Col<unsigned int> const& R,
                                                      unsigned int b) const {
  unsigned int const a = chains(R(0));
  int const first = data.read_start(R(0));
  int last = data.read_end(R(0));
  for (unsigned int i = 1; i < R.n_elem; ++i) last = std::max(last, data.read_end(R(i)));
  if (b == a) return 0.0;

  arma::Col<unsigned int> y = chains;
  // R is the whole chain, so nothing of a remains that would need cutting.
  for (unsigned int i = 0; i < R.n_elem; ++i) y(R(i)) = b;

  double value = 0.0;
  value -= compute_prior(chains, first, last + 1);
  value -= compute_chain_loglike(chains, a);
  value -= compute_chain_loglike(chains, b);
  value += compute_prior(y, first, last + 1);
  // Contributes 0, as a is empty in y. With a at -40, b at -60, the merged chain at -97 and a
  // prior change of +1, the value is 1 + 40 + 60 - 97 = 4.
  value += compute_chain_loglike(y, a);
  value += compute_chain_loglike(y, b);
  return value;
}

arma::Col<double> haplo_chain_optimizer::profile_posterior(
    unsigned int r, arma::Col<unsigned int> const& candidates) const {
  arma::Col<double> profile(candidates.n_elem);
  for (unsigned int i = 0; i < candidates.n_elem; ++i) {
    profile(i) = compute_delta_posterior(r, candidates(i));
  }
  return profile;
}

arma::Col<double> haplo_chain_optimizer::profile_posterior(
    arma::Col<unsigned int> const& R, arma::Col<unsigned int> const& candidates) const {
  arma::Col<double> profile(candidates.n_elem);
  for (unsigned int i = 0; i < candidates.n_elem; ++i) {
    profile(i) = compute_delta_posterior(R, candidates(i));
  }
  return profile;
}

unsigned int haplo_chain_optimizer::optimize_reads(progress_monitor& progress) {
  return sweep_until_still(
      max_iterations, progress, [&] { return static_cast<std::size_t>(data.n_reads); },
      [&](std::size_t i) {
        unsigned int const r = static_cast<unsigned int>(i);
        // Existing chains first, a new chain of its own last, so an existing
        // chain wins every tie against it.
        arma::Col<unsigned int> const feasible =
            compute_feasible_haplotypes(data.read_start(r), data.read_end(r));
        arma::Col<unsigned int> candidates(feasible.n_elem + 1);
        if (feasible.n_elem > 0) candidates.head(feasible.n_elem) = feasible;
        // One above the maximum is unused by any read. For a read already alone in its chain this
        // move scores exactly 0, so it is not renumbered over and over.
        candidates(feasible.n_elem) = chains.max() + 1;

        long const chosen = choose_move(profile_posterior(r, candidates));
        if (chosen < 0) return false;
        // The old id must be saved before the next line overwrites it, as the split works on the
        // chain left behind.
        unsigned int const a = chains(r);
        chains(r) = candidates(chosen);
        // Repeats the split that compute_delta_posterior scored. Without it, `chains` would differ
        // from the assignment whose gain was accepted.
        update_haplotype_chain(chains, a);
        return true;
      });
}

unsigned int haplo_chain_optimizer::optimize_haplochains(progress_monitor& progress) {
  // The ids are fixed for the sweep; only the id being examined can lose its
  // reads during it.
  arma::Col<unsigned int> ids;
  return sweep_until_still(
      max_iterations, progress,
      [&] {
        ids = distinct_ids(chains);
        return static_cast<std::size_t>(ids.n_elem);
      },
      [&](std::size_t i) {
        // R cannot be empty: a chain examined earlier may have merged into this one, but that only
        // adds reads.
        arma::Col<unsigned int> const R =
            arma::conv_to<arma::Col<unsigned int>>::from(arma::find(chains == ids(i)));
        int const start = data.read_start(R(0));
        int end = data.read_end(R(0));
        for (unsigned int j = 1; j < R.n_elem; ++j) end = std::max(end, data.read_end(R(j)));

        arma::Col<unsigned int> const candidates = compute_feasible_haplotypes(start, end);
        if (candidates.n_elem == 0) return false;
        long const chosen = choose_move(profile_posterior(R, candidates));
        if (chosen < 0) return false;
        // All reads must take the new id together, since the gain was computed for the whole
        // chain.
        for (unsigned int j = 0; j < R.n_elem; ++j) chains(R(j)) = candidates(chosen);
        return true;
      });
}

void haplo_chain_optimizer::optimize(progress_monitor& progress) {
  // Merging chains can open moves for single reads and the other way round, so one pass of each
  // phase need not settle the assignment. The result is left in `chains`.
  alternate_phases(*this, progress);
}
