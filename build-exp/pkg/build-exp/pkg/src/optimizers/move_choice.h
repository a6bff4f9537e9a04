// The move rule shared by both phases of the chain search.
#ifndef TOVA_MOVE_CHOICE_H
#define TOVA_MOVE_CHOICE_H

#include <cmath>
#include <stdexcept>

#include "model/numeric_helpers.h"
#include "tova_armadillo.h"

// A move is made only when it gains more than this.
constexpr double min_move_gain = 1e-10;

// Index of the candidate to move to, or -1 for no move: the first strict
// maximum of `profile`, if it exceeds min_move_gain. Throws
// std::runtime_error "optimize_profile - internal error" if any value is not
// finite. `profile` must not be empty.
inline long choose_move(arma::Col<double> const& profile) {
  for (unsigned int i = 0; i < profile.n_elem; ++i) {
    if (!std::isfinite(profile(i))) throw std::runtime_error("optimize_profile - internal error");
  }
  unsigned int const best = argmax<double>(profile);
  return profile(best) > min_move_gain ? static_cast<long>(best) : -1;
}

#endif
