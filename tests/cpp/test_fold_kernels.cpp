// The per-position loops of the read-move and chain-move folds: both builds
// must give the sums a plain scalar loop gives, bit for bit, including the
// tie of +0 and -0 maxima, NaN sums and -inf priors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "optimizers/fold_kernels.h"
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

TEST(FoldKernels, BothBuildsGiveTheScalarSumsBitForBit) {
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

TEST(FoldKernels, TheFirstOfEqualZeroMaximaWins) {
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

namespace {

// Two chains over the same positions, with the counts and priors the merge
// reads.
struct chain_case {
  fold_case a, b;
  std::vector<double> genotype_prior, chain_count_prior;
  std::vector<unsigned int> count;

  chain_fold_input input() const {
    chain_fold_input in;
    in.n = a.depth.size();
    in.depth_a = a.depth.data();
    in.depth_b = b.depth.data();
    in.sums_a = a.sums.data();
    in.sums_b = b.sums.data();
    in.terms_a = a.terms.data();
    in.terms_b = b.terms.data();
    in.mass_a = a.mass.data();
    in.mass_b = b.mass.data();
    in.genotype_prior = genotype_prior.data();
    in.count = count.data();
    in.chain_count_prior = chain_count_prior.data();
    return in;
  }
};

chain_case random_chain_case(std::mt19937& gen, std::size_t n, bool zeros) {
  chain_case c{random_case(gen, n, zeros), random_case(gen, n, zeros), {}, {}, {}};
  std::uniform_real_distribution<double> value(-8.0, 0.0);
  for (std::size_t i = 0; i < 6 * n; ++i) {
    // Priors of 0 and -0 with sums of 0 give zero maxima; -inf rules a
    // genotype out.
    int const kind = std::uniform_int_distribution<int>(0, 9)(gen);
    c.genotype_prior.push_back(kind == 0 ? -inf : (zeros && kind < 4 ? 0.0 : value(gen)));
  }
  for (unsigned int k = 0; k < 20; ++k) c.chain_count_prior.push_back(-0.3 * k - 0.1);
  for (std::size_t i = 0; i < n; ++i) {
    c.count.push_back(std::uniform_int_distribution<unsigned int>(2, 19)(gen));
  }
  return c;
}

void reference_chain_fold(chain_case const& c, double out[8], double prior[3]) {
  for (std::size_t i = 0; i < c.a.depth.size(); ++i) {
    unsigned int const da = c.a.depth[i];
    unsigned int const db = c.b.depth[i];
    if (da > 0 && db > 0) {
      unsigned int const k = c.count[i];
      double const d = c.chain_count_prior[k - 2] - c.chain_count_prior[k - 1];
      prior[0] += d;
      prior[1] += std::fabs(d);
      prior[2] += 1;
      double const e = 3.0 * gamma_of(da + db + 2) * (c.a.mass[i] + c.b.mass[i]);
      for (int s = 0; s < 2; ++s) {
        double t = -inf;
        for (int g = 0; g < 6; ++g) {
          double const v = (c.a.sums[12 * i + 2 * g + s] + c.b.sums[12 * i + 2 * g + s]) -
                           c.genotype_prior[6 * i + g];
          if (v > t) t = v;
        }
        double const delta = (t - c.a.terms[2 * i + s]) - c.b.terms[2 * i + s];
        out[s] += delta;
        out[2 + s] += std::fabs(delta);
        out[4 + s] += std::fabs(t);
        out[6 + s] += e + 2.0 * unit_roundoff * (std::fabs(t) + std::fabs(delta));
      }
    } else {
      for (int s = 0; s < 2; ++s) {
        double const term = (da > 0 ? c.b.terms : c.a.terms)[2 * i + s];
        out[s] -= term;
        out[2 + s] += std::fabs(term);
      }
    }
  }
}

}  // namespace

TEST(FoldKernels, BothBuildsGiveTheScalarChainMergeSumsBitForBit) {
  std::mt19937 gen(5);
  for (int round = 0; round < 300; ++round) {
    chain_case const c =
        random_chain_case(gen, static_cast<std::size_t>(round % 29), round % 3 == 0);
    double expected[8] = {}, expected_prior[3] = {};
    if (round % 2 == 0) expected[0] = expected[1] = -0.0;  // lets the sign of a zero change show
    reference_chain_fold(c, expected, expected_prior);
    for (bool baseline : {false, true}) {
      force_baseline_fold_kernels(baseline);
      double out[8] = {}, prior[3] = {};
      if (round % 2 == 0) out[0] = out[1] = -0.0;
      add_chain_fold(c.input(), out, prior);
      EXPECT_TRUE(same_bits(out, expected))
          << "baseline forced: " << baseline << ", round " << round;
      EXPECT_EQ(std::memcmp(prior, expected_prior, sizeof prior), 0) << "round " << round;
    }
    force_baseline_fold_kernels(false);
  }
}
