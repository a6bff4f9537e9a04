// The BAM reader with its index: the input holds the decompressed BAM stream
// (written out as BGZF, so mutations reach the records instead of failing the
// block checksums) and the bytes of its .bai or CSI index, taken as they are.
// Every failure must be a std::exception with a message; nothing may crash.
#include <htslib/hts_log.h>

#include <cstddef>
#include <cstdint>
#include <exception>

#include "fuzz_files.h"
#include "sequence/bam_reader.h"

namespace {

uint32_t u32_at(uint8_t const* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// htslib sizes the header's text, its sequence tables and each name from the
// counts in the stream before it reads them; counts far beyond the input only
// make it allocate (and the sanitizer map) gigabytes before it fails cleanly,
// so such inputs are skipped. A record's block size is read the same way.
bool header_counts_fit(uint8_t const* stream, size_t size) {
  size_t at = 4;
  auto count = [&](uint64_t& value) {
    if (size - at < 4) return false;
    value = u32_at(stream + at);
    at += 4;
    return true;
  };
  uint64_t l_text, n_ref, l_name;
  if (size < at || !count(l_text)) return true;
  if (l_text > size - at) return false;
  at += l_text;
  if (!count(n_ref)) return true;
  if (n_ref > (size - at) / 9) return false;  // each sequence takes 9 bytes or more
  for (uint64_t r = 0; r < n_ref; ++r) {
    if (!count(l_name)) return true;
    if (l_name > size - at) return false;
    at += l_name;
    if (size - at < 4) return true;
    at += 4;
  }
  // The records: each block size must fit in what is left as well.
  uint64_t block;
  while (count(block)) {
    if (block > size - at) return false;
    at += block;
  }
  return true;
}

}  // namespace

// htslib's messages about the broken inputs would drown the fuzzer's own.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hts_set_log_level(HTS_LOG_OFF);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  fuzz::two_files const input = fuzz::split_input(data, size);
  if (!header_counts_fit(input.first, input.first_size)) return 0;
  static std::string const bam = fuzz::scratch_dir() + "/reads.bam";
  if (!fuzz::write_bgzf(bam, input.first, input.first_size)) return 0;
  fuzz::write_file(bam + ".bai", input.second, input.second_size);

  struct query {
    char const* region;
    int32_t start, end;
    bool info;
  } const queries[] = {{"chr1", 0, 1 << 20, false}, {"chr2", 10, 60, true}};
  for (auto const& q : queries) {
    bam_reader reader(bam, q.region, q.start, q.end);
    try {
      q.info ? reader.fetch_reads_info() : reader.fetch();
    } catch (std::exception const&) {
    }
    for (aligned_read const& read : reader.reads)
      if (read.bases.n_elem != read.length || read.epsilon.n_elem != read.length) __builtin_trap();
  }
  return 0;
}
