// Opening a BAM index of whole-genome size: the structure check that runs
// before every load (read and check), against htslib's own load of the same
// file. The index is synthetic: 24 sequences of 125 Mb, one bin with one
// chunk per 16 kb window and a full linear index, about 5.9 MB.
#include <benchmark/benchmark.h>
#include <htslib/hts.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sequence/bam_index_check.h"

namespace {

constexpr int kSequences = 24;
constexpr int kWindows = 125000000 / 16384;
constexpr uint64_t kDataSize = 1 << 20;

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
void put64(std::string& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v));
  put32(out, static_cast<uint32_t>(v >> 32));
}

struct bench_index {
  std::string dir;
  std::string bam;
  bench_index() {
    dir = (std::filesystem::temp_directory_path() / "tova-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("cannot create " + dir);
    bam = dir + "/reads.bam";
    std::ofstream(bam, std::ios::binary) << std::string(kDataSize, '\0');
    std::string index = "BAI\1";
    put32(index, kSequences);
    for (int s = 0; s < kSequences; ++s) {
      put32(index, kWindows);
      for (int w = 0; w < kWindows; ++w) {
        put32(index, 4681 + w);  // the smallest bins
        put32(index, 1);
        uint64_t const at = (static_cast<uint64_t>(w) * 64) << 16;
        put64(index, at);
        put64(index, at + (64 << 16));
      }
      put32(index, kWindows);
      for (int w = 0; w < kWindows; ++w) put64(index, (static_cast<uint64_t>(w) * 64) << 16);
    }
    std::ofstream(bam + ".bai", std::ios::binary) << index;
  }
  ~bench_index() { std::filesystem::remove_all(dir); }
};

bench_index const& index_file() {
  static bench_index const file;
  return file;
}

void BM_index_check(benchmark::State& state) {
  std::string const& bam = index_file().bam;
  for (auto _ : state) benchmark::DoNotOptimize(checked_bam_index(bam, kSequences));
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(bam + ".bai"));
}
BENCHMARK(BM_index_check)->Unit(benchmark::kMillisecond);

void BM_index_load_htslib(benchmark::State& state) {
  std::string const& bam = index_file().bam;
  std::string const bai = bam + ".bai";
  for (auto _ : state) {
    hts_idx_t* index = hts_idx_load2(bam.c_str(), bai.c_str());
    if (!index) throw std::runtime_error("bench: index load");
    hts_idx_destroy(index);
  }
}
BENCHMARK(BM_index_load_htslib)->Unit(benchmark::kMillisecond);

}  // namespace
