// Estimates of the chain-move values of the fast search: the merged fold
// of two chains formed from their cached sums where both are present, with
// a bound of its distance from the exact value (the common facts in
// rounding_bounds.h).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "optimizers/fast_chain_search.h"
#include "optimizers/fold_kernels.h"
#include "optimizers/rounding_bounds.h"
#include "optimizers/strand_pair.h"

#ifdef TOVA_CHECK_DECISIONS
// The checking build: kept sums of a chain move must equal the sums formed
// afresh, bit for bit.
template <typename Sum>
void fast_chain_search::check_kept_pair(pair_fold const& kept, Sum sum) const {
  pair_fold fresh;
  sum(fresh);
  if (std::memcmp(fresh.sums, kept.sums, sizeof fresh.sums) != 0 ||
      std::memcmp(fresh.prior, kept.prior, sizeof fresh.prior) != 0 ||
      fresh.changes != kept.changes) {
    throw std::logic_error("fast chain search: the kept sums of a chain move are stale");
  }
}
#else
template <typename Sum>
void fast_chain_search::check_kept_pair(pair_fold const&, Sum) const {}
#endif

fast_chain_search::estimate_outcome fast_chain_search::estimate_chain_move(
    unsigned int a, std::vector<unsigned int> const& candidates, long& chosen) {
  chain_state const& A = chain[a];
  std::size_t const n = candidates.size();
  std::vector<double>& estimate = estimate_buffer;
  std::vector<double>& bound = bound_buffer;
  estimate.assign(n, 0.0);
  bound.assign(n, 0.0);
  double const prior_abs =
      coverage_prior_abs[static_cast<std::size_t>(A.last) + 1] - coverage_prior_abs[A.first];
  if (pair_folds.size() <= a) pair_folds.resize(chain.size());
  std::vector<pair_fold> const& kept = pair_folds[a];
  std::size_t kept_at = 0;
  fresh_pairs.clear();
  for (std::size_t i = 0; i < n; ++i) {
    unsigned int const b = candidates[i];
    if (b == a) continue;  // exactly 0
    chain_state const& B = chain[b];
    int const f_new = A.members.front() < B.members.front() ? A.first : B.first;
    if (f_new != std::min(A.first, B.first)) return estimate_outcome::exact_only;
    int const l_new = std::max(A.last, B.last);
    int const from = std::max(A.first, B.first);
    int const to = std::min(A.last, B.last);

    // The sums over the shared positions and the gap: they read a, b and
    // the counts only at [from, to] (the gap's terms are fixed), so kept
    // ones are still exact while those are unchanged.
    while (kept_at < kept.size() && kept[kept_at].chain < b) ++kept_at;
    bool const reuse = kept_at < kept.size() && kept[kept_at].chain == b &&
                       kept[kept_at].from == from && kept[kept_at].to == to &&
                       A.unchanged_since(from, to, kept[kept_at].time) &&
                       B.unchanged_since(from, to, kept[kept_at].time) &&
                       counts_unchanged_since(from, to, kept[kept_at].time);
    auto const sum_shared = [&](pair_fold& out) {
      // Chain-count prior: one chain fewer where both are present. The
      // merged fold: both totals, less the terms of the shared positions,
      // plus the merged terms there and the empty terms of a gap between
      // them. Per strand, both strands side by side.
      //
      // Term error where both are present: two cached folds (gamma_{da}
      // and gamma_{db}), two roundings to join them and drop one prior,
      // against the exact fold of prior and da + db reads (gamma_{da+db});
      // all over the two masses. 3 gamma_of(da + db + 2) covers the sum. The
      // roundings of delta add at most 2 u (|t| + |delta|).
      double shared[8] = {};
      double prior[3] = {};
      double changes = 0.0;
      if (from <= to) {
        std::size_t const ia = static_cast<std::size_t>(from - A.first);
        std::size_t const ib = static_cast<std::size_t>(from - B.first);
        chain_fold_input in;
        in.n = static_cast<std::size_t>(to - from + 1);
        in.depth_a = &A.depth[ia];  // both chains cover [from, to]
        in.depth_b = &B.depth[ib];
        in.sums_a = A.sums_at(from);
        in.sums_b = B.sums_at(from);
        in.terms_a = A.terms_at(from);
        in.terms_b = B.terms_at(from);
        in.mass_a = &A.mass[ia];
        in.mass_b = &B.mass[ib];
        in.genotype_prior = &genotype_prior[6 * static_cast<std::size_t>(from)];
        in.count = &count[static_cast<std::size_t>(from)];
        in.chain_count_prior = chain_count_prior.data();
        add_chain_fold(in, shared, prior);
        // Counting the changes one by one adds exact ones to an exact integer.
        changes = static_cast<double>(in.n);
      }
      strand_pair change_pair = strand_pair::load(shared);
      strand_pair change_abs_pair = strand_pair::load(shared + 2);
      strand_pair new_abs_pair = strand_pair::load(shared + 4);
      strand_pair error_pair = strand_pair::load(shared + 6);
      double const prior_change = prior[0];
      double const prior_change_abs = prior[1];
      double const prior_changes = prior[2];
      for (int p = to + 1; p < from; ++p) {
        strand_pair const term = strand_pair::both(empty_term[p]);
        change_pair = change_pair + term;
        change_abs_pair = change_abs_pair + term.magnitude();
        new_abs_pair = new_abs_pair + term.magnitude();
        changes += 1;
      }
      change_pair.store(out.sums);
      change_abs_pair.store(out.sums + 2);
      new_abs_pair.store(out.sums + 4);
      error_pair.store(out.sums + 6);
      out.changes = changes;
      out.prior[0] = prior_change;
      out.prior[1] = prior_change_abs;
      out.prior[2] = prior_changes;
    };
    fresh_pairs.emplace_back();
    pair_fold& keep = fresh_pairs.back();
    if (reuse) {
      keep = kept[kept_at];
      check_kept_pair(keep, sum_shared);
    } else {
      keep.chain = b;
      keep.from = from;
      keep.to = to;
      keep.time = moves_made;
      sum_shared(keep);
    }
    double const prior_change = keep.prior[0];
    double const prior_change_abs = keep.prior[1];
    double const prior_changes = keep.prior[2];
    double const changes = keep.changes;
    double change[2] = {keep.sums[0], keep.sums[1]};
    double change_abs[2] = {keep.sums[2], keep.sums[3]};
    double new_abs[2] = {keep.sums[4], keep.sums[5]};
    double error[2] = {keep.sums[6], keep.sums[7]};

    // Fold bound, per strand as in fold_estimate::value: the exact merged
    // fold over the new span (old magnitudes plus new terms plus their
    // errors), the two cached folds, the estimate's sum of A.total, B.total
    // and `changes` deltas (changes + 1 roundings over their magnitudes), the
    // last addition, and the term errors.
    double total[2];
    double fold_bound = 0.0;
    for (int s = 0; s < 2; ++s) {
      total[s] = (A.total[s] + B.total[s]) + change[s];
      double const old_abs = A.abs_total[s] + B.abs_total[s];
      double const b_s =
          gamma_of(l_new - f_new + 1) * (old_abs + new_abs[s] + error[s]) +
          gamma_of(static_cast<double>(A.terms.size() / 2)) * A.abs_total[s] +
          gamma_of(static_cast<double>(B.terms.size() / 2)) * B.abs_total[s] +
          gamma_of(changes + 1) * (change_abs[s] + std::fabs(A.total[s]) + std::fabs(B.total[s])) +
          unit_roundoff * std::fabs(total[s]) + error[s];
      fold_bound = std::max(fold_bound, b_s);
    }
    double const merged = larger(total);
    // Prior bound. The exact value folds the prior over a's span before and
    // after the move: n = A.last - A.first + 1 terms each, every term at most
    // the coverage's |prior| (the log prior of k + 1 chains is negative and
    // falls with k whenever the dispatcher admits a coverage above 1, that is
    // for 0 < haplo_prior < 1), so gamma_{n-1} prior_abs each. The estimate
    // sums the changes, each rounded once: gamma_of(prior_changes) over their
    // magnitudes; u |prior_change| covers the exact subtraction. With no
    // change both folds add the same terms in the same order: the difference
    // is exactly 0.
    double prior_bound = 0.0;
    if (prior_changes > 0) {
      prior_bound = 2.0 * gamma_of(A.last - A.first + 1) * prior_abs +
                    gamma_of(prior_changes) * prior_change_abs +
                    unit_roundoff * std::fabs(prior_change);
    }
    // The value: three roundings in the estimate; in the exact value four
    // (the first subtraction from 0 and the addition of 0 are exact), whose
    // partial sums hold prior_before and prior_after, each up to prior_abs.
    // Seven roundings over M = 2 prior_abs + |merged| + |A| + |B| are below
    // 16 u M; doubling the component bounds covers u times those bounds.
    estimate[i] = prior_change + ((merged - A.loglike) - B.loglike);
    bound[i] = 2.0 * (prior_bound + fold_bound) + 16.0 * unit_roundoff *
                                                      (2.0 * prior_abs + std::fabs(merged) +
                                                       std::fabs(A.loglike) + std::fabs(B.loglike));
  }
  pair_folds[a].swap(fresh_pairs);
  return settle(estimate, bound, chosen, contenders_buffer) ? estimate_outcome::settled
                                                            : estimate_outcome::contended;
}
