// Shared pieces of the fuzz targets: a private scratch directory, the split
// of one fuzz input into two files, and BGZF writing.
#ifndef TOVA_FUZZ_FILES_H
#define TOVA_FUZZ_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// A directory of this process, created on first use and removed at exit:
// $TOVA_FUZZ_SCRATCH when set, otherwise a new one under /dev/shm (or /tmp).
// A crashed run leaves it behind, so long runs name one.
std::string const& scratch_dir();

// One fuzz input read as: a 4-byte little-endian length n, then n bytes of
// the first file (fewer when the input ends first), then the second file.
struct two_files {
  uint8_t const* first;
  size_t first_size;
  uint8_t const* second;
  size_t second_size;
};
two_files split_input(uint8_t const* data, size_t size);

// The same layout, built (for the seed corpus).
std::string join_files(std::string const& first, std::string const& second);

void write_file(std::string const& path, uint8_t const* data, size_t size);

// Writes `data` as a BGZF file (level 1 blocks and the end-of-file block).
bool write_bgzf(std::string const& path, uint8_t const* data, size_t size);

}  // namespace fuzz

#endif
