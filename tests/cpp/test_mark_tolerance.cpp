// Read models of the chain search that tolerate reads differing in the
// marked state of a C or G.
#include <gtest/gtest.h>

#include "model/mark_tolerance.h"
#include "test_config.h"

TEST(MarkTolerance, MixesTheTwoStatesOfCAndGAndLeavesTheOtherColumns) {
  algorithm_configuration config = make_bisulfite_test_config(3);
  config.options.chain_mark_tolerance = 0.25;
  algorithm_configuration const mixed = mark_tolerant_configuration(config);
  ASSERT_EQ(mixed.fwd_model.n_elem, 3u);
  ASSERT_EQ(mixed.rev_model.n_elem, 3u);
  for (auto const* pair : {&config.fwd_model, &config.rev_model}) {
    arma::field<arma::Mat<double>> const& before = *pair;
    arma::field<arma::Mat<double>> const& after =
        pair == &config.fwd_model ? mixed.fwd_model : mixed.rev_model;
    for (arma::uword k = 0; k < before.n_elem; ++k) {
      arma::Mat<double> const& m = before(k);
      arma::Mat<double> const& t = after(k);
      for (arma::uword first : {0u, 1u}) {
        EXPECT_TRUE(arma::approx_equal(t.col(first), 0.75 * m.col(first) + 0.25 * m.col(first + 4),
                                       "absdiff", 1e-15));
        EXPECT_TRUE(arma::approx_equal(
            t.col(first + 4), 0.75 * m.col(first + 4) + 0.25 * m.col(first), "absdiff", 1e-15));
      }
      EXPECT_TRUE(arma::approx_equal(t.cols(2, 3), m.cols(2, 3), "absdiff", 0.0));
    }
  }
  // On the forward strand a C read under converted C (column 0) now has
  // probability 0.25 rather than 0; the other settings are copied.
  EXPECT_DOUBLE_EQ(mixed.fwd_model(0)(0, 0), 0.25);
  EXPECT_EQ(mixed.haplo_prior, config.haplo_prior);
  EXPECT_EQ(mixed.min_overlap_length, config.min_overlap_length);
}

TEST(MarkTolerance, ZeroToleranceAndNarrowMatricesChangeNothing) {
  algorithm_configuration const config = make_bisulfite_test_config(2);
  arma::field<arma::Mat<double>> const same = mix_marked_states(config.fwd_model, 0.0);
  for (arma::uword k = 0; k < same.n_elem; ++k) {
    EXPECT_TRUE(arma::approx_equal(same(k), config.fwd_model(k), "absdiff", 0.0));
  }
  arma::field<arma::Mat<double>> narrow(1);
  narrow(0) = arma::Mat<double>(4, 4, arma::fill::eye);
  EXPECT_TRUE(arma::approx_equal(mix_marked_states(narrow, 0.5)(0), narrow(0), "absdiff", 0.0));
}
