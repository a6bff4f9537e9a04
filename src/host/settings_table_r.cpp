// R operation behind r_Tova_optional_settings: the table of optional settings
// keys as the package's R code reads it.
#include <Rcpp.h>

#include <string>
#include <vector>

#include "host/operations.h"
#include "model/optional_settings.h"

namespace {

// Gives the text stored as "kind" in each table entry. The switch has no default, and the empty
// string is returned only for a value outside the four cases.
char const* kind_name(setting_kind kind) {
  switch (kind) {
    case setting_kind::flag:
      return "flag";
    case setting_kind::whole:
      return "whole";
    case setting_kind::number:
      return "number";
    case setting_kind::choice:
      return "choice";
  }
  return "";
}

// A field value as the R value of its kind.
Rcpp::RObject r_value(optional_setting const& setting, double value) {
  // Field values arrive as double whatever their kind, so the kind decides the R type: 1.0 becomes
  // TRUE for a flag, 1L for a whole number and 1 for a number, while a choice is turned back into
  // its name.
  switch (setting.kind) {
    case setting_kind::flag:
      return Rcpp::wrap(value != 0.0);
    case setting_kind::whole:
      return Rcpp::wrap(static_cast<int>(value));
    case setting_kind::number:
      return Rcpp::wrap(value);
    case setting_kind::choice:
      return Rcpp::wrap(choice_name(setting, value));
  }
  return R_NilValue;
}

// The recommended value, read from its text as R would read it.
Rcpp::RObject r_recommended(optional_setting const& setting) {
  std::string const text = setting.recommended;
  switch (setting.kind) {
    case setting_kind::flag:
      // Only the exact text TRUE counts as true.
      return Rcpp::wrap(text == "TRUE");
    case setting_kind::whole:
      // std::stoi, like std::stod below, throws when the text does not start with a number, so the
      // recommended text has to fit its kind.
      return Rcpp::wrap(std::stoi(text));
    case setting_kind::number:
      return Rcpp::wrap(std::stod(text));
    case setting_kind::choice:
      return Rcpp::wrap(text);
  }
  return R_NilValue;
}

}  // namespace

SEXP Tova_optional_settings() {
  std::vector<optional_setting> const& table = optional_settings();
  // Entries and names are filled by the same index, keeping the order of the settings table.
  Rcpp::List entries(table.size());
  Rcpp::CharacterVector names(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    optional_setting const& s = table[i];
    std::vector<std::string> choices;
    for (setting_choice const& c : s.choices) choices.emplace_back(c.name);
    // "absent" and "recommended" both take the R type of the setting's kind, so they can be
    // compared directly.
    entries[i] = Rcpp::List::create(Rcpp::Named("kind") = kind_name(s.kind),
                                    Rcpp::Named("absent") = r_value(s, absent_value(s)),
                                    Rcpp::Named("recommended") = r_recommended(s),
                                    Rcpp::Named("min") = s.min, Rcpp::Named("max") = s.max,
                                    Rcpp::Named("choices") = choices);
    names[i] = s.name;
  }
  entries.names() = names;
  return entries;
}
