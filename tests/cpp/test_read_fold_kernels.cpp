// The per-position loops of the read-move folds: both builds must give the
// sums a plain scalar loop gives, bit for bit, including the tie of +0 and
// -0 maxima, NaN sums and -inf priors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "optimizers/read_fold_kernels.h"
#include "optimizers/rounding_bounds.h"

namespace {

// Positions of a read in a chain, laid out as the search lays them out.
struct fold_case {
  std::vector<unsigned int> depth;
  std::vector<double> sums, terms, mass, loglike, absmax, lone, twice_gamma;

  read_fold_input input(bool with_read) const {
    read_fold_input in;
    in.n = depth.size();
    in.depth = depth.data();
    in.sums = sums.data();
    in.terms = terms.data();
    in.mass = mass.data();
    in.loglike = loglike.data();
    in.absmax = with_read ? absmax.data() : nullptr;
    in.lone = lone.data();
    in.twice_gamma_above = twice_gamma.data();
    return in;
  }
};

double const inf = std::numeric_limits<double>::infinity();
double const nan_value = std::numeric_limits<double>::quiet_NaN();

// Random positions; `zeros` puts +0 and -0 maxima on some of them (the one
// case where the AVX loop must hand over to the baseline).
fold_case random_case(std::mt19937& gen, std::size_t n, bool zeros) {
  std::uniform_real_distribution<double> value(-30.0, 0.0);
  std::uniform_int_distribution<unsigned int> depth(0, 6);
  std::uniform_int_distribution<int> pick(0, 19);
  fold_case c;
  for (std::size_t i = 0; i < n; ++i) {
    c.depth.push_back(depth(gen));
    for (int k = 0; k < 12; ++k) {
      int const kind = pick(gen);
      double s = value(gen);
      double l = value(gen);
      if (kind == 0) s = nan_value;
      if (kind == 1) s = -inf;
      if (kind == 2) l = s;  // a tie between genotypes of a strand
      if (zeros && kind >= 17) {
        // Maxima of zero: -0 + -0 = -0, -0 - +0 = -0, 0 + 0 = +0, 0 - 0 = +0.
        s = kind == 17 ? -0.0 : 0.0;
        l = kind == 17 ? -0.0 : (kind == 18 ? 0.0 : -0.0);
      }
      c.sums.push_back(s);
      c.loglike.push_back(l);
    }
    c.terms.push_back(value(gen));
    c.terms.push_back(value(gen));
    c.mass.push_back(-value(gen));
    c.absmax.push_back(-value(gen));
    c.lone.push_back(value(gen));
    c.lone.push_back(value(gen));
  }
  for (unsigned int d = 0; d <= 7; ++d) c.twice_gamma.push_back(2.0 * gamma_of(d + 1));
  return c;
}

// The fold as plain scalar code writes it, strand by strand.
void reference_fold(fold_case const& c, bool with_read, double out[8]) {
  for (std::size_t i = 0; i < c.depth.size(); ++i) {
    unsigned int const d = c.depth[i];
    bool const lone = with_read ? d == 0 : d <= 1;
    double e = 0.0;
    if (!lone) {
      e = with_read ? 2.0 * gamma_of(d + 1) * (c.mass[i] + c.absmax[i])
                    : 2.0 * gamma_of(d) * c.mass[i];
    }
    for (int s = 0; s < 2; ++s) {
      double t;
      if (lone) {
        t = with_read ? c.lone[2 * i + s] : c.lone[i];
      } else {
        t = -inf;
        for (int g = 0; g < 6; ++g) {
          double const sum = c.sums[12 * i + 2 * g + s];
          double const ll = c.loglike[12 * i + 2 * g + s];
          double const v = with_read ? sum + ll : sum - ll;
          if (v > t) t = v;
        }
      }
      double const delta = t - c.terms[2 * i + s];
      out[s] += delta;
      out[2 + s] += std::fabs(delta);
      out[4 + s] += std::fabs(t);
      out[6 + s] += e + unit_roundoff * std::fabs(t);
    }
  }
}

bool same_bits(double const a[8], double const b[8]) {
  return std::memcmp(a, b, 8 * sizeof *a) == 0;
}

}  // namespace

TEST(ReadFoldKernels, BothBuildsGiveTheScalarSumsBitForBit) {
  std::mt19937 gen(11);
  bool const avx = fold_kernels_use_avx();
  for (int round = 0; round < 400; ++round) {
    bool const with_read = round % 2 == 0;
    fold_case const c = random_case(gen, static_cast<std::size_t>(round % 37), round % 3 == 0);
    double start[8];
    for (double& v : start) v = std::uniform_real_distribution<double>(0.0, 5.0)(gen);
    double expected[8], chosen[8], baseline[8];
    std::memcpy(expected, start, sizeof start);
    std::memcpy(chosen, start, sizeof start);
    std::memcpy(baseline, start, sizeof start);
    reference_fold(c, with_read, expected);
    auto const fold = with_read ? add_fold_with_read : add_fold_without_read;
    fold(c.input(with_read), chosen);
    force_baseline_fold_kernels(true);
    EXPECT_FALSE(fold_kernels_use_avx());
    fold(c.input(with_read), baseline);
    force_baseline_fold_kernels(false);
    EXPECT_EQ(fold_kernels_use_avx(), avx);
    EXPECT_TRUE(same_bits(baseline, expected)) << "baseline, round " << round;
    EXPECT_TRUE(same_bits(chosen, expected)) << (avx ? "AVX" : "baseline") << ", round " << round;
  }
}

TEST(ReadFoldKernels, TheFirstOfEqualZeroMaximaWins) {
  // One position, both strands: genotype 1 gives -0 and genotype 2 gives +0
  // on strand 0, the other way round on strand 1; all others are lower. The
  // scalar rule keeps genotype 1's zero on each strand. With cached terms of
  // +0 and sums starting at -0 the sign shows in the change: -0 - +0 = -0
  // and -0 + -0 = -0, but +0 - +0 = +0 and -0 + +0 = +0.
  std::mt19937 gen(3);
  fold_case c = random_case(gen, 1, false);
  c.depth = {2};
  for (std::size_t k = 0; k < 12; ++k) {
    c.sums[k] = -5.0;
    c.loglike[k] = -1.0;
  }
  c.sums[2] = -0.0, c.loglike[2] = -0.0;  // g1, strand 0: -0
  c.sums[4] = 0.0, c.loglike[4] = 0.0;    // g2, strand 0: +0
  c.sums[3] = 0.0, c.loglike[3] = 0.0;    // g1, strand 1: +0
  c.sums[5] = -0.0, c.loglike[5] = -0.0;  // g2, strand 1: -0
  c.terms = {0.0, 0.0};
  double expected[8] = {-0.0, -0.0};
  reference_fold(c, true, expected);
  EXPECT_TRUE(std::signbit(expected[0]));
  EXPECT_FALSE(std::signbit(expected[1]));
  for (bool baseline : {false, true}) {
    force_baseline_fold_kernels(baseline);
    double out[8] = {-0.0, -0.0};
    add_fold_with_read(c.input(true), out);
    EXPECT_TRUE(same_bits(out, expected)) << "baseline forced: " << baseline;
  }
  force_baseline_fold_kernels(false);
}
