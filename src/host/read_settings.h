// The settings record of a fit, read from the settings list R passed in.
#ifndef TOVA_READ_SETTINGS_H
#define TOVA_READ_SETTINGS_H

#define R_NO_REMAP
#include <Rinternals.h>

#include "model/algorithm_configuration.h"

// Reads the ten entries by name, in member order: the first missing key
// throws std::domain_error "Missing configuration parameter : <key>" and
// later keys are not read; extra keys are ignored; nothing is range-checked
// here. Then the optional keys of fit_options are read where present.
algorithm_configuration read_settings(SEXP settings);

// The read layout a fit with these settings uses.
layout_options fit_layout(SEXP settings);

#endif
