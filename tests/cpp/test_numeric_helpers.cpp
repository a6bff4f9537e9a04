/*
 * Checks the numeric helpers against values worked out independently. The table of log binomial
 * probabilities at one half is compared with small rows by hand, with log-gamma for large rows,
 * and with a bigger table for entries that must not depend on size. The index search and the dense
 * renumbering run through small case lists that include ties, NaN and empty input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "model/numeric_helpers.h"

TEST(LogBinomHalfTable, HoldsTheLogProbabilitiesOfFairTrials) {
  arma::Mat<double> const t = make_log_binom_half_table(4);
  ASSERT_EQ(t.n_rows, 5u);
  ASSERT_EQ(t.n_cols, 5u);
  EXPECT_EQ(t(0, 0), 0.0);
  EXPECT_DOUBLE_EQ(t(1, 0), -std::log(2.0));
  EXPECT_DOUBLE_EQ(t(1, 1), -std::log(2.0));
  double const row4[] = {1, 4, 6, 4, 1};
  // Row 4 holds the binomial coefficients over 2^4, so the middle entry is log(6/16).
  for (int j = 0; j < 5; ++j) EXPECT_NEAR(t(4, j), std::log(row4[j] / 16), 1e-14) << j;
  // Columns beyond the row keep -k log 2.
  EXPECT_EQ(t(2, 3), 2 * -0.6931471805599453);
  arma::Mat<double> const t0 = make_log_binom_half_table(0);
  ASSERT_EQ(t0.n_elem, 1u);
  EXPECT_EQ(t0(0, 0), 0.0);
}

TEST(LogBinomHalfTable, LargeRowsMatchLogGamma) {
  unsigned int const n = 300;
  arma::Mat<double> const t = make_log_binom_half_table(n);
  for (unsigned int k : {2u, 57u, 300u}) {
    double total = 0;
    for (unsigned int j = 0; j <= k; ++j) {
      double const expected = std::lgamma(k + 1.0) - std::lgamma(j + 1.0) -
                              std::lgamma(k - j + 1.0) - k * std::log(2.0);
      // The tolerance grows with the value: at k = 300, j = 0 the entry is about -207.9 and may
      // differ by about 2.1e-7.
      EXPECT_NEAR(t(k, j), expected, 1e-9 * (1 + std::fabs(expected))) << k << " " << j;
      total += std::exp(t(k, j));
    }
    EXPECT_NEAR(total, 1.0, 1e-10) << k;
  }
}

// A chunk builds the table only as large as its reads need; that is sound
// only because every entry is the same number whatever the table's size.
TEST(LogBinomHalfTable, SmallerTableIsTheLeadingBlockOfALargerOne) {
  arma::Mat<double> const small = make_log_binom_half_table(37);
  arma::Mat<double> const large = make_log_binom_half_table(400);
  // Compared with ==, not a tolerance; size 37 means rows and columns 0 to 37.
  EXPECT_TRUE(arma::all(arma::vectorise(small == large.submat(0, 0, 37, 37))));
}

TEST(Argmax, FirstStrictMaximumAndNaNNeverWins) {
  double const nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    arma::Col<double> v;
    // Ties go to the first index, so {1, 3, 3} gives 1. A leading NaN keeps index 0, because 5 >
    // NaN is false.
    unsigned int expected;
  } const cases[] = {
      {{1, 3, 3}, 1}, {{nan, 5}, 0}, {{2, nan, 7}, 2}, {{4}, 0}, {{-1, -1, -0.5, -0.5}, 2},
  };
  for (Case const& c : cases) EXPECT_EQ(argmax<double>(c.v), c.expected) << c.v.t();
  EXPECT_THROW(argmax<double>(arma::Col<double>()), std::logic_error);
}

TEST(Factor, NumbersValuesDenselyInAscendingOrder) {
  struct Case {
    // Codes are ranks among the distinct values: 3, 7, 10 become 0, 1, 2. 4000000000 does not fit
    // a signed 32-bit int, so it ranks last only if compared as unsigned.
    arma::Col<unsigned int> x, expected;
  } const cases[] = {
      {{7, 3, 7, 10}, {1, 0, 1, 2}},
      {{7, 3, 7, 9}, {1, 0, 1, 2}},
      {{5, 5, 5}, {0, 0, 0}},
      {{4000000000u, 0, 12}, {2, 0, 1}},
  };
  for (Case const& c : cases) EXPECT_TRUE(arma::all(factor(c.x) == c.expected)) << c.x.t();
  EXPECT_EQ(factor(arma::Col<unsigned int>()).n_elem, 0u);
}
