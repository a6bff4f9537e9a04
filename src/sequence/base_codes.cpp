#include "sequence/base_codes.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

char str_base_conv(char const& c) {
  switch (c) {
    case 'C':
    case 'c':
      return 1;
    case 'G':
    case 'g':
      return 2;
    case 'A':
    case 'a':
      return 3;
    case 'T':
    case 't':
      return 4;
    default:
      return 0;
  }
}

arma::Col<char> create_bases_vector(std::string const& s) {
  arma::Col<char> codes(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) codes(i) = str_base_conv(s[i]);
  return codes;
}

char seq_base_to_int(char const& v) {
  switch (static_cast<unsigned char>(v)) {
    case 1:
      return 3;  // A
    case 2:
      return 1;  // C
    case 4:
      return 2;  // G
    case 8:
      return 4;  // T
    case 15:
      return 0;  // N
    default:
      throw std::runtime_error("Error: Unknown 4bit code in bam file");
  }
}

namespace {

// The 256 possible answers, computed once with the same expression, so a
// lookup per read base gives exactly what the power would. Above max_epsilon
// a base would count against the base it shows.
struct epsilon_table {
  double value[256];
  epsilon_table() {
    for (int byte = 0; byte < 256; ++byte) {
      int const quality = static_cast<signed char>(byte);
      value[byte] = std::min(std::pow(10.0, (-quality) / 10.0), max_epsilon);
    }
  }
};

}  // namespace

double quality_to_epsilon(char q) {
  // Built on first use, so callers from other static initialisers see it too.
  static epsilon_table const table;
  return table.value[static_cast<unsigned char>(q)];
}

namespace {

// kUnion[set - 1][base - 1]: the set code of `set` with `base` added.
// clang-format off
constexpr char kUnion[15][4] = {
    { 1,  9,  8,  6},  // 1
    { 9,  2,  5,  7},  // 2
    { 8,  5,  3, 10},  // 3
    { 6,  7, 10,  4},  // 4
    {14,  5,  5, 12},  // 5
    { 6, 11, 13,  6},  // 6
    {11,  7, 12,  7},  // 7
    { 8, 14,  8, 13},  // 8
    { 9,  9, 14, 11},  // 9
    {13, 12, 10, 10},  // 10
    {11, 11, 15, 11},  // 11
    {15, 12, 12, 12},  // 12
    {13, 15, 13, 13},  // 13
    {14, 14, 14, 15},  // 14
    {15, 15, 15, 15},  // 15
};
// clang-format on

}  // namespace

char base_union(char set, char base) {
  if (base == 0) return set;
  if (static_cast<unsigned char>(set) > 15) throw std::runtime_error("base_union - Internal error");
  if (set == 0) return base;
  if (base >= 1 && base <= 4) return kUnion[set - 1][base - 1];
  // A base outside 0..4 leaves the sets of three or four bases as they are.
  if (set <= 10) throw std::runtime_error("base_union - Internal error");
  return set;
}
