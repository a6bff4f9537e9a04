// Estimates of the move values of the fast search: local differences
// against the cached folds, each with a bound of its distance from the exact
// value (derivations beside each bound; the common facts in
// rounding_bounds.h).
#include <algorithm>
#include <cmath>

#include "optimizers/fast_chain_search.h"
#include "optimizers/rounding_bounds.h"

namespace {

// Per strand, the largest of sums[2 g + s] + sign * ll[2 g + s] over the
// genotypes g (the first of equal ones; NaN never wins).
void best_of(double const* sums, double const* ll, double sign, double out[2]) {
  double v[12];
  for (int i = 0; i < 12; ++i) v[i] = sums[i] + sign * ll[i];
  double b0 = minus_inf;
  double b1 = minus_inf;
  for (int g = 0; g < 6; ++g) {
    if (v[2 * g] > b0) b0 = v[2 * g];
    if (v[2 * g + 1] > b1) b1 = v[2 * g + 1];
  }
  out[0] = b0;
  out[1] = b1;
}

// A span fold changed at some positions, estimated from its cached fold.
struct fold_estimate {
  double change[2] = {0.0, 0.0};         // sum of the changes of the terms
  double change_abs[2] = {0.0, 0.0};     // sum of their magnitudes
  double new_terms_abs[2] = {0.0, 0.0};  // magnitudes of the recomputed terms
  double term_error[2] = {0.0, 0.0};     // bounds of the recomputed terms' errors
  double changes = 0.0;                  // number of changes

  void add(int s, double delta, double new_abs, double error) {
    change[s] += delta;
    change_abs[s] += std::fabs(delta);
    new_terms_abs[s] += new_abs;
    term_error[s] += error;
  }
  // The larger estimated total and a bound of its distance from the exact
  // fold of the new terms over `new_length` positions, given the cached fold
  // `old` (its terms where nothing changed are the new terms bit for bit).
  //
  // Per strand the estimate is old.total + change, change the sum of the
  // `changes` deltas t - old term (t the estimated new term). Against the
  // real sum of the exact new terms:
  //  - the exact fold of the new terms: gamma_{L-1} times the sum of their
  //    magnitudes, which is at most old.abs_total (the unchanged terms) plus
  //    new_terms_abs plus term_error (the estimated new terms and their
  //    errors): the first gamma_of term;
  //  - the cached fold: gamma_{L_old - 1} old.abs_total;
  //  - the deltas: each rounded once (u |delta|) and then summed
  //    (gamma_{changes - 1} change_abs), together below
  //    gamma_of(changes) change_abs;
  //  - the final addition: u |total|;
  //  - the estimated terms against the exact terms: term_error.
  double value(chain_state const& old, double new_length, double& bound) const {
    double total[2];
    bound = 0.0;
    for (int s = 0; s < 2; ++s) {
      total[s] = old.total[s] + change[s];
      double const b =
          gamma_of(new_length) * (old.abs_total[s] + new_terms_abs[s] + term_error[s]) +
          gamma_of(static_cast<double>(old.terms.size() / 2)) * old.abs_total[s] +
          gamma_of(changes) * change_abs[s] + unit_roundoff * std::fabs(total[s]) + term_error[s];
      bound = std::max(bound, b);
    }
    return larger(total);
  }
};

}  // namespace

