// The strand pairs must round and choose exactly as the scalar code on each
// strand, or the fast search's cached sums and estimates would drift from
// the values they stand for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "optimizers/strand_pair.h"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

double const nan_value = std::numeric_limits<double>::quiet_NaN();
double const inf = std::numeric_limits<double>::infinity();

TEST(StrandPair, ArithmeticMatchesTheScalarOperationsBitForBit) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> value(-1e3, 1e3);
  for (int i = 0; i < 2000; ++i) {
    double const a[2] = {value(rng), i % 7 == 0 ? -0.0 : value(rng) * 1e-12};
    double const b[2] = {value(rng), i % 5 == 0 ? 0.0 : value(rng)};
    strand_pair const pa = strand_pair::load(a);
    strand_pair const pb = strand_pair::load(b);
    double sum[2], diff[2], prod[2], neg[2], mag[2];
    (pa + pb).store(sum);
    (pa - pb).store(diff);
    (pa * pb).store(prod);
    (-pa).store(neg);
    pa.magnitude().store(mag);
    for (int s = 0; s < 2; ++s) {
      EXPECT_TRUE(same_bits(sum[s], a[s] + b[s]));
      EXPECT_TRUE(same_bits(diff[s], a[s] - b[s]));
      EXPECT_TRUE(same_bits(prod[s], a[s] * b[s]));
      EXPECT_TRUE(same_bits(neg[s], -a[s]));
      EXPECT_TRUE(same_bits(mag[s], std::fabs(a[s])));
    }
    EXPECT_TRUE(same_bits(pa.first(), a[0]));
    EXPECT_TRUE(same_bits(pa.second(), a[1]));
  }
}

TEST(StrandPair, GreaterOfKeepsTheScalarTieAndNaNRule) {
  // {a, b, expected}: a replaces b only when a > b.
  struct choice {
    double a, b, expected;
  };
  choice const cases[] = {
      {1.0, 2.0, 2.0},        {2.0, 1.0, 2.0},    {0.0, -0.0, -0.0}, {-0.0, 0.0, 0.0},
      {nan_value, 1.0, 1.0},  {-inf, -inf, -inf}, {3.0, -inf, 3.0},  {-inf, nan_value, nan_value},
      {nan_value, -inf, -inf}};
  for (choice const& c : cases) {
    double const a[2] = {c.a, c.b};
    double const b[2] = {c.b, c.a};
    double out[2];
    greater_of(strand_pair::load(a), strand_pair::load(b)).store(out);
    EXPECT_TRUE(same_bits(out[0], c.expected)) << c.a << " over " << c.b;
    double const reverse = c.b > c.a ? c.b : c.a;
    EXPECT_TRUE(same_bits(out[1], reverse)) << c.b << " over " << c.a;
  }
}

}  // namespace
