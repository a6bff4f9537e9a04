// The table of optional settings keys: each key reaches its own field, its
// choices and range are what the reader and the R side check against.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "model/optional_settings.h"

namespace {

// A value of the key other than what its absence means.
double other_value(optional_setting const& s) {
  double const absent = absent_value(s);
  switch (s.kind) {
    case setting_kind::flag:
      return absent == 0.0 ? 1.0 : 0.0;
    case setting_kind::whole:
    case setting_kind::number:
      // The far end of the range is certain to be allowed; min steps in when max is already the
      // absent value.
      return absent == s.max ? s.min : s.max;
    case setting_kind::choice:
      for (setting_choice const& c : s.choices) {
        if (c.value != absent) return c.value;
      }
  }
  // Reached when no choice differs from the absent value. The failure is not fatal, so a value
  // must still be returned.
  ADD_FAILURE() << s.name << " has no value besides its absent one";
  return absent;
}

}  // namespace

TEST(optional_settings, each_key_sets_its_own_field_and_nothing_else) {
  std::vector<optional_setting> const& table = optional_settings();
  std::set<std::string> names;
  for (optional_setting const& s : table) {
    EXPECT_TRUE(names.insert(s.name).second) << "twice: " << s.name;
    // Fresh options for each key, so a field moved by an earlier key cannot hide or cause a
    // mismatch here.
    fit_options options;
    double const value = other_value(s);
    s.set(options, value);
    for (optional_setting const& t : table) {
      // Rows are told apart by address, which works because s and t both refer into the same
      // table. Every other key must still read its absent value, so this also ties the defaults of
      // fit_options to the table, and two keys sharing one field show up as one moving the other.
      double const expected = &t == &s ? value : absent_value(t);
      EXPECT_EQ(t.get(options), expected) << "setting " << s.name << " moved " << t.name;
    }
  }
}

TEST(optional_settings, absent_keys_mean_the_fit_of_the_ten_keys_and_messages_name_the_check) {
  std::vector<optional_setting> const& table = optional_settings();
  auto find = [&table](std::string const& name) -> optional_setting const& {
    for (optional_setting const& s : table) {
      if (name == s.name) return s;
    }
    // A key missing from the table ends the test with an exception, as there is no setting to
    // refer to.
    throw std::out_of_range(name);
  };
  EXPECT_EQ(choice_name(find("engine"), absent_value(find("engine"))), "fast");
  EXPECT_EQ(choice_name(find("layout"), absent_value(find("layout"))), "raw");
  EXPECT_EQ(choice_name(find("mates"), absent_value(find("mates"))), "reads");
  EXPECT_EQ(absent_value(find("min_mapq")), 0.0);
  EXPECT_EQ(absent_value(find("exclude_flags")), 0.0);
  EXPECT_EQ(setting_range_message(find("exclude_flags")),
            "setting `exclude_flags` must be a whole number from 0 to 65535");
  EXPECT_EQ(setting_range_message(find("layout")), "setting `layout` must be \"cigar\" or \"raw\"");
}