void fast_chain_search::score_pieces(unsigned int r, read_split const& pieces,
                                     std::vector<unsigned int>& present_after, double& zone_change,
                                     double& zone_change_abs, double& zone_changes,
                                     std::vector<double>& piece_loglike) {
  chain_state const& A = chain[x[r]];
  std::vector<unsigned int> const& rest = pieces.rest;
  std::vector<std::size_t> const& piece_start = pieces.piece_start;
  int const rs = start[r];
  int const re = end[r];
  std::size_t const n_pieces = piece_start.size();
  std::vector<int> first(n_pieces), last(n_pieces);
  for (std::size_t k = 0; k < n_pieces; ++k) {
    std::size_t const to = k + 1 < n_pieces ? piece_start[k + 1] : rest.size();
    first[k] = start[rest[piece_start[k]]];
    last[k] = end[rest[piece_start[k]]];
    for (std::size_t i = piece_start[k]; i < to; ++i) {
      piece_of[rest[i]] = static_cast<int>(k);
      last[k] = std::max(last[k], end[rest[i]]);
    }
  }
  // Positions where the members of a no longer all belong to one piece:
  // those of r and those where two piece spans overlap. Everywhere else a
  // piece's term is the cached term of a.
  std::vector<char>& marked = marked_buffer;
  marked.assign(static_cast<std::size_t>(A.last - A.first + 1), 0);
  for (int p = std::max(rs, A.first); p <= std::min(re, A.last); ++p) marked[p - A.first] = 1;
  int reach = last[0];
  for (std::size_t k = 1; k < n_pieces; ++k) {
    for (int p = first[k]; p <= std::min(last[k], reach); ++p) marked[p - A.first] = 1;
    reach = std::max(reach, last[k]);
  }

  std::vector<int> seen(n_pieces, -1);
  for (int p = A.first; p <= A.last; ++p) {
    if (!marked[p - A.first]) continue;
    unsigned int present = 0;
    arma::Col<unsigned int> const& covering = data.reads_at_position(p);
    for (arma::uword j = 0; j < covering.n_elem; ++j) {
      int const k = piece_of[covering[j]];
      if (k >= 0 && seen[k] != p) {
        seen[k] = p;
        ++present;
      }
    }
    if (p >= rs && p <= re) {
      present_after[p - rs] = present;
    } else if (count[p] > 0) {
      unsigned int const k = count[p];
      unsigned int const k_after = k - (A.depth_at(p) > 0 ? 1u : 0u) + present;
      if (k_after != k) {
        double const d = chain_count_prior[k_after - 1] - chain_count_prior[k - 1];
        zone_change += d;
        zone_change_abs += std::fabs(d);
        zone_changes += 1;
      }
    }
  }

  // Each piece's profile, exactly: its span folded in position order.
  for (std::size_t k = 0; k < n_pieces; ++k) {
    double S[2] = {0.0, 0.0};
    for (int p = first[k]; p <= last[k]; ++p) {
      if (!marked[p - A.first]) {
        S[0] += A.term(p, 0);
        S[1] += A.term(p, 1);
        continue;
      }
      selected.clear();
      arma::Col<unsigned int> const& covering = data.reads_at_position(p);
      for (arma::uword j = 0; j < covering.n_elem; ++j) {
        if (piece_of[covering[j]] == static_cast<int>(k)) selected.push_back(covering[j]);
      }
      double t[2];
      term_of(p, selected.data(), static_cast<unsigned int>(selected.size()), t);
      S[0] += t[0];
      S[1] += t[1];
    }
    piece_loglike[k] = larger(S);
  }
  for (unsigned int m : rest) piece_of[m] = -1;
}

