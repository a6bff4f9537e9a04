#include "model/numeric_helpers.h"

#include <algorithm>
#include <cmath>

arma::Mat<double> make_log_binom_half_table(unsigned int n) {
  // log_of(m) = log(m); log_factorial(m) = log(1) + ... + log(m), summed in
  // ascending order.
  arma::Col<double> log_of(n + 1, arma::fill::none);
  arma::Col<double> log_factorial(n + 1, arma::fill::none);
  log_of(0) = 0.0;
  log_factorial(0) = 0.0;
  for (unsigned int m = 1; m <= n; ++m) {
    log_of(m) = std::log(double(m));
    log_factorial(m) = log_factorial(m - 1) + log_of(m);
  }

  double const minus_log_2 = -0.6931471805599453;
  arma::Mat<double> table(n + 1, n + 1, arma::fill::none);
  // Filled column by column, the matrix's storage order. Entry (k, j) for
  // 1 <= j < k adds log(k! / j!) = log(j + 1) + ... + log(k), accumulated
  // down the column, minus log((k - j)!).
  for (unsigned int j = 0; j <= n; ++j) {
    double* column = table.colptr(j);
    for (unsigned int k = 0; k <= n; ++k) column[k] = k * minus_log_2;
    if (j == 0) continue;
    double head = 0.0;
    for (unsigned int k = j + 1; k <= n; ++k) {
      head += log_of(k);
      column[k] += head - log_factorial(k - j);
    }
  }
  return table;
}

arma::Col<unsigned int> factor(arma::Col<unsigned int> const& x) {
  arma::Col<unsigned int> const levels = arma::unique(x);
  arma::Col<unsigned int> result(x.n_elem);
  for (arma::uword i = 0; i < x.n_elem; ++i) {
    unsigned int const* level = std::lower_bound(levels.begin(), levels.end(), x(i));
    result(i) = static_cast<unsigned int>(level - levels.begin());
  }
  return result;
}
