// Chunk planning on read extents.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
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

namespace {

// The planning rule written as a scan: at every boundary, recount the
// earlier reads that end before it.
std::vector<int> brute_force_positions(std::vector<read_info> const& reads, int start, int end,
                                       unsigned int size) {
  std::vector<int> last;
  for (read_info const& r : reads)
    last.push_back(static_cast<int32_t>(static_cast<uint32_t>(r.position) + r.length - 1u));
  std::vector<int> positions(1, start);
  unsigned int prev = 0;
  for (std::size_t i = 0; i < last.size(); ++i) {
    if (static_cast<unsigned int>(i) + 1u - prev < size) continue;
    int const boundary = static_cast<int32_t>(static_cast<uint32_t>(last[i]) + 1u);
    positions.push_back(boundary);
    prev = 0;
    for (std::size_t k = 0; k < i; ++k) prev += last[k] < boundary;
  }
  if (positions.size() == 1) positions.push_back(end);
  positions.back() = end;
  return positions;
}

TEST(chunk_planning_oracle, matches_the_recount_on_random_reads) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 400; ++trial) {
    std::uniform_int_distribution<int> n_reads(0, 300);
    std::uniform_int_distribution<int> gap(0, trial % 3 == 0 ? 0 : 20);
    // Mostly short reads, some long ones, and some of length 0.
    std::uniform_int_distribution<unsigned int> length(0, trial % 2 ? 40 : 400);
    std::vector<read_info> reads;
    int position = trial % 5 == 0 ? -50 : 0;
    for (int k = n_reads(rng); k > 0; --k) {
      position += gap(rng);
      reads.push_back({position, length(rng)});
    }
    unsigned int const size = 2 + trial % 40;
    ASSERT_EQ(compute_chunk_positions(reads, 0, 10000, size),
              brute_force_positions(reads, 0, 10000, size))
        << "trial " << trial;
  }
  // A read ending on the largest position: its boundary wraps around.
  std::vector<read_info> const extreme{{2147483600, 48}, {2147483600, 10}, {2147483610, 10}};
  EXPECT_EQ(compute_chunk_positions(extreme, 0, 5, 2), brute_force_positions(extreme, 0, 5, 2));
}

}  // namespace
