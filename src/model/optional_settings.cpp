/*
 * Describes the optional settings of a fit as data, so that reading, checking and listing a key
 * need no code of their own per key. Each table entry pairs a key's accepted values with two plain
 * functions that read and write its field of fit_options as a double. The helpers below the table
 * work from an entry alone: they derive the default, name a choice and word the refusal message.
 * The setters do not check their value, so a caller must test it against the entry first.
 */
#include "model/optional_settings.h"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace {

// An enum class has no implicit conversion to a number, so it goes through its underlying type; a
// bool gives 0 or 1.
template <typename T>
double as_number(T value) {
  if constexpr (std::is_enum_v<T>) {
    return static_cast<double>(static_cast<std::underlying_type_t<T>>(value));
  } else {
    return static_cast<double>(value);
  }
}

// The inverse of as_number for values the field's type can hold. A conversion to an integer drops
// the fraction, and any nonzero value makes a bool true, so a value such as 0.5 must be refused
// before it gets here.
template <typename T>
T from_number(double value) {
  if constexpr (std::is_enum_v<T>) {
    return static_cast<T>(static_cast<std::underlying_type_t<T>>(value));
  } else {
    return static_cast<T>(value);
  }
}

// The getter and setter of one member of fit_options.
#define TOVA_SETTING_FIELD(member)                          \
  [](fit_options const& o) { return as_number(o.member); }, \
      [](fit_options& o, double v) { o.member = from_number<decltype(o.member)>(v); }

// The field macro expands to two arguments, the getter and the setter, which fill the last two
// parameters here and in the three builders below. Its lambdas capture nothing, which is what lets
// them convert to plain function pointers.
optional_setting flag(char const* name, char const* recommended, double (*get)(fit_options const&),
                      void (*set)(fit_options&, double)) {
  return {name, setting_kind::flag, recommended, 0, 1, {}, get, set};
}

optional_setting whole(char const* name, double min, double max, char const* recommended,
                       double (*get)(fit_options const&), void (*set)(fit_options&, double)) {
  return {name, setting_kind::whole, recommended, min, max, {}, get, set};
}

optional_setting number(char const* name, double min, double max, char const* recommended,
                        double (*get)(fit_options const&), void (*set)(fit_options&, double)) {
  return {name, setting_kind::number, recommended, min, max, {}, get, set};
}

optional_setting choice(char const* name, std::vector<setting_choice> choices,
                        char const* recommended, double (*get)(fit_options const&),
                        void (*set)(fit_options&, double)) {
  // The zero range is a filler: for a choice the accepted values are the list itself, and the
  // range message does not read min or max.
  return {name, setting_kind::choice, recommended, 0, 0, std::move(choices), get, set};
}

// std::to_string on the double itself would print 255 as 255.000000.
std::string whole_text(double x) { return std::to_string(static_cast<long long>(std::llround(x))); }

}  // namespace

// The table is built on the first call and lives until the program ends, so callers may keep
// references to its entries. The recommended text is separate from the default:
// alt_differences_only recommends TRUE, yet its field starts as false.
std::vector<optional_setting> const& optional_settings() {
  // What each key does is written at its field in fit_options.h.
  static std::vector<optional_setting> const table = {
      choice("engine", {{"fast", 0}, {"plain", 1}}, "fast", TOVA_SETTING_FIELD(engine)),
      flag("alt_differences_only", "TRUE", TOVA_SETTING_FIELD(alt_differences_only)),
      number("chain_mark_tolerance", 0, 0.5, "0", TOVA_SETTING_FIELD(chain_mark_tolerance)),
      choice("layout", {{"cigar", 1}, {"raw", 0}}, "cigar", TOVA_SETTING_FIELD(reads.cigar)),
      // 3844: unmapped, secondary, QC-failed, duplicate and supplementary.
      whole("exclude_flags", 0, 65535, "3844", TOVA_SETTING_FIELD(reads.exclude_flags)),
      whole("min_mapq", 0, 255, "10", TOVA_SETTING_FIELD(reads.min_mapq)),
      whole("min_base_quality", 0, 93, "0", TOVA_SETTING_FIELD(reads.min_base_quality)),
      choice("mates", {{"fragment", 1}, {"reads", 0}}, "fragment",
             TOVA_SETTING_FIELD(reads.merge_mates)),
      flag("candidates_all_starts", "TRUE", TOVA_SETTING_FIELD(candidates_all_starts)),
      flag("base_counts", "TRUE", TOVA_SETTING_FIELD(base_counts)),
      flag("haplotype_blocks", "TRUE", TOVA_SETTING_FIELD(haplotype_blocks)),
      flag("methylation_linking", "FALSE", TOVA_SETTING_FIELD(methylation_linking)),
  };
  return table;
}

#undef TOVA_SETTING_FIELD

// Reads the default out of a fresh fit_options, so it is written in one place and cannot drift
// from the table.
double absent_value(optional_setting const& setting) { return setting.get(fit_options{}); }

std::string choice_name(optional_setting const& setting, double value) {
  for (setting_choice const& c : setting.choices) {
    // Exact comparison is sound here because the choices' values are small whole numbers, which a
    // double holds exactly. A key of another kind has no choices and ends in the throw.
    if (c.value == value) return c.name;
  }
  throw std::logic_error("no choice of setting `" + std::string(setting.name) + "` has this value");
}

std::string setting_range_message(optional_setting const& setting) {
  std::string text = "setting `" + std::string(setting.name) + "` must be ";
  switch (setting.kind) {
    case setting_kind::whole:
      return text + "a whole number from " + whole_text(setting.min) + " to " +
             whole_text(setting.max);
    case setting_kind::choice:
      // Joins the names in table order, as in "cigar" or "raw" for layout.
      for (std::size_t i = 0; i < setting.choices.size(); ++i) {
        if (i > 0) text += " or ";
        text += "\"" + std::string(setting.choices[i].name) + "\"";
      }
      return text;
    case setting_kind::flag:
      return text + "TRUE or FALSE";
    case setting_kind::number: {
      // A stream prints the bound 0.5 as 0.5, where std::to_string would give 0.500000.
      std::ostringstream range;
      range << "a number from " << setting.min << " to " << setting.max;
      return text + range.str();
    }
  }
  return text;
}
