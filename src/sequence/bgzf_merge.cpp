/*
 * Joins compressed parts into one file by copying their blocks unchanged, and can build a tabix
 * index for the result without reading the text. merge_bgzf_parts() writes the header, then takes
 * the parts in order: read_entries() loads a part's recorded lines, copy_blocks() copies its bytes
 * and returns where its blocks went, and index_builder moves the line offsets through that map.
 * checked_output counts the bytes written, and that count feeds the block map, the index offsets
 * and the final size check. The index is saved last, after the output is closed and its size
 * confirmed.
 */
#include "sequence/bgzf_merge.h"

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

#include "sequence/byte_checksum.h"
#include "sequence/io_messages.h"

namespace {

// The empty block that ends every complete BGZF file.
unsigned char const k_eof_block[28] = {0x1f, 0x8b, 0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff,
                                       0x06, 0x00, 0x42, 0x43, 0x02, 0x00, 0x1b, 0x00, 0x03, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr std::size_t k_header_size = 18;

// UINT64_MAX stands for a failed stat(), so that a missing file is not mistaken for an empty one.
std::uint64_t file_size(std::string const& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(info.st_size);
}

// The file written, its writes checked.
class checked_output {
 public:
  checked_output(std::string const& path, std::string name_) : name(std::move(name_)) {
    errno = 0;
    file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) fail(errno);
  }
  // Closes without a check, for when an exception leaves the merge; the output then stays
  // incomplete on disk, as nothing here removes it.
  ~checked_output() {
    if (file != nullptr) std::fclose(file);
  }
  checked_output(checked_output const&) = delete;
  checked_output& operator=(checked_output const&) = delete;

  void write(void const* data, std::size_t size) {
    errno = 0;
    if (std::fwrite(data, 1, size, file) != size) fail(errno);
    written += size;
  }
  // The pointer is cleared before fclose(), so the destructor cannot close the file a second time
  // if fail() throws. Buffered bytes may reach the disk at this point, so a full disk can show up
  // here.
  void close() {
    std::FILE* closing = file;
    file = nullptr;
    errno = 0;
    if (std::fclose(closing) != 0) fail(errno);
  }
  [[noreturn]] void fail(int error) const {
    throw std::runtime_error("cannot write '" + name + "': " +
                             (error != 0 ? errno_text(error) : std::string("the write failed")));
  }

  std::uint64_t written = 0;

 private:
  std::FILE* file = nullptr;
  std::string name;
};

[[noreturn]] void index_failure(std::string const& name, std::string const& reason) {
  throw std::runtime_error("cannot index '" + name + "': " + reason);
}

// One line of the text. `offset` is a BGZF virtual offset within the part: the block's start in
// the upper 48 bits, the position in its uncompressed text in the lower 16.
struct index_entry {
  std::string sequence;
  long long start;
  long long end;
  std::uint64_t offset;
};

// A writing session of a part: its bytes [from, to) and their CRC-32.
struct session_record {
  std::uint64_t from;
  std::uint64_t to;
  std::uint32_t crc;
};

// What an entries file holds; `valid` is false when it cannot be read or a
// line is damaged.
struct part_entries {
  bool valid = true;
  bool unsorted = false;
  std::vector<index_entry> entries;
  std::vector<session_record> sessions;
};

// Reads tab-separated lines: sequence, start, end and offset for an entry, or an empty first field
// followed by from, to and CRC for a session. An entry with offset 6553607 points into the block
// at byte 100, text position 7, as 6553607 = 100 * 65536 + 7. A damaged line clears `valid`, but
// reading goes on.
part_entries read_entries(std::string const& path) {
  part_entries out;
  std::ifstream in(path);
  if (!in) {
    out.valid = false;
    return out;
  }
  std::string line;
  while (std::getline(in, line)) {
    // Tested first, since this marker has a single tab and would otherwise count as a damaged
    // line.
    if (line == "\tunsorted") {
      out.unsorted = true;
      continue;
    }
    std::size_t const a = line.find('\t');
    // A missing tab carries npos through the later searches, so testing the third one is enough.
    std::size_t const b = a == std::string::npos ? a : line.find('\t', a + 1);
    std::size_t const c = b == std::string::npos ? b : line.find('\t', b + 1);
    if (c == std::string::npos) {
      out.valid = false;
      continue;
    }
    if (a == 0) {
      out.sessions.push_back(
          {std::strtoull(line.c_str() + a + 1, nullptr, 10),
           std::strtoull(line.c_str() + b + 1, nullptr, 10),
           static_cast<std::uint32_t>(std::strtoul(line.c_str() + c + 1, nullptr, 10))});
    } else {
      out.entries.push_back({line.substr(0, a), std::atoll(line.c_str() + a + 1),
                             std::atoll(line.c_str() + b + 1),
                             std::strtoull(line.c_str() + c + 1, nullptr, 10)});
    }
  }
  return out;
}

// Whether the sessions cover the part's `size` bytes, one after another.
bool sessions_cover(part_entries const& e, std::uint64_t size) {
  // Each session must begin where the previous one ended: [0, 500) and [500, 1200) cover a part of
  // 1200 bytes, but a second session from 480 fails. Having no sessions fails too, even for an
  // empty part.
  std::uint64_t at = 0;
  for (session_record const& s : e.sessions) {
    if (s.from != at || s.to < s.from) return false;
    at = s.to;
  }
  return !e.sessions.empty() && at == size;
}

// Where each block of a part begins in the merged file, by its offset in
// the part (dropped end blocks map to the block after them).
using block_map = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Copies the blocks of `part` to `out`, dropping its end blocks, and
// returns its block map (the part's size last). With `sessions`, the bytes
// of each must have the CRC-32 its writer recorded.
block_map copy_blocks(std::string const& part, checked_output& out, std::string const& name,
                      std::vector<session_record> const* sessions) {
  // Closed however the copy ends, a failed write to `out` included.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> const file(std::fopen(part.c_str(), "rb"),
                                                             &std::fclose);
  std::FILE* const in = file.get();
  if (in == nullptr)
    throw std::runtime_error("cannot write '" + name + "': cannot read '" + part +
                             "': " + errno_text(errno));
  block_map map;
  std::vector<unsigned char> block(65536);
  std::uint64_t at = 0;
  std::size_t session = 0;
  std::uint32_t crc = 0;
  auto damaged = [&](char const* why) { index_failure(name, "its part '" + part + "' " + why); };
  for (;;) {
    std::size_t const got = std::fread(block.data(), 1, k_header_size, in);
    if (got == 0) break;
    if (got != k_header_size || block[0] != 0x1f || block[1] != 0x8b || block[2] != 8 ||
        (block[3] & 4) == 0 || block[10] != 6 || block[11] != 0 || block[12] != 'B' ||
        block[13] != 'C')
      damaged("is not BGZF");
    // The stored value is the block's size minus one: the end block holds 0x1b, 0x00, that is 27,
    // for its 28 bytes. The largest value gives 65536, exactly the buffer.
    std::size_t const size = static_cast<std::size_t>(block[16] | (block[17] << 8)) + 1;
    // Also keeps the subtraction of the header size below from wrapping around.
    if (size < 28) damaged("is not BGZF");
    if (std::fread(block.data() + k_header_size, 1, size - k_header_size, in) !=
        size - k_header_size)
      damaged("ends inside a block");
    // Recorded before the write, so a dropped block maps to the place where the next kept block
    // goes.
    map.emplace_back(at, out.written);
    if (size != sizeof k_eof_block || std::memcmp(block.data(), k_eof_block, size) != 0)
      out.write(block.data(), size);
    at += size;
    // The CRC takes in dropped end blocks too, because the writer's checksum covered them. A block
    // may not straddle the end of a session; at the end itself the CRC is compared and starts
    // again from 0.
    if (sessions != nullptr) {
      crc = crc32_of(crc, block.data(), size);
      if (session == sessions->size() || at > (*sessions)[session].to)
        damaged("does not hold what was written");
      if (at == (*sessions)[session].to) {
        if (crc != (*sessions)[session].crc) damaged("does not hold what was written");
        crc = 0;
        ++session;
      }
    }
  }
  if (std::ferror(in) != 0) damaged("cannot be read");
  map.emplace_back(at, out.written);
  return map;
}

