// Builds the settings record from the settings list that R passed in.
#include "host/read_settings.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "host/r_bridge.h"
#include "model/optional_settings.h"

namespace {

// The field value of an optional key that the list holds. Whole numbers and
// choices are checked here too (a value out of range is refused rather than
// wrapped); flags and numbers are checked on the R side only.
double read_optional(r_list const& settings, optional_setting const& setting) {
  switch (setting.kind) {
    case setting_kind::flag:
      return get_config_value<bool>(settings, setting.name) ? 1.0 : 0.0;
    case setting_kind::number:
      return get_config_value<double>(settings, setting.name);
    case setting_kind::whole: {
      int const value = get_config_value<int>(settings, setting.name);
      if (value < setting.min || value > setting.max)
        throw std::invalid_argument(setting_range_message(setting));
      return value;
    }
    case setting_kind::choice: {
      std::string const value = get_config_value<std::string>(settings, setting.name);
      for (setting_choice const& c : setting.choices) {
        if (value == c.name) return c.value;
      }
      throw std::invalid_argument(setting_range_message(setting));
    }
  }
  throw std::logic_error("unknown kind of setting");
}

// Absent keys keep the defaults of fit_options.
fit_options read_fit_options(r_list const& settings) {
  fit_options options;
  for (optional_setting const& setting : optional_settings()) {
    if (settings.get_index(setting.name) >= 0)
      setting.set(options, read_optional(settings, setting));
  }
  return options;
}

}  // namespace

algorithm_configuration read_settings(SEXP settings_list) {
  r_list const settings(settings_list);
  algorithm_configuration config;
  config.max_iterations = get_config_value<unsigned int>(settings, "max_iterations");
  config.fwd_model = get_config_value<arma::field<arma::Mat<double>>>(settings, "fwd_model");
  config.rev_model = get_config_value<arma::field<arma::Mat<double>>>(settings, "rev_model");
  config.sequence_quality_adjust = get_config_value<double>(settings, "sequence_quality_adjust");
  config.reads_hard_limit = get_config_value<unsigned int>(settings, "reads_hard_limit");
  config.haplo_prior = get_config_value<double>(settings, "haplo_prior");
  config.ref_prior = get_config_value<double>(settings, "ref_prior");
  config.log_prior = get_config_value<arma::field<arma::Col<double>>>(settings, "log_prior");
  config.min_overlap_length = get_config_value<int>(settings, "min_overlap_length");
  config.verbose = get_config_value<bool>(settings, "verbose");
  config.options = read_fit_options(settings);
  return config;
}

layout_options fit_layout(SEXP settings) {
  algorithm_configuration const config = read_settings(settings);
  layout_options layout = config.options.reads;
  layout.max_span =
      static_cast<uint32_t>(std::min(config.fwd_model.n_elem, config.rev_model.n_elem));
  return layout;
}
