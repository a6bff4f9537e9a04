/*
 * Builds the fixed settings and reads that tests share. Both public configuration functions make 4
 * x 6 matrices with a single 1 per column and pass them to one helper, which copies them to every
 * read position and fills in the remaining settings. The two configurations therefore differ only
 * in their models.
 */
#include "test_config.h"

#include "sequence/base_codes.h"

namespace {

// Each element is a separate copy, so changing the model at one position leaves the others alone.
arma::field<arma::Mat<double>> repeat_model(arma::Mat<double> const& m, unsigned int n) {
  arma::field<arma::Mat<double>> models(n);
  for (unsigned int i = 0; i < n; ++i) models(i) = m;
  return models;
}

algorithm_configuration config_with_models(arma::Mat<double> const& fwd,
                                           arma::Mat<double> const& rev,
                                           unsigned int max_read_length) {
  algorithm_configuration config;
  config.max_iterations = 100;
  config.fwd_model = repeat_model(fwd, max_read_length);
  config.rev_model = repeat_model(rev, max_read_length);
  config.sequence_quality_adjust = 1.0;
  config.reads_hard_limit = 1000;
  config.haplo_prior = 0.5;
  config.ref_prior = 0.9;
  // The field needs its size first, since the assignments below write to existing elements.
  config.log_prior.set_size(2);
  config.log_prior(0) = -arma::regspace<arma::Col<double>>(1, 15);
  config.log_prior(1) = -arma::regspace<arma::Col<double>>(16, 30);
  config.min_overlap_length = 1;
  config.verbose = false;
  return config;
}

}  // namespace

arma::Mat<double> make_model_matrix(int const (&shown)[6]) {
  arma::Mat<double> m(4, 6, arma::fill::zeros);
  // Bases count from 1 and rows from 0: shown value 4 sets row 3, and 0 has no row.
  for (int g = 0; g < 6; ++g) m(shown[g] - 1, g) = 1.0;
  return m;
}

algorithm_configuration make_test_config(unsigned int max_read_length) {
  arma::Mat<double> identity = make_model_matrix({1, 2, 3, 4, 1, 2});
  return config_with_models(identity, identity, max_read_length);
}

algorithm_configuration make_bisulfite_test_config(unsigned int max_read_length) {
  arma::Mat<double> fwd = make_model_matrix({4, 2, 3, 4, 1, 2});
  arma::Mat<double> rev = make_model_matrix({1, 3, 3, 4, 1, 2});
  return config_with_models(fwd, rev, max_read_length);
}

aligned_read make_test_read(int position, std::string const& letters, double epsilon) {
  aligned_read read;
  read.position = position;
  read.length = letters.size();
  read.bases = create_bases_vector(letters);
  read.epsilon = arma::Col<double>(letters.size(), arma::fill::value(epsilon));
  return read;
}
