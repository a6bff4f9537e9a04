// Numeric helpers shared by the model code.
#ifndef TOVA_NUMERIC_HELPERS_H
#define TOVA_NUMERIC_HELPERS_H

#include "tova_armadillo.h"

// (n+1) x (n+1) table; entry (k, j), j <= k, is the log probability of j
// successes in k trials with probability 1/2.
arma::Mat<double> make_log_binom_half_table(unsigned int n);

// Index of the first strict maximum; NaN never wins. An empty vector throws
// the matrix library's index error.
template <typename T>
unsigned int argmax(arma::Col<T> const& v) {
  unsigned int best = 0;
  T best_value = v(0);
  for (unsigned int i = 1; i < v.n_elem; ++i) {
    if (v(i) > best_value) {
      best_value = v(i);
      best = i;
    }
  }
  return best;
}

// Each value's 0-based rank among the distinct values of x, in ascending order.
arma::Col<unsigned int> factor(arma::Col<unsigned int> const& x);

#endif
