// Chunk planning of a whole chromosome's worth of reads (20 million at 30x
// of 100-base reads), without the BAM decoding: the recount planning on read
// extents, the planning of laid-out reads (every overlapping read counted)
// and the planning for least cost (at most 100 and at most 1,000 reads, and
// at most 100 with chunk widths following the depth).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "driver/chunk_planning.h"

namespace {

constexpr int kReadLength = 100;
constexpr int kCoverage = 30;

// n reads of kReadLength bases at ascending random positions, kCoverage deep.
std::vector<read_info> reads_info(int n) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> step(0, 2 * kReadLength / kCoverage);
  std::vector<read_info> reads(static_cast<std::size_t>(n));
  int position = 0;
  for (read_info& r : reads) {
    position += step(random);
    r = read_info{position, kReadLength};
  }
  return reads;
}

std::vector<read_extent> extents(std::vector<read_info> const& reads) {
  std::vector<read_extent> out;
  out.reserve(reads.size());
  for (read_info const& r : reads)
    out.push_back(read_extent{r.position, r.position + static_cast<int>(r.length) - 1});
  return out;
}

void BM_compute_chunk_positions(benchmark::State& state) {
  std::vector<read_info> const reads = reads_info(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(compute_chunk_positions(reads, 0, reads.back().position + 200, 100));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_plan_laid_out_chunks(benchmark::State& state) {
  std::vector<read_extent> const reads = extents(reads_info(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    benchmark::DoNotOptimize(plan_laid_out_chunks(reads, 0, reads.back().last + 1, 100));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_plan_cost_chunks(benchmark::State& state) {
  std::vector<read_extent> const reads = extents(reads_info(static_cast<int>(state.range(0))));
  chunk_cost_model model;
  model.max_reads = static_cast<unsigned int>(state.range(1));
  model.fresh_per_crossing = static_cast<double>(state.range(2));
  model.most_reads = 1000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(plan_cost_chunks(reads, 0, reads.back().last + 1, model));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_compute_chunk_positions)
    ->Arg(2000000)
    ->Arg(20000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_plan_laid_out_chunks)
    ->Arg(2000000)
    ->Arg(20000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_plan_cost_chunks)
    ->Args({2000000, 100, 0})
    ->Args({2000000, 1000, 0})
    ->Args({2000000, 100, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
