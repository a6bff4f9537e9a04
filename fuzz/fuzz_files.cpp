/*
 * Carries two files in one fuzzer input and puts them on disk for readers that take paths.
 * split_input cuts the input into two views without copying, so `data` must outlive them, and
 * join_files builds such an input. The scratch directory is made on the first call of
 * scratch_dir() and removed at exit.
 */
#include "fuzz_files.h"

#include <htslib/bgzf.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace fuzz {

namespace {

std::string make_scratch_dir() {
  if (char const* named = std::getenv("TOVA_FUZZ_SCRATCH")) {
    std::filesystem::create_directories(named);
    return named;
  }
  std::string const base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = base + "/tova-fuzz-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("cannot create " + pattern);
  return buffer.data();
}

void remove_scratch_dir() {
  // The error_code overload reports failures without throwing; an exception leaving an exit
  // handler would terminate the process.
  std::error_code ignored;
  std::filesystem::remove_all(scratch_dir(), ignored);
}

}  // namespace

std::string const& scratch_dir() {
  // Never destroyed, so the exit handler that removes it can still read it.
  static std::string const* const dir = [] {
    auto* made = new std::string(make_scratch_dir());
    std::atexit(remove_scratch_dir);
    return made;
  }();
  return *dir;
}

two_files split_input(uint8_t const* data, size_t size) {
  if (size < 4) return two_files{data, 0, data, 0};
  size_t n = static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8 |
             static_cast<size_t>(data[2]) << 16 | static_cast<size_t>(data[3]) << 24;
  size_t const rest = size - 4;
  // Clamping lets any length prefix through: a prefix of 9 before 5 bytes gives a first part of 5
  // and an empty second.
  if (n > rest) n = rest;
  return two_files{data + 4, n, data + 4 + n, rest - n};
}

std::string join_files(std::string const& first, std::string const& second) {
  std::string out;
  size_t const n = first.size();
  // Lowest byte first, as split_input reads it: size 258 becomes 2, 1, 0, 0.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
  return out + first + second;
}

void write_file(std::string const& path, uint8_t const* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot write " + path);
  if (size) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

bool write_bgzf(std::string const& path, uint8_t const* data, size_t size) {
  BGZF* file = bgzf_open(path.c_str(), "w1");
  if (!file) return false;
  bool ok = size == 0 || bgzf_write(file, data, size) == static_cast<ssize_t>(size);
  // Closing comes first in the condition so that it also happens after a failed write.
  return bgzf_close(file) == 0 && ok;
}

}  // namespace fuzz
