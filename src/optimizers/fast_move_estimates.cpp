// Estimates of the move values of the fast search: local differences
// against the cached folds, each with a bound of its distance from the exact
// value (derivations beside each bound; the common facts in
// rounding_bounds.h).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "optimizers/fast_chain_search.h"
#include "optimizers/fold_estimate.h"
#include "optimizers/fold_kernels.h"
#include "optimizers/rounding_bounds.h"
#include "optimizers/strand_pair.h"

namespace {

#ifdef TOVA_CHECK_DECISIONS
// The checking build: a kept fold must equal the sums formed afresh, bit for
// bit.
template <typename Sum>
void check_kept_fold(double const sums[8], double changes, Sum sum) {
  fold_estimate f;
  sum(f);
  double fresh[8];
  double fresh_changes = 0.0;
  f.save(fresh, fresh_changes);
  if (std::memcmp(fresh, sums, sizeof fresh) != 0 || fresh_changes != changes) {
    throw std::logic_error("fast chain search: a kept fold of a read move's target is stale");
  }
}
// And a kept prior change must equal the one formed afresh.
template <typename Sum>
void check_kept_steps(double const steps[3], Sum sum) {
  double fresh[3];
  sum(fresh);
  if (std::memcmp(fresh, steps, sizeof fresh) != 0) {
    throw std::logic_error("fast chain search: a kept prior change of a read move is stale");
  }
}
#else
template <typename Sum>
void check_kept_fold(double const*, double, Sum) {}
template <typename Sum>
void check_kept_steps(double const*, Sum) {}
#endif

}  // namespace

