// Read retrieval from an indexed BAM file: full reads (bases and error
// probabilities) against positions and lengths only, and the reads of
// consecutive chunks, each query opening the file by name against queries
// through one open file with its block cache (as the fit's threads do). The file is generated
// once, with a fixed seed, in a temporary directory.
#include <benchmark/benchmark.h>
#include <htslib/sam.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "sequence/bam_reader.h"

namespace {

constexpr int kReads = 200000;
constexpr int kReadLength = 100;
constexpr int kSequenceLength = 2000000;

// Writes kReads reads of kReadLength bases at ascending random positions.
std::string make_bam() {
  std::string dir = (std::filesystem::temp_directory_path() / "tova-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("cannot create " + dir);
  std::string const path = dir + "/reads.bam";

  std::string const header_text =
      "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:" + std::to_string(kSequenceLength) + "\n";
  bam_writer writer(path, header_text);

  std::mt19937 random(42);
  std::uniform_int_distribution<int> step(0, 2 * (kSequenceLength - kReadLength) / kReads);
  std::string const letters = "ACGT", qualities = "#+5?I";
  int position = 1;
  for (int i = 0; i < kReads; ++i) {
    position += step(random);
    std::string bases, quals;
    for (int j = 0; j < kReadLength; ++j) {
      bases += letters[random() % 4];
      quals += qualities[random() % 5];
    }
    std::string line = "r" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(position) +
                       "\t60\t" + std::to_string(kReadLength) + "M\t*\t0\t0\t" + bases + "\t" +
                       quals;
    writer.add(std::move(line));
  }
  writer.close();
  return path;
}

// The generated file, removed with its directory when the run ends.
struct bench_file {
  std::string path = make_bam();
  ~bench_file() { std::filesystem::remove_all(std::filesystem::path(path).parent_path()); }
};

std::string const& bench_bam() {
  static bench_file const file;
  return file.path;
}

void BM_fetch_reads(benchmark::State& state) {
  std::string const& path = bench_bam();
  size_t reads = 0;
  for (auto _ : state) {
    bam_reader reader(path, "chr1", 0, kSequenceLength);
    reader.fetch();
    reads = reader.reads.size();
    benchmark::DoNotOptimize(reader.reads.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * reads));
  state.counters["reads"] = static_cast<double>(reads);
}
BENCHMARK(BM_fetch_reads)->Unit(benchmark::kMillisecond);

void BM_fetch_reads_info(benchmark::State& state) {
  std::string const& path = bench_bam();
  size_t reads = 0;
  for (auto _ : state) {
    bam_reader reader(path, "chr1", 0, kSequenceLength);
    reader.fetch_reads_info();
    reads = reader.reads_info.size();
    benchmark::DoNotOptimize(reader.reads_info.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * reads));
  state.counters["reads"] = static_cast<double>(reads);
}
BENCHMARK(BM_fetch_reads_info)->Unit(benchmark::kMillisecond);

// 200 chunks of 1000 positions (about 100 reads each) from the start of the
// sequence; argument 0 queries by file name, 1 through one bam_source.
void BM_fetch_chunks(benchmark::State& state) {
  std::string const& path = bench_bam();
  bool const through_source = state.range(0) == 1;
  constexpr int kChunks = 200, kWidth = 1000;
  size_t reads = 0;
  for (auto _ : state) {
    bam_source source(path);
    reads = 0;
    for (int c = 0; c < kChunks; ++c) {
      std::vector<aligned_read> chunk;
      if (through_source) {
        fetch_reads(source, "chr1", c * kWidth, (c + 1) * kWidth, chunk);
      } else {
        bam_reader reader(path, "chr1", c * kWidth, (c + 1) * kWidth);
        reader.fetch();
        chunk = std::move(reader.reads);
      }
      reads += chunk.size();
      benchmark::DoNotOptimize(chunk.data());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * reads));
  state.counters["reads"] = static_cast<double>(reads);
}
BENCHMARK(BM_fetch_chunks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
