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

// The read layout keys. Their values are checked on the R side; here a value
// out of range is refused rather than wrapped.
layout_options read_layout_options(rList const& settings) {
  layout_options layout;
  std::string const mode = optional_value<std::string>(settings, "layout", "raw");
  if (mode == "cigar") {
    layout.cigar = true;
  } else if (mode != "raw") {
    throw std::invalid_argument("setting `layout` must be \"cigar\" or \"raw\"");
  }
  int const flags = optional_value<int>(settings, "exclude_flags", 0);
  if (flags < 0 || flags > 0xffff)
    throw std::invalid_argument("setting `exclude_flags` must be a whole number from 0 to 65535");
  layout.exclude_flags = static_cast<uint32_t>(flags);
  layout.min_mapq = optional_value<int>(settings, "min_mapq", 0);
  if (layout.min_mapq < 0 || layout.min_mapq > 255)
    throw std::invalid_argument("setting `min_mapq` must be a whole number from 0 to 255");
  layout.min_base_quality = optional_value<int>(settings, "min_base_quality", 0);
  if (layout.min_base_quality < 0 || layout.min_base_quality > 93)
    throw std::invalid_argument("setting `min_base_quality` must be a whole number from 0 to 93");
  std::string const mates = optional_value<std::string>(settings, "mates", "reads");
  if (mates == "fragment") {
    layout.merge_mates = true;
  } else if (mates != "reads") {
    throw std::invalid_argument("setting `mates` must be \"fragment\" or \"reads\"");
  }
  return layout;
}

fit_options read_fit_options(rList const& settings) {
  fit_options options;
  options.engine = read_engine(settings);
  options.alt_differences_only = optional_value<bool>(settings, "alt_differences_only", false);
  options.chain_mark_tolerance = optional_value<double>(settings, "chain_mark_tolerance", 0.0);
  options.reads = read_layout_options(settings);
  options.candidates_all_starts = optional_value<bool>(settings, "candidates_all_starts", false);
  options.base_counts = optional_value<bool>(settings, "base_counts", false);
  options.haplotype_blocks = optional_value<bool>(settings, "haplotype_blocks", false);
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
