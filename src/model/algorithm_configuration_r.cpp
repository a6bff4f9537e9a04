// Builds the settings record from the settings list that R passed in.
#include "host/r_bridge.h"
#include "model/algorithm_configuration.h"

// Each member's initialiser reads its key; members are initialised in
// declaration order, so the first missing key in that order is reported and
// later keys are not read.
AlgorithmConfiguration::AlgorithmConfiguration(rList const& settings)
    : max_iterations(get_config_value<unsigned int>(settings, "max_iterations")),
      fwd_model(get_config_value<arma::field<arma::Mat<double>>>(settings, "fwd_model")),
      rev_model(get_config_value<arma::field<arma::Mat<double>>>(settings, "rev_model")),
      sequence_quality_adjust(get_config_value<double>(settings, "sequence_quality_adjust")),
      reads_hard_limit(get_config_value<unsigned int>(settings, "reads_hard_limit")),
      haplo_prior(get_config_value<double>(settings, "haplo_prior")),
      ref_prior(get_config_value<double>(settings, "ref_prior")),
      log_prior(get_config_value<arma::field<arma::Col<double>>>(settings, "log_prior")),
      min_overlap_length(get_config_value<int>(settings, "min_overlap_length")),
      verbose(get_config_value<bool>(settings, "verbose")) {}
