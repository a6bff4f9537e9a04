// The FASTA reader with its .fai: the input holds the FASTA text and the
// index text (an empty index makes the reader build one, and its .gzi for a
// compressed text). Queries use the
// first name of the index, so mutations of the numbers reach htslib.
#include <htslib/hts_log.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "fuzz_files.h"
#include "sequence/fasta_reader.h"

// htslib's messages about the broken inputs would drown the fuzzer's own.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hts_set_log_level(HTS_LOG_OFF);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  fuzz::two_files const input = fuzz::split_input(data, size);
  static std::string const fasta = fuzz::scratch_dir() + "/ref.fa";
  std::remove((fasta + ".fai").c_str());
  std::remove((fasta + ".gzi").c_str());
  // A FASTA text that starts with '!' is written BGZF-compressed (without the
  // '!'), so that the compressed path and its .gzi are fuzzed as well.
  if (input.first_size > 0 && input.first[0] == '!')
    fuzz::write_bgzf(fasta, input.first + 1, input.first_size - 1);
  else
    fuzz::write_file(fasta, input.first, input.first_size);
  if (input.second_size) fuzz::write_file(fasta + ".fai", input.second, input.second_size);

  std::string const index(reinterpret_cast<char const*>(input.second), input.second_size);
  std::string const name = index.empty() ? "chr1" : index.substr(0, index.find('\t'));
  struct query {
    int start;
    unsigned length;
  } const queries[] = {{0, 10}, {5, 1000}, {-3, 5}, {1 << 30, 5}, {2, 0}, {7, 4294967295u}};
  for (auto const& q : queries) {
    try {
      std::string const text = read_fasta(fasta, name, q.start, q.length);
      if (text.size() > q.length) __builtin_trap();
    } catch (std::exception const&) {
    }
  }
  return 0;
}
