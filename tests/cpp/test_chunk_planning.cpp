// Chunk planning on read extents.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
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

// Random fragments: distinct or tied first positions, lengths from short
// reads to long fragments, sorted by first position.
std::vector<read_extent> random_fragments(std::mt19937& rng, int trial, int n) {
  std::uniform_int_distribution<int> gap(0, 1 + trial % 20);
  std::uniform_int_distribution<int> length(1, 30 + 10 * (trial % 30));
  std::vector<read_extent> reads;
  int first = -40;
  for (int k = 0; k < n; ++k) {
    first += gap(rng);
    reads.push_back({first, first + length(rng) - 1});
  }
  return reads;
}

// A chunk within the bound: at most max_reads reads, at most
// ceil(max_reads / 2) of them starting in it, or, with the depth rule, at
// most most_reads reads of which at most fresh_per_crossing times the reads
// crossing c start in it.
bool within_bound(std::vector<read_extent> const& reads, int c, int b,
                  chunk_cost_model const& model) {
  std::size_t fresh = 0;
  std::size_t crossing = 0;
  for (read_extent const& r : reads) {
    fresh += r.first >= c && r.first < b;
    crossing += r.first < c && r.last >= c;
  }
  std::size_t const n = reads_in_chunk(reads, c, b);
  bool const by_depth = model.fresh_per_crossing > 0 && model.most_reads > 0 &&
                        n <= model.most_reads &&
                        static_cast<double>(fresh) <= model.fresh_per_crossing * crossing;
  return n <= model.max_reads || fresh <= (model.max_reads + 1) / 2 || by_depth;
}

// Least total cost over every plan with boundaries at read starts, by a
// search without the planner's bounds.
double least_cost(std::vector<read_extent> const& reads, int start, int end,
                  chunk_cost_model const& model) {
  std::vector<int> cuts(1, start);
  for (read_extent const& r : reads)
    if (r.first > cuts.back() && r.first < end) cuts.push_back(r.first);
  cuts.push_back(end);
  std::vector<double> best(cuts.size(), 0.0);
  for (std::size_t j = 1; j < cuts.size(); ++j) {
    best[j] = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < j; ++i) {
      std::size_t const n = reads_in_chunk(reads, cuts[i], cuts[j]);
      if (!within_bound(reads, cuts[i], cuts[j], model) && i + 1 < j) continue;
      best[j] = std::min(best[j], best[i] + chunk_cost(model, n));
    }
  }
  return best.back();
}

TEST(cost_planning, chunks_tile_the_region_within_the_bound_at_least_cost) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 120; ++trial) {
    std::vector<read_extent> const reads = random_fragments(rng, trial, 60 + trial % 90);
    chunk_cost_model model;
    model.exponent = 1.0 + 0.1 * (trial % 8);
    model.overhead = static_cast<double>(trial % 5) * 4.0;
    model.max_reads = 3 + trial % 40;
    if (trial % 3 == 1) {
      model.fresh_per_crossing = 0.5 + trial % 4;
      model.most_reads = model.max_reads + static_cast<unsigned int>(trial % 25);
    }
    int const start = trial % 3 == 0 ? -10 : 0;
    int const end = std::max(reads.back().first, start) + 1 + trial % 4;
    std::vector<int> const positions = plan_cost_chunks(reads, start, end, model);
    ASSERT_GE(positions.size(), 2u);
    EXPECT_EQ(positions.front(), start);
    EXPECT_EQ(positions.back(), end);
    double total = 0;
    for (std::size_t k = 0; k + 1 < positions.size(); ++k) {
      int const c = positions[k];
      int const b = positions[k + 1];
      ASSERT_LT(c, b) << "trial " << trial;
      if (k > 0) {
        bool const at_read_start = std::any_of(reads.begin(), reads.end(),
                                               [c](read_extent const& r) { return r.first == c; });
        EXPECT_TRUE(at_read_start) << "trial " << trial << " boundary " << c;
      }
      std::size_t const n = reads_in_chunk(reads, c, b);
      if (!within_bound(reads, c, b, model)) {
        // Only a chunk whose new reads all start at its first position.
        bool const starts_inside =
            std::any_of(reads.begin(), reads.end(),
                        [&](read_extent const& r) { return r.first > c && r.first < b; });
        EXPECT_FALSE(starts_inside) << "trial " << trial << " chunk " << k << " has " << n;
      }
      total += chunk_cost(model, n);
    }
    EXPECT_NEAR(total, least_cost(reads, start, end, model), 1e-9 * total) << "trial " << trial;
  }
}

TEST(cost_planning, hand_made_cases) {
  chunk_cost_model quadratic;
  quadratic.exponent = 2.0;
  quadratic.overhead = 0.0;
  quadratic.max_reads = 100;
  chunk_cost_model bounded = quadratic;
  bounded.exponent = 1.0;
  bounded.overhead = 1.0;
  bounded.max_reads = 3;
  chunk_cost_model following = bounded;
  following.fresh_per_crossing = 1.5;
  following.most_reads = 6;
  struct Case {
    char const* what;
    std::vector<read_extent> reads;
    chunk_cost_model model;
    int end;
    std::vector<int> expected;
  } const cases[] = {
      {"no reads", {}, quadratic, 100, {0, 100}},
      // Two groups of three overlapping reads: the cut goes where no read
      // crosses it.
      {"cut at the gap",
       {{0, 20}, {2, 20}, {4, 20}, {30, 50}, {32, 50}, {34, 50}},
       quadratic,
       100,
       {0, 30, 100}},
      // Linear cost with an overhead: one chunk is cheapest while it may
      // hold every read...
      {"one chunk when allowed", {{0, 4}, {5, 9}, {10, 14}}, bounded, 100, {0, 100}},
      // ...and a chunk of at most three reads otherwise, cut where fewest
      // reads cross.
      {"bound cuts", {{0, 4}, {5, 9}, {10, 14}, {15, 19}, {20, 24}}, bounded, 100, {0, 15, 100}},
      // Four reads at one position exceed the bound alone: their chunk keeps them.
      {"one position over the bound",
       {{0, 4}, {10, 14}, {10, 14}, {10, 14}, {10, 14}, {20, 24}},
       bounded,
       100,
       {0, 10, 20, 100}},
      // Eight reads that all overlap (bound 3): a chunk may take two new
      // reads however many reach into it.
      {"deep coverage",
       {{0, 100}, {1, 101}, {2, 102}, {3, 103}, {4, 104}, {5, 105}, {6, 106}, {7, 107}},
       bounded,
       200,
       {0, 2, 4, 6, 200}},
      // The same with the depth rule: a chunk from a cut that k reads cross
      // may take 1.5 k new reads, six reads in all, so fewer chunks.
      {"deep coverage, width from the depth",
       {{0, 100}, {1, 101}, {2, 102}, {3, 103}, {4, 104}, {5, 105}, {6, 106}, {7, 107}},
       following,
       200,
       {0, 3, 6, 200}},
      // A read reaching past the end and boundaries only inside the region.
      {"region end", {{0, 4}, {5, 200}, {150, 160}}, bounded, 120, {0, 120}},
  };
  for (Case const& c : cases)
    EXPECT_EQ(plan_cost_chunks(c.reads, 0, c.end, c.model), c.expected) << c.what;
}

}  // namespace