fast_chain_search::estimate_outcome fast_chain_search::estimate_read_move(
    unsigned int r, std::vector<unsigned int> const& candidates, long& chosen) {
  unsigned int const a = x[r];
  chain_state const& A = chain[a];
  int const rs = start[r];
  int const re = end[r];

  // Chain a without r, and whether the split rule cuts it.
  read_split const& pieces = split_of(r);
  std::vector<unsigned int> const& rest = pieces.rest;
  int const rest_first = pieces.rest_first;
  int const rest_last = pieces.rest_last;
  bool const alone_in_a = rest.empty();
  std::size_t const n_pieces = pieces.piece_start.size();
  int const rs_in_a = std::max(rs, A.first);
  int const re_in_a = std::min(re, A.last);

  // Per position of r: how many pieces of chain a are present there after
  // the move (the chain itself when it is not cut).
  std::vector<unsigned int>& present_after = present_after_buffer;
  present_after.assign(static_cast<std::size_t>(re - rs + 1), 0);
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
    score_pieces(r, pieces, present_after, zone_change, zone_change_abs, zone_changes,
                 piece_loglike);
    for (std::size_t k = 1; k < n_pieces; ++k) {
      pieces_after += piece_loglike[k];
      pieces_abs += std::fabs(piece_loglike[k]);
    }
  } else {
    for (int p = rs_in_a; p <= re_in_a; ++p) present_after[p - rs] = A.depth_at(p) > 1 ? 1 : 0;
  }

  // Chain a without r.
  double a_after = 0.0;
  double a_bound = 0.0;
  if (n_pieces > 1) {
    a_after = piece_loglike[0];
  } else if (!alone_in_a) {
    fold_estimate f;
    for (int p = A.first; p < rest_first; ++p) {
      for (int s = 0; s < 2; ++s) f.add(s, -A.term(p, s), 0.0, 0.0);
      f.changes += 1;
    }
    for (int p = rest_last + 1; p <= A.last; ++p) {
      for (int s = 0; s < 2; ++s) f.add(s, -A.term(p, s), 0.0, 0.0);
      f.changes += 1;
    }
    int const from = std::max(rs, rest_first);
    int const to = std::min(re, rest_last);
    for (int p = from; p <= to; ++p) {
      double t[2];
      double e = 0.0;
      unsigned int const depth = A.depth_at(p);
      if (depth == 1) {
        t[0] = t[1] = empty_term[p];
      } else {
        // Term error: the estimate subtracts r's log-likelihood from the
        // cached sum of prior and `depth` reads (a sum of depth + 1 terms,
        // then one more rounding: gamma_{depth+1}); the exact term folds the
        // prior and depth - 1 reads (gamma_{depth-1}). Both sums are bounded
        // by the mass (prior plus every read's largest magnitude), and the
        // maximum over the genotypes moves by no more than its largest
        // argument: 2 gamma_of(depth) mass covers both.
        best_of(A.sums_at(p), base_loglike_at(r, p), -1.0, t);
        e = 2.0 * gamma_of(depth) * A.mass_at(p);
      }
      for (int s = 0; s < 2; ++s) {
        f.add(s, t[s] - A.term(p, s), std::fabs(t[s]), e + unit_roundoff * std::fabs(t[s]));
      }
      f.changes += 1;
    }
    a_after = f.value(A, rest_last - rest_first + 1, a_bound);
  }

  std::size_t const n = candidates.size();
  std::vector<double>& estimate = estimate_buffer;
  std::vector<double>& bound = bound_buffer;
  estimate.assign(n, 0.0);
  bound.assign(n, 0.0);
  static chain_state const no_chain;
  double const prior_abs =
      coverage_prior_abs[static_cast<std::size_t>(A.last) + 1] - coverage_prior_abs[A.first];
  for (std::size_t i = 0; i < n; ++i) {
    unsigned int const b = candidates[i];
    if (b == a) continue;  // exactly 0
    chain_state const& B = b < chain.size() ? chain[b] : no_chain;
    if (B.empty() && alone_in_a) continue;  // r alone before and after: exactly 0

    // Chain-count prior: only the positions of r and the overlaps of the
    // pieces of a cut chain can change their count.
    double prior_change = zone_change;
    double prior_change_abs = zone_change_abs;
    double prior_changes = zone_changes;
    for (int p = rs_in_a; p <= re_in_a; ++p) {
      unsigned int const k = count[p];
      unsigned int const k_after = k - 1 + present_after[p - rs] + (B.depth_at(p) == 0 ? 1u : 0u);
      if (k_after == k) continue;
      double const d = chain_count_prior[k_after - 1] - chain_count_prior[k - 1];
      prior_change += d;
      prior_change_abs += std::fabs(d);
      prior_changes += 1;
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
      int const f_new = r < B.members.front() ? rs : B.first;
      int const l_new = std::max(B.last, re);
      fold_estimate f;
      for (int p = re + 1; p < B.first; ++p) {
        for (int s = 0; s < 2; ++s) f.add(s, empty_term[p], std::fabs(empty_term[p]), 0.0);
        f.changes += 1;
      }
      for (int p = B.last + 1; p < rs; ++p) {
        for (int s = 0; s < 2; ++s) f.add(s, empty_term[p], std::fabs(empty_term[p]), 0.0);
        f.changes += 1;
      }
      int const from = std::max(rs, f_new);
      int const to = std::min(re, l_new);
      for (int p = from; p <= to; ++p) {
        double t[2];
        double e = 0.0;
        unsigned int const depth = B.depth_at(p);
        if (depth == 0) {
          t[0] = single_term_at(r, p)[0];
          t[1] = single_term_at(r, p)[1];
        } else {
          // Term error: the cached sum of prior and `depth` reads plus r's
          // log-likelihood, and the exact fold of the same depth + 2 terms
          // in another order: gamma_{depth+1} each, over the mass with r.
          best_of(B.sums_at(p), base_loglike_at(r, p), 1.0, t);
          e = 2.0 * gamma_of(depth + 1) * (B.mass_at(p) + absmax_at(r, p));
        }
        bool const old_here = B.covers(p);
        for (int s = 0; s < 2; ++s) {
          double const old = old_here ? B.term(p, s) : 0.0;
          f.add(s, t[s] - old, std::fabs(t[s]), e + unit_roundoff * std::fabs(t[s]));
        }
        f.changes += 1;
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
  return settle(estimate, bound, chosen, contenders_buffer) ? estimate_outcome::settled
                                                            : estimate_outcome::contended;
}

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
  for (std::size_t i = 0; i < n; ++i) {
    unsigned int const b = candidates[i];
    if (b == a) continue;  // exactly 0
    chain_state const& B = chain[b];
    int const f_new = A.members.front() < B.members.front() ? A.first : B.first;
    if (f_new != std::min(A.first, B.first)) return estimate_outcome::exact_only;
    int const l_new = std::max(A.last, B.last);
    int const from = std::max(A.first, B.first);
    int const to = std::min(A.last, B.last);

    // Chain-count prior: one chain fewer where both are present.
    double prior_change = 0.0;
    double prior_change_abs = 0.0;
    double prior_changes = 0.0;
    // The merged fold: both totals, less the terms of the shared positions,
    // plus the merged terms there and the empty terms of a gap between them.
    double change[2] = {0.0, 0.0};
    double change_abs[2] = {0.0, 0.0};
    double new_abs[2] = {0.0, 0.0};
    double error[2] = {0.0, 0.0};
    double changes = 0.0;
    for (int p = from; p <= to; ++p) {
      unsigned int const da = A.depth_at(p);
      unsigned int const db = B.depth_at(p);
      if (da > 0 && db > 0) {
        unsigned int const k = count[p];
        double const d = chain_count_prior[k - 2] - chain_count_prior[k - 1];
        prior_change += d;
        prior_change_abs += std::fabs(d);
        prior_changes += 1;
        double const* sa = A.sums_at(p);
        double const* sb = B.sums_at(p);
        double const* prior = &genotype_prior[6 * static_cast<std::size_t>(p)];
        double t[2] = {minus_inf, minus_inf};
        for (std::size_t g = 0; g < 6; ++g) {
          double const v0 = sa[2 * g] + sb[2 * g] - prior[g];
          double const v1 = sa[2 * g + 1] + sb[2 * g + 1] - prior[g];
          if (v0 > t[0]) t[0] = v0;
          if (v1 > t[1]) t[1] = v1;
        }
        // Term error: two cached folds (gamma_{da} and gamma_{db}), two
        // roundings to join them and drop one prior, against the exact fold
        // of prior and da + db reads (gamma_{da+db}); all over the two masses.
        // 3 gamma_of(da + db + 2) covers the sum. The roundings of delta add
        // at most 2 u (|t| + |delta|).
        double const e = 3.0 * gamma_of(da + db + 2) * (A.mass_at(p) + B.mass_at(p));
        for (int s = 0; s < 2; ++s) {
          double const delta = t[s] - A.term(p, s) - B.term(p, s);
          change[s] += delta;
          change_abs[s] += std::fabs(delta);
          new_abs[s] += std::fabs(t[s]);
          error[s] += e + 2.0 * unit_roundoff * (std::fabs(t[s]) + std::fabs(delta));
        }
      } else {
        // The merged term is the present chain's; drop the other's (empty) term.
        chain_state const& dropped = da > 0 ? B : A;
        for (int s = 0; s < 2; ++s) {
          change[s] -= dropped.term(p, s);
          change_abs[s] += std::fabs(dropped.term(p, s));
        }
      }
      changes += 1;
    }
    for (int p = to + 1; p < from; ++p) {
      for (int s = 0; s < 2; ++s) {
        change[s] += empty_term[p];
        change_abs[s] += std::fabs(empty_term[p]);
        new_abs[s] += std::fabs(empty_term[p]);
      }
      changes += 1;
    }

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
  return settle(estimate, bound, chosen, contenders_buffer) ? estimate_outcome::settled
                                                            : estimate_outcome::contended;
}
