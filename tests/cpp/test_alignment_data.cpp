#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/alignment_data.h"
#include "test_config.h"

namespace {

std::string runtime_error_text(algorithm_configuration const& config,
                               std::vector<aligned_read> const& reads, unsigned int limit) {
  try {
    alignment_data data(config, reads, limit);
  } catch (std::runtime_error const& e) {
    return e.what();
  }
  return "no error";
}

arma::Col<unsigned int> ids(std::initializer_list<unsigned int> v) {
  return arma::Col<unsigned int>(v);
}

}  // namespace

TEST(AlignmentData, SingleBaseReadFixesTheCoordinates) {
  alignment_data data(make_test_config(10), {make_test_read(1000, "A")}, 10);
  EXPECT_EQ(data.n_reads, 1u);
  EXPECT_EQ(data.offset, 1000);
  EXPECT_EQ(data.chunk_length, 1);
  EXPECT_EQ(data.read_start(0), 0);
  EXPECT_EQ(data.read_end(0), 0);
  ASSERT_EQ(data.reads_at_position.n_elem, 1u);
  EXPECT_TRUE(arma::all(data.reads_at_position(0) == ids({0})));
  EXPECT_EQ(data.observed_bases(0), 3);
}

TEST(AlignmentData, OverlappingReadsAreListedInIndexOrder) {
  std::vector<aligned_read> reads = {make_test_read(100, std::string(50, 'C')),
                                     make_test_read(120, std::string(60, 'G'))};
  alignment_data data(make_test_config(60), reads, 1000);
  EXPECT_EQ(data.offset, 100);
  EXPECT_EQ(data.chunk_length, 80);
  EXPECT_TRUE(arma::all(data.read_start == arma::Col<int>({0, 20})));
  EXPECT_TRUE(arma::all(data.read_end == arma::Col<int>({49, 79})));
  for (int p = 0; p < data.chunk_length; ++p) {
    arma::Col<unsigned int> expected;
    if (p <= 49) expected.insert_rows(expected.n_elem, ids({0}));
    if (p >= 20) expected.insert_rows(expected.n_elem, ids({1}));
    ASSERT_EQ(data.reads_at_position(p).n_elem, expected.n_elem) << "position " << p;
    EXPECT_TRUE(arma::all(data.reads_at_position(p) == expected)) << "position " << p;
    // C alone, C and G (set code 9), G alone.
    char const observed = p < 20 ? 1 : (p <= 49 ? 9 : 2);
    EXPECT_EQ(data.observed_bases(p), observed) << "position " << p;
  }
  EXPECT_EQ(data.read_loglike.n_rows, 2u);
  EXPECT_EQ(data.read_loglike.n_cols, 2u);
  for (unsigned int i = 0; i < 2; ++i)
    for (int s = 0; s < 2; ++s) {
      EXPECT_EQ(data.read_loglike(i, s).n_rows, reads[i].length);
      EXPECT_EQ(data.read_loglike(i, s).n_cols, 6u);
    }
}

TEST(AlignmentData, GapBetweenReadsHasNoCoveringRead) {
  alignment_data data(make_test_config(5), {make_test_read(10, "AC"), make_test_read(14, "G")}, 10);
  EXPECT_EQ(data.chunk_length, 5);
  EXPECT_EQ(data.reads_at_position(2).n_elem, 0u);
  EXPECT_EQ(data.reads_at_position(3).n_elem, 0u);
  EXPECT_EQ(data.observed_bases(2), 0);
}

// Forward likelihoods use the model of the base's distance from the read's
// first base, reverse ones the model of its distance from the last base.
TEST(AlignmentData, LogLikelihoodFollowsTheModelsAndTheErrorRate) {
  algorithm_configuration config = make_test_config(3);
  config.sequence_quality_adjust = 2.0;
  // Forward model 0 shows A for every genotype; reverse model 2 (the last
  // base's distance for the first base of a 3-base read) shows T for every one.
  config.fwd_model(0) = make_model_matrix({3, 3, 3, 3, 3, 3});
  config.rev_model(2) = make_model_matrix({4, 4, 4, 4, 4, 4});
  aligned_read read = make_test_read(0, "AAC");
  read.epsilon = {0.01, 0.02, 0.03};
  alignment_data data(config, {read}, 10);

  auto likelihood = [](double model_entry, double e) {
    double const q = e * 2.0;
    return std::log(model_entry * (1 - q * 1.3333333333333333) + q / 3.0);
  };
  arma::Mat<double> const& fwd = data.read_loglike(0, 0);
  arma::Mat<double> const& rev = data.read_loglike(0, 1);
  for (int g = 0; g < 6; ++g) {
    EXPECT_EQ(fwd(0, g), likelihood(1.0, 0.01)) << g;
    EXPECT_EQ(rev(0, g), likelihood(0.0, 0.01)) << g;
    // Base 1 (A) under the identity models: only genotype 2 shows A.
    EXPECT_EQ(fwd(1, g), likelihood(g == 2 ? 1.0 : 0.0, 0.02)) << g;
    EXPECT_EQ(rev(1, g), likelihood(g == 2 ? 1.0 : 0.0, 0.02)) << g;
    // Base 2 (C): genotypes 0 and 4 show C.
    double const entry = (g % 4 == 0) ? 1.0 : 0.0;
    EXPECT_EQ(fwd(2, g), likelihood(entry, 0.03)) << g;
    EXPECT_EQ(rev(2, g), likelihood(entry, 0.03)) << g;
  }
  // An entry of 1 gives 1 - q, an entry of 0 gives q / 3.
  EXPECT_NEAR(fwd(0, 0), std::log(1 - 0.02), 1e-12);
  EXPECT_NEAR(rev(0, 0), std::log(0.02 / 3), 1e-12);
}

