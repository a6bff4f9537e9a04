// The model and search settings of one fit.
#ifndef TOVA_ALGORITHM_CONFIGURATION_H
#define TOVA_ALGORITHM_CONFIGURATION_H

#include "model/fit_options.h"
#include "tova_armadillo.h"

class algorithm_configuration {
 public:
  // The package fills it from R's settings list (host/read_settings.h).
  unsigned int max_iterations = 0;
  arma::field<arma::Mat<double>> fwd_model;  // per read position: 4+ rows (base-1) x 6 genotypes
  arma::field<arma::Mat<double>> rev_model;  // per distance from the read's last base
  double sequence_quality_adjust = 0.0;
  unsigned int reads_hard_limit = 0;
  double haplo_prior = 0.0;
  double ref_prior = 0.0;
  arma::field<arma::Col<double>>
      log_prior;  // two vectors of 15: without / with an alternative base
  int min_overlap_length = 0;
  bool verbose = false;
  // Optional keys, read after the ten; absent keys keep their defaults.
  fit_options options;
};

#endif
