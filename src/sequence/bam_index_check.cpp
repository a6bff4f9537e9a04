/*
 * Locates the index of a BAM file, loads its bytes and walks its structure before the path is
 * handed on. checked_bam_index drives this: the file is read directly, or through BGZF when the
 * direct read does not yield plain bytes, and the buffer then goes to check_bam_index. There one
 * cursor moves through header, bins and linear indexes in file order, so each step must consume
 * exactly its own part for the next to start in the right place. Structural checks return a
 * phrase, empty for no problem, which the driver turns into an exception.
 */
#include "sequence/bam_index_check.h"

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "sequence/io_messages.h"

namespace {

// An index that exists but cannot be read is still the one htslib would
// take: opening it then says why it fails.
bool readable_file(std::string const& path) {
  // stat follows symbolic links, so a link to a regular file counts as one.
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// `path` with the extension of its last component replaced by `extension`,
// or "" when the last component has none.
std::string replace_extension(std::string const& path, char const* extension) {
  std::string::size_type const dot = path.rfind('.');
  std::string::size_type const slash = path.rfind('/');
  // A dot before the last slash belongs to a directory name: "runs.1/sample" gives "", while
  // "runs.1/a.bam" with ".bai" gives "runs.1/a.bai".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(0, dot) + extension;
}

// Little-endian reader over the index bytes that never reads past the end.
class cursor {
 public:
  // Keeps a pointer into the vector, not a copy, so the vector must outlive the cursor and not be
  // resized meanwhile.
  explicit cursor(std::vector<uint8_t> const& bytes) : data(bytes.data()), left(bytes.size()) {}

  uint64_t remaining() const { return left; }
  bool skip(uint64_t n) {
    // A refused skip leaves the position unchanged.
    if (n > left) return false;
    data += n;
    left -= n;
    return true;
  }
  bool u32(uint32_t& value) {
    if (left < 4) return false;
    value = 0;
    // Goes from the highest byte down, which makes the result independent of the host's byte
    // order: bytes 01 02 00 00 give 513.
    for (int i = 3; i >= 0; --i) value = (value << 8) | data[i];
    skip(4);
    return true;
  }
  bool i32(int32_t& value) {
    uint32_t raw;
    if (!u32(raw)) return false;
    // Copies the bit pattern, so FF FF FF FF becomes -1 and the callers' tests for negative counts
    // can catch it.
    std::memcpy(&value, &raw, sizeof value);
    return true;
  }
  bool u64(uint64_t& value) {
    uint32_t low, high;
    // With four to seven bytes left the low half is consumed before this fails, so a caller must
    // give up or check the size beforehand.
    if (!u32(low) || !u32(high)) return false;
    value = (static_cast<uint64_t>(high) << 32) | low;
    return true;
  }

 private:
  uint8_t const* data;
  uint64_t left;
};

std::string const k_truncated = "ends too early";

// A virtual file offset points to a compressed block start (high 48 bits)
// that must lie inside the BAM file.
bool offset_inside(uint64_t virtual_offset, uint64_t bam_size) {
  // The low 16 bits, dropped here, are a position within the uncompressed block. An offset equal
  // to the file size is accepted.
  return (virtual_offset >> 16) <= bam_size;
}

// The bins of one reference: `pseudo_bin` holds statistics instead of
// chunks; CSI bins carry a leading offset each.
std::string check_bins(cursor& in, uint32_t pseudo_bin, bool csi, uint64_t bam_size) {
  int32_t n_bin;
  if (!in.i32(n_bin)) return k_truncated;
  if (n_bin < 0) return "negative bin count";
  // A bin takes at least its number and chunk count, 8 bytes, plus 8 for the CSI offset. With 100
  // bytes left, at most 12 BAI or 6 CSI bins are accepted.
  uint64_t const smallest_bin = csi ? 16 : 8;
  if (static_cast<uint64_t>(n_bin) > in.remaining() / smallest_bin)
    return "bin count larger than the file";
  for (int32_t b = 0; b < n_bin; ++b) {
    uint32_t bin;
    int32_t n_chunk;
    uint64_t first_offset = 0;
    if (!in.u32(bin)) return k_truncated;
    if (csi && !in.u64(first_offset)) return k_truncated;
    if (!in.i32(n_chunk)) return k_truncated;
    if (bin > pseudo_bin) return "bin number out of range";
    if (n_chunk < 0) return "negative chunk count";
    // A chunk is two 8-byte offsets. Once this holds, the reads in the chunk loop cannot run
    // short, which is why their results are ignored.
    if (static_cast<uint64_t>(n_chunk) > in.remaining() / 16)
      return "chunk count larger than the file";
    if (bin == pseudo_bin) {
      // Two chunks of 16 bytes make the 32 skipped next. They are statistics, so testing them as
      // offsets would reject good indexes.
      if (n_chunk != 2) return "malformed statistics bin";
      in.skip(32);
      continue;
    }
    if (csi && !offset_inside(first_offset, bam_size)) return "offset past the end of the BAM file";
    for (int32_t c = 0; c < n_chunk; ++c) {
      uint64_t begin = 0, end = 0;
      in.u64(begin);
      in.u64(end);
      if (begin > end) return "chunk ends before it begins";
      if (!offset_inside(end, bam_size)) return "offset past the end of the BAM file";
    }
  }
  return "";
}

std::string check_linear_index(cursor& in, uint64_t bam_size) {
  int32_t n_intv;
  if (!in.i32(n_intv)) return k_truncated;
  if (n_intv < 0) return "negative interval count";
  // Guarantees 8 bytes per interval, so the reads below need no check of their own.
  if (static_cast<uint64_t>(n_intv) > in.remaining() / 8)
    return "interval count larger than the file";
  for (int32_t i = 0; i < n_intv; ++i) {
    uint64_t offset = 0;
    in.u64(offset);
    if (!offset_inside(offset, bam_size)) return "offset past the end of the BAM file";
  }
  return "";
}

std::string check_reference_count(cursor& in, int32_t n_references) {
  int32_t n_ref;
  if (!in.i32(n_ref)) return k_truncated;
  // Equality is required both ways, which lets check_bam_index loop over the header's count.
  if (n_ref != n_references)
    return "it lists " + std::to_string(n_ref) + " reference sequences, the BAM header " +
           std::to_string(n_references);
  return "";
}

// Reads the whole file into `bytes` unless it starts as a gzip stream does.
// `open_error` is the errno of a failed open, otherwise 0.
bool read_plain(std::string const& path, std::vector<uint8_t>& bytes, int& open_error) {
  errno = 0;
  FILE* file = std::fopen(path.c_str(), "rb");
  open_error = file ? 0 : errno;
  if (!file) return false;
  struct stat info;
  bool plain = fstat(fileno(file), &info) == 0;
  if (plain) {
    bytes.resize(static_cast<size_t>(info.st_size));
    // A short read also returns false with open_error 0, so the caller tries BGZF next. An empty
    // file counts as plain and is later refused as too short.
    plain = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
            !(bytes.size() >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b);
  }
  std::fclose(file);
  // The caller appends decompressed data to this vector, so it must be empty after a failure.
  if (!plain) bytes.clear();
  return plain;
}

}  // namespace

void throw_unopened_index(std::string const& index_path, int error) {
  if (error == 0 || error == ENOENT)
    throw std::runtime_error("BAM indexing file is not available.\n");
  throw std::runtime_error("BAM indexing file cannot be opened: " + index_path + " (" +
                           errno_text(error) + ").\n");
}

std::string find_bam_index(std::string const& bam_path) {
  std::string::size_type const delimiter = bam_path.find(HTS_IDX_DELIM);
  if (delimiter != std::string::npos) {
    std::string const named = bam_path.substr(delimiter + std::strlen(HTS_IDX_DELIM));
    // An index named explicitly is the sole candidate; if it is missing there is no fallback to
    // the usual names.
    return readable_file(named) ? named : "";
  }
  for (char const* extension : {".csi", ".bai"}) {
    std::string appended = bam_path + extension;
    if (readable_file(appended)) return appended;
    std::string replaced = replace_extension(bam_path, extension);
    if (!replaced.empty() && readable_file(replaced)) return replaced;
  }
  return "";
}

std::string check_bam_index(std::vector<uint8_t> const& index, int32_t n_references,
                            uint64_t bam_size) {
  cursor in(index);
  // Must come before the comparisons below, which read four bytes.
  if (index.size() < 4) return "too short";
  bool const csi = std::memcmp(index.data(), "CSI\1", 4) == 0;
  if (!csi && std::memcmp(index.data(), "BAI\1", 4) != 0) return "not a BAI or CSI index";
  in.skip(4);

  // BAI: 14-bit smallest bins, 5 levels. CSI states its own.
  int32_t min_shift = 14, depth = 5;
  if (csi) {
    int32_t l_aux;
    if (!in.i32(min_shift) || !in.i32(depth) || !in.i32(l_aux)) return k_truncated;
    // Capping depth at 20 keeps the shift for pseudo_bin at 3 * 21 = 63 or less, within a 64-bit
    // value.
    if (min_shift < 0 || depth < 0 || depth > 20 || min_shift + 3 * depth > 64)
      return "bin scheme out of range";
    if (l_aux < 0 || !in.skip(static_cast<uint64_t>(l_aux))) return "malformed auxiliary data";
  }
  // Levels hold 1, 8, 64, ... bins, in total (8^(depth + 1) - 1) / 7. Depth 5 gives 262143 / 7 =
  // 37449, and one more makes the statistics bin 37450.
  uint32_t const pseudo_bin =
      static_cast<uint32_t>(((uint64_t{1} << (3 * (depth + 1))) - 1) / 7 + 1);

  std::string problem = check_reference_count(in, n_references);
  // Stops at the first problem, since the cursor may then stand in the middle of an item. Bytes
  // after the last reference are not examined.
  for (int32_t r = 0; problem.empty() && r < n_references; ++r) {
    problem = check_bins(in, pseudo_bin, csi, bam_size);
    if (problem.empty() && !csi) problem = check_linear_index(in, bam_size);
  }
  return problem;
}

std::string checked_bam_index(std::string const& bam_path, int32_t n_references) {
  std::string index_path = find_bam_index(bam_path);
  if (index_path.empty()) throw std::runtime_error("BAM indexing file is not available.\n");

  // A BAI is normally stored plain and read in one go; a CSI (and any
  // compressed index) goes through BGZF, as htslib reads it.
  std::vector<uint8_t> bytes;
  // Stays 0 for a plain file, so a negative value below means that the BGZF read failed.
  ssize_t n = 0;
  int open_error = 0;
  if (!read_plain(index_path, bytes, open_error)) {
    if (open_error != 0) throw_unopened_index(index_path, open_error);
    errno = 0;
    BGZF* file = bgzf_open(index_path.c_str(), "r");
    if (!file) throw_unopened_index(index_path, errno);
    std::vector<uint8_t> block(65536);
    while ((n = bgzf_read(file, block.data(), block.size())) > 0)
      bytes.insert(bytes.end(), block.begin(), block.begin() + n);
    bgzf_close(file);
  }

  std::string problem = n < 0 ? "unreadable compressed data" : "";
  if (problem.empty()) {
    std::string::size_type const delimiter = bam_path.find(HTS_IDX_DELIM);
    // Without a delimiter, find gives npos and substr keeps the whole name. The size must come
    // from the BAM file itself, as offsets are checked against it.
    std::string const data_path = bam_path.substr(0, delimiter);
    struct stat info;
    if (stat(data_path.c_str(), &info) != 0) throw std::runtime_error("Fail to open BAM file.\n");
    problem = check_bam_index(bytes, n_references, static_cast<uint64_t>(info.st_size));
  }
  if (!problem.empty())
    throw std::runtime_error("BAM indexing file is corrupt: " + index_path + " (" + problem +
                             ").\n");
  return index_path;
}
