/*
 * Vets the index files that htslib relies on to find bases in a FASTA file, and creates them when
 * asked. The text index is cut into lines, each parsed into numbers and tested against the size of
 * the FASTA data. For a compressed file that size comes from walking the block index and
 * decompressing the tail, and -1 for an unknown size switches the end-of-file test off. Building
 * writes under a reserved name first and renames last; the counter behind those names is the only
 * state shared between threads.
 */
#include "sequence/fasta_index_check.h"

#include <fcntl.h>
#include <htslib/bgzf.h>
#include <htslib/faidx.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Newline is left out because check_fasta_index has already cut the text there.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// One decimal integer after optional blanks, like scanf's "%lld". False when
// there is none or it does not fit 64 bits.
bool parse_integer(std::string const& line, std::string::size_type& at, long long& value) {
  while (at < line.size() && is_space(line[at])) ++at;
  bool negative = false;
  // A minus sign is accepted so that check_line can report a negative value rather than a missing
  // number.
  if (at < line.size() && (line[at] == '-' || line[at] == '+')) negative = line[at++] == '-';
  if (at >= line.size() || !std::isdigit(static_cast<unsigned char>(line[at]))) return false;
  unsigned long long magnitude = 0;
  for (; at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])); ++at) {
    unsigned const digit = static_cast<unsigned>(line[at] - '0');
    // Tested before multiplying so that nothing wraps: after 922337203685477580 a digit 7 still
    // fits, while an 8 lowers the bound to 922337203685477579 and is refused.
    if (magnitude > (static_cast<unsigned long long>(LLONG_MAX) - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  return true;
}

std::string check_line(std::string const& line, int64_t fasta_size) {
  std::string::size_type at = line.find('\t');
  // An empty line fails here too, since it holds no tab.
  if (at == std::string::npos || at == 0) return "no sequence name followed by a tab";
  ++at;
  long long field[4];
  for (long long& value : field)
    if (!parse_integer(line, at, value)) return "fewer than four numbers";
  long long const length = field[0], offset = field[1], width = field[2], line_bytes = field[3];
  if (length < 0 || offset < 0 || width < 0 || line_bytes < 0) return "negative value";
  if (width > INT_MAX || line_bytes > INT_MAX) return "line width out of range";
  // Must come before the width test, so an empty sequence may have width 0, and before length - 1
  // is taken below.
  if (length == 0) return "";
  if (width == 0) return "line width 0";
  if (line_bytes < width) return "line length shorter than the line width";
  // Bytes from the first base to the last one, line ends included, compared
  // without overflow: the full lines before the last base, then the rest.
  if (fasta_size < 0) return "";
  unsigned long long const size = static_cast<unsigned long long>(fasta_size);
  unsigned long long const lines = static_cast<unsigned long long>(length - 1) / width;
  unsigned long long const rest = static_cast<unsigned long long>(length - 1) % width + 1;
  unsigned long long const start = static_cast<unsigned long long>(offset);
  // The order matters: the first test keeps size - start from wrapping, and the second keeps lines
  // * line_bytes within it for the third.
  if (start > size || lines > (size - start) / line_bytes ||
      rest > size - start - lines * line_bytes)
    return "sequence runs past the end of the FASTA file";
  return "";
}

// Separates threads of one process; the process id in the name separates processes.
std::atomic<unsigned> temporary_count{0};

// A fresh name beside `path`, reserved by creating the file exclusively (with
// the permissions an ordinary new file gets).
std::string reserve_temporary(std::string const& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = path + ".tmp" + std::to_string(getpid()) + "." +
                       std::to_string(temporary_count.fetch_add(1));
    int const fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
    if (fd >= 0) {
      close(fd);
      return name;
    }
    // Only a name already taken is worth another number; other errors end the loop.
    if (errno != EEXIST) break;
  }
  return "";
}

bool exists(std::string const& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

uint64_t little_endian_64(unsigned char const* p) {
  uint64_t value = 0;
  // Starts at the highest byte, so p[0] ends up lowest: bytes 01 02 followed by zeros give 513.
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

int64_t bgzf_uncompressed_size(std::string const& fasta_path, std::string const& gzi_path,
                               std::string& problem) {
  problem.clear();
  struct stat fasta_info, gzi_info;
  // `problem` stays empty here, which lets load_index tell an absent block index from a corrupt
  // one.
  if (stat(gzi_path.c_str(), &gzi_info) != 0 || stat(fasta_path.c_str(), &fasta_info) != 0)
    return -1;
  if (!S_ISREG(gzi_info.st_mode)) {
    problem = "not a regular file";
    return -1;
  }
  std::ifstream in(gzi_path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  uint64_t const entries = bytes.size() >= 8 ? little_endian_64(bytes.data()) : 0;
  // An 8-byte count, then 16 bytes per entry, so two entries take 40 bytes. The division bounds
  // `entries` before it is multiplied.
  if (bytes.size() < 8 || entries > (bytes.size() - 8) / 16 || bytes.size() != 8 + entries * 16) {
    problem = "block count does not match its size";
    return -1;
  }
  // BGZF blocks hold at most 64 KiB, compressed and decompressed.
  uint64_t const block_limit = 65536;
  uint64_t const file_size = static_cast<uint64_t>(fasta_info.st_size);
  // The first block has no entry, so the first entry is compared with offset 0 in both files.
  uint64_t compressed = 0, decompressed = 0;
  for (uint64_t e = 0; e < entries; ++e) {
    uint64_t const c = little_endian_64(&bytes[8 + 16 * e]);
    uint64_t const u = little_endian_64(&bytes[16 + 16 * e]);
    // Compressed offsets must rise strictly, while decompressed ones may repeat, as an empty block
    // adds nothing. Both order tests run before the subtractions, which therefore cannot wrap.
    if (c <= compressed || u < decompressed || c - compressed > block_limit ||
        u - decompressed > block_limit || c >= file_size) {
      problem = "block " + std::to_string(e + 1) + " out of order or out of range";
      return -1;
    }
    compressed = c;
    decompressed = u;
  }
  // The last block's length: decompress from its start to the end.
  BGZF* file = bgzf_open(fasta_path.c_str(), "r");
  if (!file) return -1;
  int64_t total = -1;
  // Compression type 2 is BGZF. A virtual offset holds the block's file offset above its low 16
  // bits, so the shift points at the block's first byte.
  if (bgzf_compression(file) == 2 &&
      bgzf_seek(file, static_cast<int64_t>(compressed << 16), SEEK_SET) == 0) {
    std::vector<char> block(block_limit);
    ssize_t n;
    uint64_t tail = 0;
    while ((n = bgzf_read(file, block.data(), block.size())) > 0) tail += static_cast<uint64_t>(n);
    // Zero means a clean end of file; a negative count is a read error and leaves the total at -1.
    if (n == 0) total = static_cast<int64_t>(decompressed + tail);
  }
  bgzf_close(file);
  if (total < 0) problem = "does not match the compressed FASTA file";
  return total;
}

std::string check_fasta_index(std::string const& index, int64_t fasta_size) {
  std::string::size_type begin = 0;
  for (long number = 1; begin < index.size(); ++number) {
    std::string::size_type end = index.find('\n', begin);
    // The last line may lack its newline. When it has one, `begin` reaches the text's size and no
    // empty extra line is checked.
    if (end == std::string::npos) end = index.size();
    std::string const problem = check_line(index.substr(begin, end - begin), fasta_size);
    if (!problem.empty()) return "line " + std::to_string(number) + ": " + problem;
    begin = end + 1;
  }
  return "";
}

bool build_fasta_index(std::string const& fasta_path) {
  std::string const fai = fasta_path + ".fai";
  std::string const gzi = fasta_path + ".gzi";
  std::string const fai_tmp = reserve_temporary(fai);
  if (fai_tmp.empty()) return false;
  // Derived from the reserved name, so it is as distinct as that one.
  std::string const gzi_tmp = fai_tmp + ".gzi";
  bool built = fai_build3(fasta_path.c_str(), fai_tmp.c_str(), gzi_tmp.c_str()) == 0;
  // The .gzi first: a reader takes the .fai as the sign that both are there.
  if (built && exists(gzi_tmp)) built = std::rename(gzi_tmp.c_str(), gzi.c_str()) == 0;
  if (built) built = std::rename(fai_tmp.c_str(), fai.c_str()) == 0;
  if (!built) {
    // The reserved file exists even when htslib failed, so it has to be removed here.
    std::remove(fai_tmp.c_str());
    std::remove(gzi_tmp.c_str());
  }
  return built;
}
