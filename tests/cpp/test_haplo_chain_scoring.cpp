#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "optimizer_fixtures.h"
#include "optimizers/haplo_chain_optimizer.h"

namespace {

double const log99 = std::log(0.99);        // a base the genotype shows, error 0.01
double const log_err = std::log(0.01 / 3);  // a base the genotype does not show

// Three reads: [0,9], [5,19] and [15,24]; the first and last do not overlap.
std::vector<aligned_read> three_staggered_reads() {
  return {make_test_read(0, "ACGTACGTAC"), make_test_read(5, "CGTACGTACGTACGT"),
          make_test_read(15, "TACGTACGTA")};
}

}  // namespace

TEST(HaploChainScoring, ConstructionStartsWithOneChainPerReadAndTabulatesThePriors) {
  test_chunk chunk(make_test_config(20), three_staggered_reads());
  haplo_chain_optimizer opt(chunk.data, chunk.ref, chunk.alt, chunk.config);
  EXPECT_TRUE(arma::all(opt.chains == uvec_of({0, 1, 2})));
  EXPECT_EQ(opt.max_iterations, 100u);
  EXPECT_EQ(opt.min_overlap_length, 1);
  EXPECT_EQ(opt.log_ref_prior, std::log(0.9));
  EXPECT_EQ(opt.log_nonref_prior, std::log(1.0 - 0.9));
  EXPECT_EQ(&opt.data, &chunk.data);
  EXPECT_EQ(&opt.ref_genome, &chunk.ref);

  // haplo_prior 0.5: the products are exact powers of two until they
  // underflow after 2^-1074, the smallest subnormal.
  ASSERT_EQ(opt.chain_count_prior.n_elem, 10000u);
  for (int k : {0, 1, 10, 1022, 1073}) {
    EXPECT_EQ(opt.chain_count_prior(k), std::log(std::ldexp(1.0, -(k + 1)))) << k;
  }
  EXPECT_TRUE(std::isfinite(opt.chain_count_prior(1073)));
  for (int k : {1074, 5000, 9999}) {
    EXPECT_EQ(opt.chain_count_prior(k), -std::numeric_limits<double>::infinity()) << k;
  }

  chunk.config.haplo_prior = 0.3;
  haplo_chain_optimizer other(chunk.data, chunk.ref, chunk.alt, chunk.config);
  EXPECT_DOUBLE_EQ(other.chain_count_prior(2), std::log(0.3 * 0.7 * 0.7));
}

TEST(HaploChainScoring, LogsumTakesTheBestGenotypeWithItsReferenceWeight) {
  // Read 0 shows C at position 1, read 1 shows T; identity models, so both
  // strands score alike.
  test_chunk chunk(make_test_config(4), {make_test_read(0, "CCCC"), make_test_read(0, "CTCC")});
  haplo_chain_optimizer opt(chunk.data, chunk.ref, chunk.alt, chunk.config);
  double const ref_w = std::log(0.9), nonref_w = std::log(1.0 - 0.9);
  struct logsum_case {
    arma::Col<unsigned int> reads;
    char ref, alt;
    double expected;
  };
  std::vector<logsum_case> const cases = {
      {uvec_of({0, 1}), 1, 0, ref_w + log99 + log_err},  // C wins, on the reference
      {uvec_of({1}), 1, 0, nonref_w + log99},            // T off the reference beats C
      {uvec_of({1}), 3, 4, ref_w + log99},               // T is the alternative base
      {uvec_of({}), 2, 0, ref_w},                        // no reads: the prior alone
      {uvec_of({}), 0, 0, nonref_w},                     // no base anywhere: all non-reference
  };
  for (auto const& c : cases) {
    chunk.ref(1) = c.ref;
    chunk.alt(1) = c.alt;
    arma::Col<double> const got = opt.compute_logsum(c.reads, 1);
    ASSERT_EQ(got.n_elem, 2u);
    EXPECT_NEAR(got(0), c.expected, 1e-12) << int(c.ref) << " " << c.reads.n_elem;
    EXPECT_NEAR(got(1), c.expected, 1e-12);
  }
}

