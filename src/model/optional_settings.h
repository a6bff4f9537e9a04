// The optional settings keys of a fit, beyond the ten keys every settings
// list holds: one table that both sides read. The host's settings reader
// takes from it how to read and check a key and which field of fit_options
// it sets; the package's R code takes the checks, the choices and the value
// tova_settings() recommends (through r_Tova_optional_settings).
//
// An absent key means the field's default in fit_options (fit_options.h),
// which reproduces a fit without that key. Adding a key is one entry in the
// table of optional_settings.cpp (plus its field in fit_options).
#ifndef TOVA_OPTIONAL_SETTINGS_H
#define TOVA_OPTIONAL_SETTINGS_H

#include <string>
#include <vector>

#include "model/fit_options.h"

// flag: TRUE or FALSE; whole: a whole number in [min, max]; number: a number
// in [min, max]; choice: one of the choices' names.
enum class setting_kind { flag, whole, number, choice };

// One value of a choice key and the number its field holds for it.
struct setting_choice {
  char const* name;
  double value;
};

struct optional_setting {
  char const* name;
  setting_kind kind;
  // The value tova_settings() recommends, written as R reads it ("TRUE",
  // "10", "0.5", a choice's name).
  char const* recommended;
  double min;  // whole and number: the accepted range
  double max;
  std::vector<setting_choice> choices;  // choice: in the order messages list them
  // The key's field of fit_options, seen as a number (a flag is 0 or 1, a
  // choice its value).
  double (*get)(fit_options const& options);
  void (*set)(fit_options& options, double value);
};

// Every optional key, in the order they are read and listed.
std::vector<optional_setting> const& optional_settings();

// The field's value when the key is absent: the default of fit_options.
double absent_value(optional_setting const& setting);

// The name of the choice whose value is `value` (a choice key's field).
std::string choice_name(optional_setting const& setting, double value);

// The message of a refused value, "setting `<name>` must be ...", worded as
// the R side words it for whole numbers and choices.
std::string setting_range_message(optional_setting const& setting);

#endif
