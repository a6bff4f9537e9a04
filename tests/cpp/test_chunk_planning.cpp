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

namespace {

// Reads overlapping [c, b) counted by a scan, as the fit fetches them.
std::size_t reads_in_chunk(std::vector<read_extent> const& reads, int c, int b) {
  std::size_t n = 0;
  for (read_extent const& r : reads) n += r.first < b && r.last >= c;
  return n;
}

TEST(laid_out_planning, every_chunk_holds_the_wanted_number_of_overlapping_reads) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    // Distinct first positions; lengths from short reads to long fragments.
    std::uniform_int_distribution<int> gap(1, 1 + trial % 30);
    std::uniform_int_distribution<int> length(1, 50 + 10 * (trial % 40));
    std::vector<read_extent> reads;
    int first = -20;
    for (int k = 0; k < 400; ++k) {
      first += gap(rng);
      reads.push_back({first, first + length(rng) - 1});
    }
    unsigned int const size = 2 + trial % 60;
    int const end = first + 5;
    std::vector<int> const positions = plan_laid_out_chunks(reads, 0, end, size);
    ASSERT_GE(positions.size(), 2u);
    EXPECT_EQ(positions.front(), 0);
    EXPECT_EQ(positions.back(), end);
    for (std::size_t k = 0; k + 1 < positions.size(); ++k) {
      int const c = positions[k];
      int const b = positions[k + 1];
      ASSERT_LT(c, b) << "trial " << trial;
      if (k + 2 == positions.size()) break;  // the last chunk takes the rest
      std::size_t carried = 0;
      for (read_extent const& r : reads) carried += r.first < c && r.last >= c;
      std::size_t const wanted = std::max<std::size_t>(size, carried + (size + 1) / 2);
      ASSERT_EQ(reads_in_chunk(reads, c, b), wanted) << "trial " << trial << " chunk " << k;
    }
  }
}

TEST(laid_out_planning, hand_made_cases) {
  struct Case {
    char const* what;
    std::vector<read_extent> reads;
    unsigned int size;
    int end;
    std::vector<int> expected;
  } const cases[] = {
      {"no reads", {}, 4, 100, {0, 100}},
      {"fewer reads than size", {{1, 5}, {2, 6}}, 4, 100, {0, 100}},
      // Reads 0..3 fill the first chunk; the next starts at read 4 (position 20).
      {"short reads",
       {{0, 4}, {5, 9}, {10, 14}, {15, 19}, {20, 24}, {25, 29}},
       4,
       100,
       {0, 20, 100}},
      // Three reads at 10: the boundary may not split them, so the chunk
      // before them keeps fewer reads.
      {"ties", {{0, 4}, {5, 9}, {10, 14}, {10, 14}, {10, 14}, {30, 34}}, 3, 100, {0, 10, 30, 100}},
      // The long read 0 counts in the second chunk too.
      {"carried",
       {{0, 50}, {5, 9}, {10, 14}, {15, 19}, {20, 24}, {25, 29}},
       3,
       100,
       {0, 15, 25, 100}},
      // A boundary at or past the end is not made.
      {"end", {{0, 4}, {5, 9}, {10, 14}, {15, 19}, {20, 24}}, 2, 15, {0, 10, 15}},
  };
  for (Case const& c : cases)
    EXPECT_EQ(plan_laid_out_chunks(c.reads, 0, c.end, c.size), c.expected) << c.what;
}

}  // namespace