TEST(HaploChainScoring, ReferencePriorOneStaysFiniteUnlessNoGenotypeAgrees) {
  test_chunk chunk(make_test_config(4), {make_test_read(0, "CTCC")});
  chunk.config.ref_prior = 1.0;
  haplo_chain_optimizer opt(chunk.data, chunk.ref, chunk.alt, chunk.config);
  EXPECT_EQ(opt.log_nonref_prior, -std::numeric_limits<double>::infinity());
  EXPECT_NEAR(opt.compute_logsum(uvec_of({0}), 1)(0), log_err, 1e-12);

  chunk.ref(1) = 0;
  EXPECT_EQ(runtime_error_text([&] { opt.compute_logsum(uvec_of({0}), 1); }),
            "compute_max_logsum : result not finite");
  chunk.alt(1) = 4;  // the alternative base rescues the position
  EXPECT_NEAR(opt.compute_logsum(uvec_of({0}), 1)(1), log99, 1e-12);
}

TEST(HaploChainScoring, ChainLoglikeCountsTheGapsOfItsSpan) {
  test_chunk chunk(make_test_config(20), three_staggered_reads());
  haplo_chain_optimizer opt(chunk.data, chunk.ref, chunk.alt, chunk.config);
  arma::Col<unsigned int> const alone = {0, 1, 2};
  arma::Col<unsigned int> const ends_joined = {0, 1, 0};
  // Positions 10..14 lie inside chain 0's span with none of its reads: each
  // adds the best genotype prior (C on a C reference).
  EXPECT_NEAR(
      opt.compute_chain_loglike(ends_joined, 0),
      opt.compute_chain_loglike(alone, 0) + opt.compute_chain_loglike(alone, 2) + 5 * std::log(0.9),
      1e-9);
  EXPECT_EQ(opt.compute_chain_loglike(ends_joined, 2), 0.0);
  EXPECT_EQ(opt.compute_chain_loglike(alone, 7), 0.0);
  // ACGTACGTAC on a C reference: three bases on it, seven off it.
  EXPECT_NEAR(opt.compute_chain_loglike(alone, 0),
              3 * (std::log(0.9) + log99) + 7 * (std::log(0.1) + log99), 1e-9);
}

TEST(HaploChainScoring, ChainStrandPrefersTheStrictlyBetterProfile) {
  // Bisulfite-like models on a C reference: T is explained by a converted C
  // only on the forward strand; C fits both strands equally; A on a G
  // reference is a converted G only on the reverse strand.
  test_chunk chunk(
      make_bisulfite_test_config(4),
      {make_test_read(0, "TTTT"), make_test_read(0, "CCCC"), make_test_read(4, "AAAA")});
  chunk.set_ref("CCCCGGGG");
  haplo_chain_optimizer opt(chunk.data, chunk.ref, chunk.alt, chunk.config);
  EXPECT_EQ(opt.chain_strand(0), 0);
  EXPECT_EQ(opt.chain_strand(1), 1);  // equal profiles give 1
  EXPECT_EQ(opt.chain_strand(2), 1);
  EXPECT_EQ(opt.chain_strand(9), 0);  // empty chain
  EXPECT_TRUE(arma::all(opt.get_chain_strands() == arma::Col<int>({0, 1, 1})));

  opt.chains = {5, 5, 2};
  EXPECT_TRUE(arma::all(opt.get_chain_strands() == arma::Col<int>({1, 1, 1})));
}