// The entries of one part, shifted into the merged file and pushed.
class index_builder {
 public:
  index_builder(std::uint64_t offset0, std::string name_) : name(std::move(name_)) {
    // A smallest bin of 2^14 bases and 5 levels are the fixed tabix scheme; `offset0` is where the
    // first line begins, after the header block.
    index = hts_idx_init(0, HTS_FMT_TBI, offset0, 14, 5);
    if (index == nullptr) index_failure(name, "out of memory");
  }
  ~index_builder() {
    if (index != nullptr) hts_idx_destroy(index);
  }
  index_builder(index_builder const&) = delete;
  index_builder& operator=(index_builder const&) = delete;

  void push_part(part_entries const& part, block_map const& map, std::string const& path) {
    for (index_entry const& e : part.entries)
      push(e.sequence, e.start, e.end, shifted(e.offset, map, path));
  }

  void finish(std::uint64_t final_offset, tabix_layout const& layout, std::string const& path) {
    if (hts_idx_finish(index, final_offset) != 0) index_failure(name, "out of memory");
    // The tabix meta: preset, columns, meta character, lines to skip, then
    // the sequence names, each ended by a NUL.
    std::string names_text;
    for (std::string const& s : names) names_text.append(s).push_back('\0');
    std::int32_t const fields[7] = {layout.zero_based ? 0x10000 : 0,
                                    layout.seq_column,
                                    layout.start_column,
                                    layout.end_column,
                                    static_cast<std::int32_t>(layout.meta),
                                    0,
                                    static_cast<std::int32_t>(names_text.size())};
    std::vector<std::uint8_t> meta(sizeof fields + names_text.size());
    // Written byte by byte, lowest first, so the result is little-endian on any machine: 0x10000
    // becomes 0, 0, 1, 0.
    for (int i = 0; i < 7; ++i)
      for (int k = 0; k < 4; ++k)
        meta[static_cast<std::size_t>(4 * i + k)] =
            static_cast<std::uint8_t>((static_cast<std::uint32_t>(fields[i]) >> (8 * k)) & 0xff);
    std::memcpy(meta.data() + sizeof fields, names_text.data(), names_text.size());
    if (hts_idx_set_meta(index, static_cast<std::uint32_t>(meta.size()), meta.data(), 1) != 0)
      index_failure(name, "out of memory");
    errno = 0;
    if (hts_idx_save_as(index, path.c_str(), path.c_str(), HTS_FMT_TBI) != 0)
      throw std::runtime_error("cannot write '" + name + ".tbi': " +
                               (errno != 0 ? errno_text(errno) : std::string("the write failed")));
  }

