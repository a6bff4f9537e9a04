/*
 * Checks the table of precomputed log likelihood rows against the direct expression, first row by
 * row and then through alignment_data built with and without the table. Equality is by bits and
 * not within a tolerance, so using the table must not change any result. A lookup goes by
 * position, base code and error probability, and a null pointer tells the caller to compute the
 * row itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "model/alignment_data.h"
#include "model/base_loglike_table.h"
#include "sequence/base_codes.h"
#include "test_config.h"

namespace {

// Unlike ==, this tells 0.0 from -0.0 and takes a NaN as equal to one with the same bits.
bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// Forward models that differ by position (each matrix scaled by its index),
// so rows of different indices differ; a quality adjust other than 1.
algorithm_configuration varying_config(unsigned int length) {
  algorithm_configuration config = make_bisulfite_test_config(length);
  for (unsigned int m = 0; m < length; ++m) {
    // The factor runs 0.90, 0.89, 0.88, 0.87, 0.86 and then starts again, so positions five apart
    // are scaled alike.
    config.fwd_model(m) = config.fwd_model(m) * (0.9 - 0.01 * (m % 5)) + 0.001;
  }
  config.sequence_quality_adjust = 0.7;
  return config;
}

}  // namespace

TEST(BaseLoglikeTable, RowsEqualTheDirectExpressionBitForBit) {
  algorithm_configuration const config = varying_config(12);
  base_loglike_table const table(config);
  for (int byte = 0; byte < 256; ++byte) {
    double const e = quality_to_epsilon(static_cast<char>(byte));
    double const q = e * config.sequence_quality_adjust;
    // Keep the operations as they are: a form that is equal on paper, such as 1 - 4 * c, may round
    // differently and fail the bit comparison. For e = 0.75 the values are q = 0.525, a = 0.3 and
    // c = 0.175.
    double const a = 1 - q * 1.3333333333333333;
    double const c = q / 3.0;
    for (unsigned int m = 0; m < 12; ++m) {
      for (char b = 1; b <= 4; ++b) {
        // Base codes start at 1 and matrix rows at 0, hence b - 1.
        arma::Row<double> const fwd = arma::log(config.fwd_model(m).row(b - 1) * a + c);
        arma::Row<double> const rev = arma::log(config.rev_model(m).row(b - 1) * a + c);
        double const* f = table.forward(m, b, e);
        double const* r = table.reverse(m, b, e);
        ASSERT_NE(f, nullptr);
        ASSERT_NE(r, nullptr);
        for (int g = 0; g < 6; ++g) {
          ASSERT_TRUE(same_bits(f[g], fwd(g))) << byte << " " << m << " " << int(b) << " " << g;
          ASSERT_TRUE(same_bits(r[g], rev(g))) << byte << " " << m << " " << int(b) << " " << g;
        }
      }
    }
  }
}

TEST(BaseLoglikeTable, LeavesToTheCallerWhatItDoesNotHold) {
  algorithm_configuration config = make_test_config(4);
  config.rev_model(2) = arma::Mat<double>(3, 6, arma::fill::ones);  // too few rows
  base_loglike_table const table(config);
  double const e = quality_to_epsilon(30);
  EXPECT_NE(table.forward(3, 1, e), nullptr);
  EXPECT_EQ(table.forward(4, 1, e), nullptr);       // beyond the models
  EXPECT_EQ(table.forward(0, 0, e), nullptr);       // no base
  EXPECT_EQ(table.forward(0, 5, e), nullptr);       // not a single base
  EXPECT_EQ(table.forward(0, 1, 0.0123), nullptr);  // no quality gives it
  // Base 1 would still have its row in the three-row matrix, but the table leaves out the whole
  // model. Its neighbour at index 3 is still served.
  EXPECT_EQ(table.reverse(2, 1, e), nullptr);
  EXPECT_NE(table.reverse(3, 1, e), nullptr);
}

TEST(BaseLoglikeTable, AlignmentDataIsTheSameWithTheTable) {
  // Random bases (N included) and qualities, one read with an error
  // probability outside the quality table, and models that differ by
  // position beyond the number of distinct models the table keeps.
  unsigned int const length = 150;
  algorithm_configuration config = varying_config(length);
  for (unsigned int m = 0; m < length; ++m)
    config.rev_model(m) = config.rev_model(m) * (1 - 1e-4 * m);
  std::mt19937 gen(5);
  std::vector<aligned_read> reads;
  for (int k = 0; k < 40; ++k) {
    std::string letters;
    // Lengths run from 20 to 149, so no read is longer than the 150 models.
    unsigned int const n = 20 + gen() % (length - 20);
    for (unsigned int z = 0; z < n; ++z) letters += "ACGTN"[gen() % 5];
    aligned_read read = make_test_read(3 * k, letters);
    for (unsigned int z = 0; z < n; ++z) read.epsilon(z) = quality_to_epsilon(gen() % 256);
    if (k == 7) read.epsilon.fill(0.0123);
    reads.push_back(read);
  }
  base_loglike_table const table(config);
  alignment_data const direct(config, reads, 1000);
  alignment_data const looked_up(config, reads, 1000, &table);
  for (unsigned int i = 0; i < reads.size(); ++i) {
    for (int s = 0; s < 2; ++s) {
      arma::Mat<double> const& x = direct.read_loglike(i, s);
      arma::Mat<double> const& y = looked_up.read_loglike(i, s);
      // The row counts come first because the memcmp below takes its byte count from x alone.
      ASSERT_EQ(x.n_rows, y.n_rows);
      ASSERT_EQ(std::memcmp(x.memptr(), y.memptr(), x.n_elem * sizeof(double)), 0)
          << "read " << i << " strand " << s;
    }
  }
}
