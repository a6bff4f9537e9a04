/*
 * Checks the conversion of sequence letters, BAM 4-bit values and quality bytes into base codes
 * and error probabilities, and the union of base sets. The expected values are literals or come
 * from a second route, such as bit masks for the unions, so a mistake in a tested table is not
 * repeated here. Where an argument is a byte, the tests sweep its whole range, refused values
 * included. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "sequence/base_codes.h"

namespace {

TEST(BaseCodes, ReferenceLettersInEitherCase) {
  // The codes are C 1, G 2, A 3 and T 4, with 0 for no base, so the expected list starts with 3
  // and not 1.
  arma::Col<char> const codes = create_bases_vector("ACGTNacgtn");
  EXPECT_EQ(std::vector<int>(codes.begin(), codes.end()),
            (std::vector<int>{3, 1, 2, 4, 0, 3, 1, 2, 4, 0}));
  std::string const upper = "ACGT", lower = "acgt";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(str_base_conv(lower[i]), str_base_conv(upper[i]));
  // The last two characters are added one by one because a string made from a literal would end at
  // its first null byte.
  for (char c : std::string("NnRrUu-*.=\n\r \t0") + '\0' + '\xff')
    EXPECT_EQ(str_base_conv(c), 0) << int(c);
  EXPECT_EQ(create_bases_vector("").n_elem, 0u);
}

TEST(BaseCodes, BamFourBitValues) {
  // The index is the 4-bit value. The one-bit values 1, 2, 4 and 8 stand for A, C, G and T and
  // give 3, 1, 2 and 4; 15 (N) gives 0, and -1 marks a value that must throw.
  int const expected[16] = {-1, 3, 1, -1, 2, -1, -1, -1, 4, -1, -1, -1, -1, -1, -1, 0};
  for (int v = 0; v < 256; ++v) {
    char const value = static_cast<char>(v);
    if (v < 16 && expected[v] >= 0) {
      EXPECT_EQ(seq_base_to_int(value), expected[v]) << v;
    } else {
      // Caught by hand and not with EXPECT_THROW, so that the message can be compared too.
      try {
        seq_base_to_int(value);
        ADD_FAILURE() << "no exception for " << v;
      } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "Error: Unknown 4bit code in bam file");
      }
    }
  }
}

TEST(BaseCodes, QualityToEpsilonIsThePowerCappedAtARandomBase) {
  // Quality 2 is the lowest one below the cap: 10^-0.2 is about 0.63, while quality 1 would give
  // about 0.79.
  EXPECT_EQ(quality_to_epsilon(2), std::pow(10.0, -0.2));
  EXPECT_DOUBLE_EQ(quality_to_epsilon(10), 0.1);
  EXPECT_DOUBLE_EQ(quality_to_epsilon(30), 0.001);
  EXPECT_DOUBLE_EQ(quality_to_epsilon(40), 1e-4);
  EXPECT_DOUBLE_EQ(quality_to_epsilon(127), std::pow(10.0, -12.7));
  // Qualities 0 and 1, negative ones (bytes above 127) and the unknown
  // quality would claim more errors than a random base: all give 0.75.
  for (int byte : {0, 1, 128, 200, 254, 255})
    EXPECT_EQ(quality_to_epsilon(static_cast<char>(byte)), max_epsilon) << byte;
  EXPECT_EQ(max_epsilon, 0.75);
  for (int byte = 0; byte < 256; ++byte)
    EXPECT_LE(quality_to_epsilon(static_cast<char>(byte)), 0.75) << byte;
}

// Base-set codes as bit masks over C, G, A, T, an oracle independent of the
// table in the code.
int mask_of(int code) {
  // Codes 1 to 4 are single bases, 5 to 10 pairs, 11 to 14 triples and 15 all four. Code 5, for
  // example, is G and A: 2 | 4 = 6.
  int const masks[16] = {0,     1,     2,     4,         8,         2 | 4,     1 | 8,     2 | 8,
                         1 | 4, 1 | 2, 4 | 8, 1 | 2 | 8, 2 | 4 | 8, 1 | 4 | 8, 1 | 2 | 4, 15};
  return masks[code];
}

TEST(BaseUnion, AddsTheBaseToTheSet) {
  for (int set = 0; set < 16; ++set) {
    for (int base = 1; base <= 4; ++base) {
      int const result = base_union(static_cast<char>(set), static_cast<char>(base));
      // These two checks must be fatal, because the result then indexes the 16 masks.
      ASSERT_GE(result, 0);
      ASSERT_LE(result, 15);
      EXPECT_EQ(mask_of(result), mask_of(set) | mask_of(base)) << set << " + " << base;
    }
  }
}

TEST(BaseUnion, OutOfRangeArguments) {
  auto throws = [](int set, int base) {
    try {
      base_union(static_cast<char>(set), static_cast<char>(base));
    } catch (std::runtime_error const& e) {
      EXPECT_STREQ(e.what(), "base_union - Internal error");
      return true;
    }
    return false;
  };
  for (int x = -128; x < 128; ++x) {
    EXPECT_EQ(base_union(static_cast<char>(x), 0), x);  // base 0 first, even above 15
    if (x != 0) {
      EXPECT_EQ(base_union(0, static_cast<char>(x)), x);
    }
  }
  for (int base : {5, 7, 16, 100, -1}) {
    for (int set = 1; set <= 10; ++set) EXPECT_TRUE(throws(set, base)) << set << " " << base;
    // With a base above 4, the sets 11 to 15 come back unchanged, while the sets 1 to 10 throw.
    for (int set = 11; set <= 15; ++set) EXPECT_EQ(base_union(set, base), set);
    EXPECT_TRUE(throws(16, base));
  }
  for (int set : {16, 99, -1}) EXPECT_TRUE(throws(set, 2)) << set;  // -1 is the byte 255
  EXPECT_TRUE(throws(3, 7));
  EXPECT_EQ(base_union(11, 7), 11);
}

}  // namespace
