#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "model/reference_genome_prior.h"
#include "test_config.h"

namespace {

// Positions: 0 no reference, 1 C, 2 A, 3 A with alternative G, 4 G with
// alternative A, 5 G, 6 T with alternative A.
arma::Col<char> const ref = {0, 1, 3, 3, 2, 2, 4};
arma::Col<char> const alt = {0, 0, 0, 2, 3, 0, 3};

reference_genome_prior make_prior(unsigned int reads_hard_limit = 20) {
  algorithm_configuration config = make_test_config(1);
  config.reads_hard_limit = reads_hard_limit;
  return reference_genome_prior(ref, alt, config);
}

}  // namespace

// The prior keeps its own copies: built from temporaries that are then
// destroyed (and their memory reused), it still prices positions by the bases
// it was given. A prior holding references would read freed memory here.
TEST(ReferenceGenomePrior, OutlivesTheVectorsItWasBuiltFrom) {
  algorithm_configuration config = make_test_config(1);
  config.reads_hard_limit = 7;
  auto build = [&config] {
    arma::Col<char> r = ref;
    arma::Col<char> a = alt;
    return reference_genome_prior(r, a, config);
  };
  reference_genome_prior const prior = build();
  arma::Col<char> reuse(ref.n_elem, arma::fill::zeros);  // may take the freed storage
  config.log_prior(0).fill(0.0);
  config.log_prior(1).fill(0.0);
  // Position 3: A reference, G alternative; {A, G} is set 9 of the second vector.
  EXPECT_EQ(prior.get_prior(3, arma::Col<char>{2, 1}), -(9.0 + 15.0));
  EXPECT_EQ(prior.get_prior(2, arma::Col<char>{3}), -4.0);
  EXPECT_EQ(prior.log_binom_half.n_rows, 8u);
  EXPECT_EQ(reuse.n_elem, ref.n_elem);
}

// Expected values name the vector and the set code: ref_only(code) is
// -code, with_alt(code) is -(code + 15).
TEST(ReferenceGenomePrior, SetPriorOfRelabelledBases) {
  auto ref_only = [](int code) { return -double(code); };
  auto with_alt = [](int code) { return -double(code + 15); };
  struct Case {
    int pos;
    arma::Col<char> genotypes;
    double expected;
  } const cases[] = {
      // No reference base: every genotype is labelled 1.
      {0, {2, 3, 5}, ref_only(1)},
      {0, {0}, ref_only(1)},
      // Both states of C on a C reference.
      {1, {0, 4}, ref_only(1)},
      // A reference: C takes the label 3 that A gives up; union {1,3}.
      {2, {2, 0}, ref_only(8)},
      {2, {3}, ref_only(4)},
      // A reference, G alternative: {1,2}.
      {3, {2, 1}, with_alt(9)},
      {3, {5}, with_alt(2)},
      // G reference, A alternative: C and A are both labelled 2, T stays 4.
      {4, {0}, with_alt(2)},
      {4, {2, 4}, with_alt(2)},
      {4, {1, 0, 3}, with_alt(11)},
      // G reference, no alternative: C becomes 2, A and T keep 3 and 4.
      {5, {0, 1, 2, 3}, ref_only(15)},
      {5, {3, 2}, ref_only(10)},
      // T reference, A alternative: C takes 4, G takes 3.
      {6, {0}, with_alt(4)},
      {6, {1, 2}, with_alt(5)},
  };
  reference_genome_prior const prior = make_prior();
  for (Case const& c : cases)
    EXPECT_EQ(prior.get_prior(c.pos, c.genotypes), c.expected)
        << "pos " << c.pos << " " << c.genotypes.t();
}

TEST(ReferenceGenomePrior, StrandBalanceTerm) {
  reference_genome_prior const prior = make_prior();
  arma::Mat<double> const& t = prior.log_binom_half;
  double const t_set = prior.get_prior(6, arma::Col<char>{3});  // T on a T reference
  // Two forward chains of T with 5 reads, one reverse chain of T with 3.
  EXPECT_EQ(prior.get_prior(6, {3, 3, 3}, {2, 3, 3}, {0, 0, 1}), t(8, 3) + t_set);
  // C's two states count as one base; the smaller strand count is used.
  double const c_and_t = prior.get_prior(6, arma::Col<char>{0, 4, 3});
  EXPECT_EQ(prior.get_prior(6, {0, 4, 3}, {5, 1, 4}, {0, 1, 1}), (t(6, 1) + t(4, 0)) + c_and_t);
  // One strand only: no balance term.
  EXPECT_EQ(prior.get_prior(6, {3, 3}, {2, 9}, {1, 1}), t_set);
  EXPECT_EQ(prior.get_prior(6, {3, 3}, {2, 9}, {0, 0}), t_set);
}

TEST(ReferenceGenomePrior, Failures) {
  reference_genome_prior const prior = make_prior(10);
  try {
    prior.get_prior(1, {0, 0, 0}, {1, 1, 1}, {0, 2, 0});
    ADD_FAILURE() << "no error";
  } catch (std::runtime_error const& e) {
    EXPECT_EQ(std::string(e.what()), "getPrior : Error");
  }
  EXPECT_THROW(prior.get_prior(1, arma::Col<char>()), std::logic_error);
  EXPECT_THROW(prior.get_prior(7, arma::Col<char>{0}), std::logic_error);
  EXPECT_THROW(prior.get_prior(-1, arma::Col<char>{0}), std::logic_error);
  // More reads than the table holds.
  EXPECT_THROW(prior.get_prior(1, {0, 0}, {6, 5}, {0, 1}), std::logic_error);

  algorithm_configuration config = make_test_config(1);
  config.log_prior.set_size(1);
  config.log_prior(0) = arma::Col<double>(15, arma::fill::zeros);
  EXPECT_THROW(reference_genome_prior(ref, alt, config), std::logic_error);
  config = make_test_config(1);
  config.log_prior(1) = arma::Col<double>(14, arma::fill::zeros);
  EXPECT_THROW(reference_genome_prior(ref, alt, config), std::logic_error);
}