TEST(AlignmentData, BisulfiteModelsSeparateTheTwoStatesOfC) {
  alignment_data data(make_bisulfite_test_config(1), {make_test_read(0, "T")}, 10);
  arma::Mat<double> const& fwd = data.read_loglike(0, 0);
  arma::Mat<double> const& rev = data.read_loglike(0, 1);
  // A T on the forward strand fits T and converted C; on the reverse only T.
  EXPECT_EQ(fwd(0, 0), fwd(0, 3));
  EXPECT_LT(fwd(0, 4), fwd(0, 0));
  EXPECT_LT(rev(0, 0), rev(0, 3));
}

TEST(AlignmentData, UnknownBaseIsUninformativeAndNotObserved) {
  alignment_data data(make_test_config(3), {make_test_read(0, "ANC"), make_test_read(1, "GG")}, 10);
  for (int s = 0; s < 2; ++s)
    for (int g = 0; g < 6; ++g) EXPECT_EQ(data.read_loglike(0, s)(1, g), -1.3862943611198906);
  EXPECT_EQ(data.observed_bases(0), 3);
  EXPECT_EQ(data.observed_bases(1), 2);  // only the second read's G
  EXPECT_EQ(data.observed_bases(2), 9);  // C and G
}

TEST(AlignmentData, WithoutErrorAdjustmentTheModelEntryIsTheLikelihood) {
  algorithm_configuration config = make_test_config(1);
  config.sequence_quality_adjust = 0.0;
  config.fwd_model(0)(2, 1) = 0.25;
  alignment_data data(config, {make_test_read(0, "A", 0.3)}, 10);
  EXPECT_EQ(data.read_loglike(0, 0)(0, 2), 0.0);
  EXPECT_EQ(data.read_loglike(0, 0)(0, 1), std::log(0.25));
  EXPECT_EQ(data.read_loglike(0, 0)(0, 0), -std::numeric_limits<double>::infinity());
}

TEST(AlignmentData, ReadLimitKeepsOnlyTheFirstReads) {
  std::vector<aligned_read> reads = {make_test_read(5, "AC"), make_test_read(6, "CG"),
                                     make_test_read(50, "TTTT")};
  alignment_data data(make_test_config(4), reads, 2);
  EXPECT_EQ(data.n_reads, 2u);
  EXPECT_EQ(data.offset, 5);
  EXPECT_EQ(data.chunk_length, 3);
  EXPECT_EQ(data.read_loglike.n_rows, 2u);
  EXPECT_EQ(data.reads_at_position.n_elem, 3u);
}

TEST(AlignmentData, Failures) {
  algorithm_configuration const config = make_test_config(3);
  EXPECT_EQ(runtime_error_text(config, {}, 10), "No reads");
  EXPECT_EQ(runtime_error_text(config, {make_test_read(0, "ACG"), make_test_read(1, "ACGT")}, 10),
            "Read exceeds max length");
  // A read beyond the limit is never checked.
  EXPECT_EQ(runtime_error_text(config, {make_test_read(0, "ACG"), make_test_read(1, "ACGT")}, 1),
            "no error");
  aligned_read empty = make_test_read(3, "");
  EXPECT_EQ(runtime_error_text(config, {make_test_read(0, "ACG"), empty}, 10),
            "Read without bases");
  // A limit of 0 leaves no read to take the offset from.
  EXPECT_THROW(alignment_data(config, {make_test_read(0, "A")}, 0), std::logic_error);
  // A reverse model shorter than the read fails at the access.
  algorithm_configuration short_rev = config;
  short_rev.rev_model.set_size(2);
  EXPECT_THROW(alignment_data(short_rev, {make_test_read(0, "ACG")}, 10), std::logic_error);
}
