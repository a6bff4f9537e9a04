// The fold estimate of a read move's chain: the cached fold of a chain's
// terms changed at some positions, with the sums its rounding bound needs
// (used by fast_move_estimates.cpp; the common facts in rounding_bounds.h).
#ifndef TOVA_FOLD_ESTIMATE_H
#define TOVA_FOLD_ESTIMATE_H

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "optimizers/chain_state.h"
#include "optimizers/fold_kernels.h"
#include "optimizers/rounding_bounds.h"
#include "optimizers/strand_pair.h"

// A span fold changed at some positions, estimated from its cached fold.
// Each sum is kept per strand, both strands side by side.
struct fold_estimate {
  strand_pair change = strand_pair::both(0.0);         // sum of the changes of the terms
  strand_pair change_abs = strand_pair::both(0.0);     // sum of their magnitudes
  strand_pair new_terms_abs = strand_pair::both(0.0);  // magnitudes of the recomputed terms
  strand_pair term_error = strand_pair::both(0.0);     // bounds of the recomputed terms' errors
  double changes = 0.0;                                // number of changes

  // One changed position: per strand the term's change, the new term's
  // magnitude and the bound of its error.
  void add(strand_pair delta, strand_pair new_abs, strand_pair error) {
    change = change + delta;
    change_abs = change_abs + delta.magnitude();
    new_terms_abs = new_terms_abs + new_abs;
    term_error = term_error + error;
    changes += 1;
  }
  // The sums, saved into and restored from a kept fold bit for bit.
  void save(double out[8], double& n) const {
    change.store(out);
    change_abs.store(out + 2);
    new_terms_abs.store(out + 4);
    term_error.store(out + 6);
    n = changes;
  }
  void restore(double const in[8], double n) {
    change = strand_pair::load(in);
    change_abs = strand_pair::load(in + 2);
    new_terms_abs = strand_pair::load(in + 4);
    term_error = strand_pair::load(in + 6);
    changes = n;
  }
  // Positions where the read is alone: the new terms are its own (pairs at
  // `single`), the old ones 0. The same sums as add(t - 0, |t|, 0 + u |t|)
  // each: t - (+0) is t and +0 + u |t| is u |t|, bit for bit.
  void add_alone(double const* single, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      strand_pair const t = strand_pair::load_pair(single + 2 * i);
      strand_pair const magnitude = t.magnitude();
      change = change + t;
      change_abs = change_abs + magnitude;
      new_terms_abs = new_terms_abs + magnitude;
      term_error = term_error + strand_pair::both(unit_roundoff) * magnitude;
    }
    changes += static_cast<double>(n);
  }
  // The positions of a read inside a chain's span, one change each, added
  // by one of the loops of fold_kernels.h.
  template <typename Loop>
  void add_positions(read_fold_input const& in, Loop loop) {
    double sums[8];
    double n = 0.0;
    save(sums, n);
    loop(in, sums);
    // Counting the changes one by one adds exact ones to an exact integer.
    restore(sums, n + static_cast<double>(in.n));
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
    double change[2], change_abs[2], new_terms_abs[2], term_error[2];
    this->change.store(change);
    this->change_abs.store(change_abs);
    this->new_terms_abs.store(new_terms_abs);
    this->term_error.store(term_error);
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

#endif