TEST(HaploChainScoring, PriorCountsDistinctChainsAtCoveredPositions) {
  std::vector<aligned_read> reads = three_staggered_reads();
  reads.push_back(make_test_read(30, "ACGTA"));  // positions 25..29 are uncovered
  test_chunk chunk(make_test_config(20), reads);
  haplo_chain_optimizer opt(chunk.data, chunk.ref, chunk.alt, chunk.config);
  double const l = std::log(0.5);
  struct prior_case {
    arma::Col<unsigned int> assignment;
    int first, stop;
    double chains_times_log_half;  // sum of the chain counts over the range
  };
  std::vector<prior_case> const cases = {
      {uvec_of({0, 1, 2, 3}), 0, 35, 40}, {uvec_of({0, 0, 0, 3}), 0, 35, 30},
      {uvec_of({0, 1, 0, 3}), 5, 20, 25}, {uvec_of({0, 1, 2, 3}), 25, 30, 0},
      {uvec_of({0, 1, 2, 3}), 5, 5, 0},   {uvec_of({0, 1, 2, 3}), 10, 3, 0},
  };
  for (auto const& c : cases) {
    EXPECT_NEAR(opt.compute_prior(c.assignment, c.first, c.stop), c.chains_times_log_half * l, 1e-9)
        << c.first << " " << c.stop;
  }
}

TEST(HaploChainScoring, PriorRejectsTenThousandChainsAtOnePosition) {
  for (unsigned int n : {9999u, 10000u}) {
    algorithm_configuration config = make_test_config(1);
    config.reads_hard_limit = n;
    std::vector<aligned_read> reads(n, make_test_read(7, "A"));
    test_chunk chunk(config, reads);
    haplo_chain_optimizer opt(chunk.data, chunk.ref, chunk.alt, chunk.config);
    std::string const text = runtime_error_text([&] { opt.compute_prior(opt.chains, 0, 1); });
    EXPECT_EQ(text, n == 10000u ? "compute_haplochain_prior : invalid input" : "no error");
  }
}

TEST(HaploChainScoring, FeasibleChainsStartInsideTheSpanWithEnoughOverlap) {
  // [0,19], [5,24], [10,12] (3 long), [18,30].
  test_chunk chunk(
      make_test_config(20),
      {make_test_read(0, std::string(20, 'A')), make_test_read(5, std::string(20, 'A')),
       make_test_read(10, "AAA"), make_test_read(18, std::string(13, 'A'))});
  haplo_chain_optimizer opt(chunk.data, chunk.ref, chunk.alt, chunk.config);
  struct feasible_case {
    arma::Col<unsigned int> assignment;
    int min_overlap, start, end;
    arma::Col<unsigned int> expected;
  };
  std::vector<feasible_case> const cases = {
      {uvec_of({0, 1, 2, 3}), 5, 5, 24, uvec_of({1, 3})},  // own chain, [18,30] overlaps 7
      {uvec_of({0, 1, 2, 3}), 5, 0, 19, uvec_of({0, 1})},  // [18,30] overlaps only 2
      {uvec_of({0, 1, 2, 3}), 5, 6, 24, uvec_of({3})},     // [5,24] begins before the span
      {uvec_of({0, 1, 2, 3}), 5, 10, 12, uvec_of({})},     // own read shorter than 5
      {uvec_of({0, 1, 2, 3}), 3, 10, 12, uvec_of({2})},    // ... but not shorter than 3
      {uvec_of({4, 4, 2, 4}), 5, 5, 24, uvec_of({4})},     // distinct ids only
  };
  for (auto const& c : cases) {
    opt.chains = c.assignment;
    opt.min_overlap_length = c.min_overlap;
    arma::Col<unsigned int> const got = opt.compute_feasible_haplotypes(c.start, c.end);
    ASSERT_EQ(got.n_elem, c.expected.n_elem) << c.start << " " << c.end;
    EXPECT_TRUE(arma::all(got == c.expected)) << c.start << " " << c.end;
  }
}

TEST(HaploChainScoring, ChainEndIsTheLargestReadEnd) {
  test_chunk chunk(make_test_config(41), {make_test_read(0, std::string(41, 'C')),
                                          make_test_read(10, std::string(16, 'C'))});
  haplo_chain_optimizer opt(chunk.data, chunk.ref, chunk.alt, chunk.config);
  opt.chains = {0, 0};
  EXPECT_EQ(opt.haplo_chain_end(0), 40);
  opt.chains = {3, 1};
  EXPECT_EQ(opt.haplo_chain_end(1), 25);
  EXPECT_THROW(opt.haplo_chain_end(0), std::logic_error);
}
