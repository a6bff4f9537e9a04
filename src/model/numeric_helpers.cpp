/*
 * Builds a table of fair-coin log probabilities from running sums of logarithms, and turns values
 * into ranks among their distinct values.
 */
#include "model/numeric_helpers.h"

#include <algorithm>
#include <cmath>

arma::Mat<double> make_log_binom_half_table(unsigned int n) {
  // log_factorial(m) = log(1) + ... + log(m), summed in ascending order.
  arma::Col<double> log_factorial(n + 1);
  log_factorial(0) = 0.0;
  for (unsigned int m = 1; m <= n; ++m) log_factorial(m) = log_factorial(m - 1) + std::log(double(m));

  double const minus_log_2 = -0.6931471805599453;
  arma::Mat<double> table(n + 1, n + 1);
  for (unsigned int k = 0; k <= n; ++k) {
    table.row(k).fill(k * minus_log_2);
    // tail = log(k! / j!) = log(j + 1) + ... + log(k), built from j = k - 1 down.
    double tail = 0.0;
    // j runs from k - 1 down to 1; j = 0 and j = k keep the fill, their coefficient being 1. For k
    // = 4, j = 2, tail is log 12, less log 2! is log 6, so the cell is log(6/16). Cells with j > k
    // hold just the fill.
    for (unsigned int j = k; j-- > 1;) {
      tail += std::log(double(j + 1));
      table(k, j) += tail - log_factorial(k - j);
    }
  }
  return table;
}

arma::Col<unsigned int> factor(arma::Col<unsigned int> const& x) {
  arma::Col<unsigned int> const levels = arma::unique(x);
  arma::Col<unsigned int> result(x.n_elem);
  for (arma::uword i = 0; i < x.n_elem; ++i) {
    // x(i) is among the sorted levels, so the search lands on it: 7, 3, 7 gives 1, 0, 1.
    unsigned int const* level = std::lower_bound(levels.begin(), levels.end(), x(i));
    result(i) = static_cast<unsigned int>(level - levels.begin());
  }
  return result;
}