fast_chain_search::estimate_outcome fast_chain_search::estimate_read_move(
    unsigned int r, std::vector<unsigned int> const& candidates, long& chosen) {
  unsigned int const a = x[r];
  chain_state const& A = chain[a];
  int const rs = start[r];
  int const re = end[r];

  // Chain a without r, and whether the split rule cuts it.
  // (Its shape only; the pieces themselves are found when it is cut.)
  split_shape const shape = shape_of_split(r);
  int const rest_first = shape.rest_first;
  int const rest_last = shape.rest_last;
  bool const alone_in_a = shape.pieces == 0;
  std::size_t const n_pieces = shape.pieces;
  int const rs_in_a = std::max(rs, A.first);
  int const re_in_a = std::min(re, A.last);

  // What was kept from r's last estimate about its own chain: the prior
  // steps below read the counts and a's depths at r's positions, the fold of
  // a without r reads a at r's positions and its span ends. With a cut
  // chain neither is kept.
  own_chain_fold& own = own_folds[r];
  bool const same_chain =
      n_pieces <= 1 && own.chain == a && own.first == A.first && own.last == A.last && own.uncut;
  if (!(same_chain && A.unchanged_since(rs_in_a, re_in_a, own.steps_since) &&
        counts_unchanged_since(rs_in_a, re_in_a, own.steps_since))) {
    own.steps_since = moves_made;
  }
  bool const fold_kept = same_chain && n_pieces == 1 && own.fold_known &&
                         own.rest_first == rest_first && own.rest_last == rest_last &&
                         A.unchanged_since(rs_in_a, re_in_a, own.fold_time);
  own.chain = a;
  own.first = A.first;
  own.last = A.last;
  own.uncut = n_pieces <= 1;
  own.rest_first = rest_first;
  own.rest_last = rest_last;

  // Per position of r: how many pieces of chain a are present there after
  // the move (the chain itself when it is not cut).
  std::vector<unsigned int>& present_after = present_after_buffer;
  // The prior changes of the overlaps between pieces away from r (the same
  // for every target), and the pieces' exact profiles after the first.
  double zone_change = 0.0;
  double zone_change_abs = 0.0;
  double zone_changes = 0.0;
  double pieces_after = 0.0;  // added in piece order, as the value adds them
  double pieces_abs = 0.0;
  std::vector<double>& piece_loglike = piece_loglike_buffer;
  piece_loglike.assign(n_pieces, 0.0);
  if (n_pieces > 1) {
    present_after.assign(static_cast<std::size_t>(re - rs + 1), 0);
    score_pieces(r, split_of(r), present_after, zone_change, zone_change_abs, zone_changes,
                 piece_loglike);
    for (std::size_t k = 1; k < n_pieces; ++k) {
      pieces_after += piece_loglike[k];
      pieces_abs += std::fabs(piece_loglike[k]);
    }
  }

  // Chain a without r.
  double a_after = 0.0;
  double a_bound = 0.0;
  if (n_pieces > 1) {
    a_after = piece_loglike[0];
  } else if (!alone_in_a) {
    auto const sum_without_r = [&](fold_estimate& f) {
      strand_pair const zero = strand_pair::both(0.0);
      for (int p = A.first; p < rest_first; ++p) {
        f.add(-strand_pair::load_pair(A.terms_at(p)), zero, zero);
      }
      for (int p = rest_last + 1; p <= A.last; ++p) {
        f.add(-strand_pair::load_pair(A.terms_at(p)), zero, zero);
      }
      // Where a keeps other members the new term is the best of a's sums
      // less r's log-likelihoods, otherwise the best genotype prior. Term
      // error: the estimate subtracts r's log-likelihood from the cached sum
      // of prior and `depth` reads (a sum of depth + 1 terms, then one more
      // rounding: gamma_{depth+1}); the exact term folds the prior and
      // depth - 1 reads (gamma_{depth-1}). Both sums are bounded by the mass
      // (prior plus every read's largest magnitude), and the maximum over
      // the genotypes moves by no more than its largest argument:
      // 2 gamma_of(depth) mass covers both.
      int const from = std::max(rs, rest_first);
      int const to = std::min(re, rest_last);
      if (from <= to) {
        std::size_t const i = static_cast<std::size_t>(from - A.first);
        read_fold_input in;
        in.n = static_cast<std::size_t>(to - from + 1);
        in.depth = &A.depth[i];
        in.sums = A.sums_at(from);
        in.terms = A.terms_at(from);
        in.mass = &A.mass[i];
        in.loglike = base_loglike_at(r, from);
        in.lone = &empty_term[static_cast<std::size_t>(from)];
        in.twice_gamma_above = twice_gamma_above.data();
        f.add_positions(in, add_fold_without_read);
      }
    };
    fold_estimate f;
    if (fold_kept) {
      f.restore(own.fold_sums, own.fold_changes);
      check_kept_fold(own.fold_sums, own.fold_changes, sum_without_r);
    } else {
      sum_without_r(f);
      own.fold_known = true;
      own.fold_time = moves_made;
      f.save(own.fold_sums, own.fold_changes);
    }
    a_after = f.value(A, rest_last - rest_first + 1, a_bound);
  }
  if (n_pieces != 1) own.fold_known = false;

  std::size_t const n = candidates.size();
  std::vector<double>& estimate = estimate_buffer;
  std::vector<double>& bound = bound_buffer;
  estimate.assign(n, 0.0);
  bound.assign(n, 0.0);
  static chain_state const no_chain;
  strand_pair const zero = strand_pair::both(0.0);
  // The chain-count prior change at each position of r in a, the same for
  // every target b: with k chains there now, k - 1 + present_after after
  // the move, plus one where b is absent. (Where b is present the count is
  // at least 2, so k_after >= 1 wherever a step is used.) Formed when a
  // target's prior change is not kept.
  std::vector<prior_step>& if_absent = prior_if_absent;
  std::vector<prior_step>& if_present = prior_if_present;
  bool steps_ready = false;
  // Positions of r in a where a target present there changes the count.
  std::vector<int>& changing_if_present = prior_changing_if_present;
  std::vector<prior_step>& changing_steps = prior_changing_steps;
  // Without cuts a chain covers every position of its span (the split rule
  // cuts wherever consecutive members overlap by less than
  // min_overlap_length, and an overlap of 0 or more leaves no gap).
  bool const b_covers_span = min_overlap_length >= 0;
  auto const form_steps = [&] {
    if (steps_ready) return;
    steps_ready = true;
    // Only the entries of [rs_in_a, re_in_a] are written and read.
    if (if_absent.size() < static_cast<std::size_t>(re - rs + 1)) {
      if_absent.resize(static_cast<std::size_t>(re - rs + 1));
      if_present.resize(static_cast<std::size_t>(re - rs + 1));
    }
    auto const step_to = [&](unsigned int k, unsigned int k_after, prior_step& step) {
      bool const changes = k_after != k && k_after != 0;
      double const d = changes ? chain_count_prior[k_after - 1] - chain_count_prior[k - 1] : 0.0;
      step.v[0] = d;
      step.v[1] = std::fabs(d);
      step.v[2] = changes ? 1.0 : 0.0;
    };
    changing_if_present.clear();
    changing_steps.clear();
    if (n_pieces > 1) {
      for (int p = rs_in_a; p <= re_in_a; ++p) {
        std::size_t const z = static_cast<std::size_t>(p - rs);
        unsigned int const k = count[p];
        step_to(k, k + present_after[z], if_absent[z]);
        step_to(k, k - 1 + present_after[z], if_present[z]);
        if (if_present[z].v[2] != 0.0) {
          changing_if_present.push_back(p);
          changing_steps.push_back(if_present[z]);
        }
      }
      return;
    }
    // Not cut: a stays (one piece) where it keeps another member, and the
    // count goes up by one where b is absent; otherwise it goes down by one
    // where b is present. Both steps come from tables by k.
    if (prior_step_up.empty()) {
      std::size_t const top = std::min(twice_gamma_above.size() + 1, chain_count_prior.size() - 1);
      prior_step_up.resize(top + 1);
      prior_step_down.resize(top + 1);
      for (unsigned int k = 1; k <= top; ++k) {
        step_to(k, k + 1, prior_step_up[k]);
        step_to(k, k - 1, prior_step_down[k]);
      }
    }
    std::size_t const top = prior_step_up.size() - 1;
    prior_step const none;
    unsigned int const* const a_depth = &A.depth[static_cast<std::size_t>(rs_in_a - A.first)];
    for (int p = rs_in_a; p <= re_in_a; ++p) {
      std::size_t const z = static_cast<std::size_t>(p - rs);
      unsigned int const k = count[p];
      bool const stays = a_depth[p - rs_in_a] > 1;
      if (k == 0 || k > top) {
        step_to(k, k + (stays ? 1u : 0u), if_absent[z]);
        step_to(k, k - 1 + (stays ? 1u : 0u), if_present[z]);
      } else if (stays) {
        if_absent[z] = prior_step_up[k];
        if_present[z] = none;
      } else {
        if_absent[z] = none;
        if_present[z] = prior_step_down[k];
      }
      if (if_present[z].v[2] != 0.0) {
        changing_if_present.push_back(p);
        changing_steps.push_back(if_present[z]);
      }
    }
  };
  double const prior_abs =
      coverage_prior_abs[static_cast<std::size_t>(A.last) + 1] - coverage_prior_abs[A.first];
  // The folds of r's targets kept from its last estimate, and the list that
  // replaces them.
  std::vector<target_fold> const& kept = target_folds[r];
  std::size_t kept_at = 0;
  fresh_folds.clear();
  for (std::size_t i = 0; i < n; ++i) {
    unsigned int const b = candidates[i];
    if (b == a) continue;  // exactly 0
    chain_state const& B = b < chain.size() ? chain[b] : no_chain;
    if (B.empty() && alone_in_a) continue;  // r alone before and after: exactly 0

    // What is kept of b: the sums below read b only at the positions of r
    // inside its span and where its span begins and ends relative to r's,
    // so kept ones are still exact while those are unchanged.
    target_fold* keep = nullptr;
    bool reuse = false;
    if (!B.empty()) {
      // b's span enters only clipped to r's: where it begins inside r (or
      // after it) and where it ends inside r (or before it).
      int const clipped_first = std::max(rs, B.first);
      int const clipped_last = std::min(re, B.last);
      while (kept_at < kept.size() && kept[kept_at].chain < b) ++kept_at;
      reuse = kept_at < kept.size() && kept[kept_at].chain == b &&
              kept[kept_at].first == clipped_first && kept[kept_at].last == clipped_last &&
              B.unchanged_since(clipped_first, clipped_last, kept[kept_at].time);
      if (reuse) {
        fresh_folds.push_back(kept[kept_at]);
        keep = &fresh_folds.back();
      } else {
        fresh_folds.emplace_back();
        keep = &fresh_folds.back();
        keep->chain = b;
        keep->first = clipped_first;
        keep->last = clipped_last;
        keep->time = moves_made;
      }
    }

    // Chain-count prior: only the positions of r and the overlaps of the
    // pieces of a cut chain can change their count.
    auto const sum_steps = [&](double& change, double& change_abs, double& changes) {
      // The change and its magnitude side by side, each lane summed as the
      // scalar sum.
      double const zone[2] = {zone_change, zone_change_abs};
      strand_pair sum = strand_pair::load(zone);
      changes = zone_changes;
      auto const add_step = [&](prior_step const& step) {
        sum = sum + strand_pair::load_pair(step.v);
        changes += step.v[2];
      };
      // In position order: before b's span, inside it, after it.
      int const b_first = B.empty() ? 1 : B.first;  // b's span, none when empty
      int const b_last = B.empty() ? 0 : B.last;
      unsigned int const* const b_depth = B.depth.data();
      for (int p = rs_in_a; p <= std::min(re_in_a, b_first - 1); ++p) add_step(if_absent[p - rs]);
      int const inside_first = std::max(rs_in_a, b_first);
      int const inside_last = std::min(re_in_a, b_last);
      if (b_covers_span && B.cuts == 0) {
        // No cut: consecutive members overlap or abut, so b is present at
        // every position of its span, and only the present steps that
        // change the count add anything (the others add three zeros).
#ifdef TOVA_CHECK_DECISIONS
        for (int p = inside_first; p <= inside_last; ++p) {
          if (b_depth[p - b_first] == 0) {
            throw std::logic_error("fast chain search: a chain without cuts has a gap");
          }
        }
#endif
        auto const first = changing_if_present.begin();
        std::size_t const lo = static_cast<std::size_t>(
            std::lower_bound(first, changing_if_present.end(), inside_first) - first);
        std::size_t const hi =
            static_cast<std::size_t>(std::upper_bound(first + static_cast<long>(lo),
                                                      changing_if_present.end(), inside_last) -
                                     first);
        for (std::size_t j = lo; j < hi; ++j) add_step(changing_steps[j]);
      } else {
        for (int p = inside_first; p <= inside_last; ++p) {
          add_step(b_depth[p - b_first] == 0 ? if_absent[p - rs] : if_present[p - rs]);
        }
      }
      for (int p = std::max(rs_in_a, b_last + 1); p <= re_in_a; ++p) add_step(if_absent[p - rs]);
      change = sum.first();
      change_abs = sum.second();
    };
    double prior_change, prior_change_abs, prior_changes;
    // A kept prior change was formed from the same steps (no cut, so it
    // starts from zero) and the same depths of b (none for a new chain).
    kept_steps& slot = keep != nullptr ? keep->prior : own.alone_prior;
    if ((keep == nullptr || reuse) && slot.known && slot.time >= own.steps_since && n_pieces <= 1) {
      prior_change = slot.steps[0];
      prior_change_abs = slot.steps[1];
      prior_changes = slot.steps[2];
      check_kept_steps(slot.steps, [&](double kept_again[3]) {
        form_steps();
        sum_steps(kept_again[0], kept_again[1], kept_again[2]);
      });
    } else {
      form_steps();
      sum_steps(prior_change, prior_change_abs, prior_changes);
      slot.known = n_pieces <= 1;
      slot.time = moves_made;
      slot.steps[0] = prior_change;
      slot.steps[1] = prior_change_abs;
      slot.steps[2] = prior_changes;
    }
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

    // Chain b with r.
    double b_after;
    double b_bound = 0.0;
    if (B.empty()) {
      b_after = alone_loglike(r);
    } else {
      int const f_new = r < B.members.front() ? rs : B.first;  // sets only the fold's length
      int const l_new = std::max(B.last, re);
      int const from = std::max(rs, f_new);
      int const to = std::min(re, l_new);
      auto const sum_with_r = [&](fold_estimate& f) {
        for (int p = re + 1; p < B.first; ++p) {
          strand_pair const t = strand_pair::both(empty_term[p]);
          f.add(t, t.magnitude(), zero);
        }
        for (int p = B.last + 1; p < rs; ++p) {
          strand_pair const t = strand_pair::both(empty_term[p]);
          f.add(t, t.magnitude(), zero);
        }
        // Positions of r outside b's span: r alone there.
        auto const alone_at = [&](int p_first, int p_last) {
          if (p_first <= p_last) {
            f.add_alone(single_term_at(r, p_first), static_cast<std::size_t>(p_last - p_first + 1));
          }
        };
        alone_at(from, std::min(to, B.first - 1));
        // Inside b's span: the best of b's sums plus r's log-likelihoods
        // where b has members, r alone where it has none. Term error: the
        // cached sum of prior and `depth` reads plus r's log-likelihood, and
        // the exact fold of the same depth + 2 terms in another order:
        // gamma_{depth+1} each, over the mass with r.
        int const inside_first = std::max(from, B.first);
        int const inside_last = std::min(to, B.last);
        if (inside_first <= inside_last) {
          std::size_t const i = static_cast<std::size_t>(inside_first - B.first);
          std::size_t const z = static_cast<std::size_t>(inside_first - rs);
          read_fold_input in;
          in.n = static_cast<std::size_t>(inside_last - inside_first + 1);
          in.depth = &B.depth[i];
          in.sums = B.sums_at(inside_first);
          in.terms = B.terms_at(inside_first);
          in.mass = &B.mass[i];
          in.loglike = base_loglike_at(r, inside_first);
          in.absmax = &base_absmax[base_offset[r] + z];
          in.lone = single_term_at(r, inside_first);
          in.twice_gamma_above = twice_gamma_above.data();
          f.add_positions(in, add_fold_with_read);
        }
        alone_at(std::max(from, B.last + 1), to);
      };
      fold_estimate f;
      if (reuse) {
        f.restore(keep->sums, keep->changes);
        check_kept_fold(keep->sums, keep->changes, sum_with_r);
      } else {
        sum_with_r(f);
        f.save(keep->sums, keep->changes);
      }
      b_after = f.value(B, l_new - f_new + 1, b_bound);
    }

    double const b_change = b_after - B.loglike;
    double const a_change = a_after - A.loglike;
    // The value: the estimate rounds b_change, a_change, three additions
    // and the pieces' sum (n_pieces + 3 roundings), the exact value three
    // subtractions, two additions and one per further piece (n_pieces + 4),
    // each at most u times the sum M of the operands' magnitudes. 2 n + 7
    // roundings are below 8 (n + 1) for every n >= 0, and doubling the
    // component bounds covers u times those bounds in the intermediates.
    estimate[i] = ((prior_change + b_change) + a_change) + pieces_after;
    bound[i] = 2.0 * (prior_bound + b_bound + a_bound) +
               8.0 * unit_roundoff *
                   (std::fabs(prior_change) + std::fabs(b_after) + std::fabs(B.loglike) +
                    std::fabs(a_after) + std::fabs(A.loglike) + pieces_abs) *
                   static_cast<double>(n_pieces + 1);
  }
  target_folds[r].swap(fresh_folds);
  return settle(estimate, bound, chosen, contenders_buffer) ? estimate_outcome::settled
                                                            : estimate_outcome::contended;
}