 private:
  // Swaps the block's start and keeps the position inside it: if the part's block at 100 begins at
  // 5000 in the merged file, (100 << 16) | 7 becomes (5000 << 16) | 7. The start must match a
  // block exactly, and the search relies on the map being in ascending order.
  std::uint64_t shifted(std::uint64_t offset, block_map const& map, std::string const& path) {
    std::uint64_t const block = offset >> 16;
    auto it = std::lower_bound(map.begin(), map.end(), std::make_pair(block, std::uint64_t{0}));
    if (it == map.end() || it->first != block)
      index_failure(name, "its entries '" + path + "' do not match their part");
    return (it->second << 16) | (offset & 0xffff);
  }

  // Sequences are numbered in order of first appearance across the parts, which is the order
  // finish() lists their names in. One that comes back after another sequence gets its old number,
  // which htslib refuses as not continuous.
  void push(std::string const& sequence, long long start, long long end, std::uint64_t offset) {
    auto found = ids.find(sequence);
    int tid;
    if (found == ids.end()) {
      tid = static_cast<int>(names.size());
      ids.emplace(sequence, tid);
      names.push_back(sequence);
    } else {
      tid = found->second;
    }
    if (hts_idx_push(index, tid, start, end, offset, 1) != 0)
      index_failure(name, "the lines are not sorted by sequence and start");
  }

  hts_idx_t* index = nullptr;
  std::string name;
  std::map<std::string, int> ids;
  std::vector<std::string> names;
};

}  // namespace

bool tabix_entries_usable(std::string const& path, std::string const& part) {
  part_entries const e = read_entries(path);
  std::uint64_t const size = file_size(part);
  return e.valid && !e.unsorted && size != UINT64_MAX && sessions_cover(e, size);
}

std::uint64_t merge_bgzf_parts(bgzf_merge_input const& input, std::string const& dest,
                               std::string const& name) {
  silence_htslib_log();
  bool const indexed = !input.entries.empty();
  if (indexed && input.entries.size() != input.parts.size())
    throw std::invalid_argument("one entries file per part is needed");
  checked_output out(dest, name);
  if (!input.header.empty()) {
    // This is the amount of text htslib itself puts in a block; the header must fit in a single
    // one.
    if (input.header.size() > 65280) throw std::invalid_argument("the header is too long");
    std::vector<unsigned char> block(65536);
    std::size_t length = block.size();
    if (bgzf_compress(block.data(), &length, input.header.data(), input.header.size(), -1) != 0)
      throw std::runtime_error("cannot write '" + name + "': the header cannot be compressed");
    out.write(block.data(), length);
  }
  std::unique_ptr<index_builder> index;
  if (indexed) index = std::make_unique<index_builder>(out.written << 16, name);
  std::uint64_t expected = out.written;
  for (std::size_t i = 0; i < input.parts.size(); ++i) {
    std::uint64_t const before = out.written;
    part_entries entries;
    if (indexed) {
      entries = read_entries(input.entries[i]);
      if (!entries.valid || entries.unsorted || !sessions_cover(entries, file_size(input.parts[i])))
        index_failure(name, "the entries '" + input.entries[i] + "' do not match their part");
    }
    block_map const map =
        copy_blocks(input.parts[i], out, name, indexed ? &entries.sessions : nullptr);
    // What was read minus what was written is the size of the dropped end blocks: a part of 1000
    // bytes with one end block gives 1000 - 972 = 28. `expected` then grows by the size on disk
    // less that, so a part not read to its current end makes the final check fail.
    std::uint64_t const dropped = map.back().first - (out.written - before);
    expected += file_size(input.parts[i]) - dropped;
    if (indexed) index->push_part(entries, map, input.entries[i]);
  }
  std::uint64_t const data_end = out.written;
  out.write(k_eof_block, sizeof k_eof_block);
  out.close();
  // A write that ran out of room may not be reported: the size tells.
  std::uint64_t const size = file_size(dest);
  if (size != expected + sizeof k_eof_block || size != out.written)
    throw std::runtime_error(
        "cannot write '" + name + "': '" + dest + "' holds " + std::to_string(size) + " of the " +
        std::to_string(expected + sizeof k_eof_block) + " bytes of its parts (is the disk full?)");
  // The virtual offset of the end block marks the end of the indexed data; saving waits until the
  // data file has been checked.
  if (indexed) index->finish(data_end << 16, input.layout, input.index_path);
  return size;
}
