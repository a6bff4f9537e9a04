// Chunk planning on read extents.
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <vector>

#include "driver/chunk_planning.h"

namespace {

// Reads at 0, 1, 2, ... of the given lengths.
std::vector<read_info> reads_of_lengths(std::vector<unsigned int> const& lengths) {
  std::vector<read_info> reads;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    reads.push_back({static_cast<int32_t>(i), lengths[i]});
  }
  return reads;
}

struct planning_case {
  char const* what;
  std::vector<unsigned int> lengths;
  unsigned int size;
  std::vector<int> expected;
};

void PrintTo(planning_case const& c, std::ostream* os) { *os << c.what; }

class chunk_planning : public ::testing::TestWithParam<planning_case> {};

TEST_P(chunk_planning, places_boundaries) {
  planning_case const& c = GetParam();
  EXPECT_EQ(compute_chunk_positions(reads_of_lengths(c.lengths), -5, 500, c.size), c.expected)
      << c.what;
}

// Reads at i with length 10 end at 9 + i: strictly increasing last positions.
INSTANTIATE_TEST_SUITE_P(
    cases, chunk_planning,
    ::testing::Values(
        planning_case{"no reads", {}, 3, {-5, 500}},
        planning_case{"no reads, size 0", {}, 0, {-5, 500}},
        planning_case{"fewer reads than size", {10, 10}, 3, {-5, 500}},
        planning_case{"size from R's -1 is huge", {10, 10, 10}, 4294967295u, {-5, 500}},
        // Boundaries after reads 2, 4, 6 (12, 14, 16); the last becomes the end.
        planning_case{
            "increasing ends, size 3", {10, 10, 10, 10, 10, 10, 10, 10}, 3, {-5, 12, 14, 500}},
        planning_case{"one boundary replaced by end", {10, 10, 10}, 3, {-5, 500}},
        planning_case{"size 2 starts at read 1", {10, 10, 10, 10}, 2, {-5, 11, 12, 500}},
        // Read 0 reaches past the first boundary 12, so it still counts in
        // the next chunk: boundaries 12, 13, 14 instead of 12, 14.
        planning_case{"long read counts again", {100, 10, 10, 10, 10}, 3, {-5, 12, 13, 500}},
        planning_case{"same reads, no long read", {10, 10, 10, 10, 10}, 3, {-5, 12, 500}}),
    [](::testing::TestParamInfo<planning_case> const& info) {
      return "case_" + std::to_string(info.index);
    });

TEST(chunk_planning_errors, size_zero_or_one_with_reads_is_a_bounds_error) {
  for (unsigned int size : {0u, 1u}) {
    EXPECT_THROW(compute_chunk_positions(reads_of_lengths({10, 10}), 0, 100, size),
                 std::logic_error)
        << size;
  }
}

}  // namespace
