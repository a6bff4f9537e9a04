// Builds the settings record from the settings list that R passed in.
#include <stdexcept>
#include <string>

#include "host/r_bridge.h"
#include "model/algorithm_configuration.h"

namespace {

// The value of an optional key, or `fallback` when the list lacks it.
template <typename T>
T optional_value(rList const& settings, char const* key, T fallback) {
  return settings.getIndex(key) < 0 ? fallback : get_config_value<T>(settings, key);
}

fit_engine read_engine(rList const& settings) {
  std::string const engine = optional_value<std::string>(settings, "engine", "fast");
  if (engine == "fast") return fit_engine::fast;
  if (engine == "plain") return fit_engine::plain;
  throw std::invalid_argument("setting `engine` must be \"fast\" or \"plain\"");
}

fit_options read_fit_options(rList const& settings) {
  fit_options options;
  options.engine = read_engine(settings);
  options.alt_differences_only = optional_value<bool>(settings, "alt_differences_only", false);
  options.chain_mark_tolerance = optional_value<double>(settings, "chain_mark_tolerance", 0.0);
  return options;
}

}  // namespace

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
      verbose(get_config_value<bool>(settings, "verbose")),
      options(read_fit_options(settings)) {}
