/*
 * Turns the lines of a BGZF text file into grouped index entries while the file is being written.
 * add() takes a line's interval from tabix_interval(), moves its offset by the session's base and
 * merges it into the one open group, which flush_group() writes when the sequence or the block
 * changes. close() writes the last group and then the session's closing line, so it must follow
 * the last add(). An unusable or out-of-order line only sets a flag, which close() reads to choose
 * that closing line.
 */
#include "sequence/tabix_entries.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "sequence/io_messages.h"

namespace {

// The number at the start of [from, to), or false when there is none.
bool parse_number(char const* from, char const* to, std::int64_t& value) {
  if (from == to) return false;
  bool negative = false;
  if (*from == '-' || *from == '+') {
    negative = *from == '-';
    ++from;
  }
  if (from == to || *from < '0' || *from > '9') return false;
  std::int64_t v = 0;
  for (; from != to && *from >= '0' && *from <= '9'; ++from) v = v * 10 + (*from - '0');
  value = negative ? -v : v;
  return true;
}

}  // namespace

bool tabix_interval(tabix_layout const& layout, char const* line, std::size_t length,
                    std::string& sequence, std::int64_t& start, std::int64_t& end) {
  char const* const stop = line + length;
  bool have_seq = false;
  bool have_start = false;
  bool have_end = false;
  std::int64_t end_value = 0;
  int column = 1;
  // `from` may equal `stop`, so an empty last column still counts as a column; the break below
  // then ends the loop.
  for (char const* from = line; from <= stop; ++column) {
    char const* to = from;
    while (to != stop && *to != '\t') ++to;
    if (column == layout.seq_column) {
      sequence.assign(from, to);
      have_seq = true;
    }
    if (column == layout.start_column) {
      if (!parse_number(from, to, start)) return false;
      have_start = true;
    }
    if (column == layout.end_column && layout.end_column != layout.start_column)
      have_end = parse_number(from, to, end_value);
    if (to == stop) break;
    from = to + 1;
  }
  if (!have_seq || !have_start) return false;
  if (!layout.zero_based) --start;
  // Without a usable end the line covers one base: a 1-based start of 5 gives [4, 5).
  end = have_end ? end_value : start + 1;
  // Keeps the interval non-empty and at or above 0: a 1-based start of 0 without an end gives -1
  // and 0, then [0, 1).
  if (start < 0) start = 0;
  if (end <= start) end = start + 1;
  return true;
}

tabix_entry_recorder::tabix_entry_recorder(std::string const& path, std::string name_,
                                           tabix_layout layout_, std::uint64_t base_)
    : name(std::move(name_)), layout(layout_), base(base_) {
  errno = 0;
  file = std::fopen(path.c_str(), "a");
  if (file == nullptr) fail(errno);
}

tabix_entry_recorder::~tabix_entry_recorder() {
  if (file != nullptr) std::fclose(file);
}

void tabix_entry_recorder::fail(int error) const {
  std::string reason = error != 0 ? errno_text(error) : std::string("the write failed");
  throw std::runtime_error("cannot write '" + name + "': " + reason);
}

void tabix_entry_recorder::add(char const* line, std::size_t length, std::uint64_t end_offset) {
  std::int64_t start = 0;
  std::int64_t end = 0;
  if (length == 0 || line[0] == layout.meta) return;
  if (!tabix_interval(layout, line, length, sequence, start, end)) {
    unsorted = true;
    return;
  }
  if (sequence == last_sequence && start < last_start) unsorted = true;
  last_sequence = sequence;
  last_start = start;
  // Only the block address above the low 16 bits is shifted: base 1000 and end_offset (50 << 16) |
  // 7 give (1050 << 16) | 7.
  std::uint64_t const offset = ((base + (end_offset >> 16)) << 16) | (end_offset & 0xffff);
  if (open_group && (sequence != group_sequence || (offset >> 16) != (group_offset >> 16)))
    flush_group();
  if (!open_group) {
    open_group = true;
    group_sequence = sequence;
    // In sorted input the first line has the least start, so later lines can only widen the end.
    group_start = start;
    group_end = end;
  } else if (end > group_end) {
    group_end = end;
  }
  group_offset = offset;
}

void tabix_entry_recorder::flush_group() {
  if (!open_group) return;
  open_group = false;
  errno = 0;
  if (std::fprintf(file, "%s\t%lld\t%lld\t%llu\n", group_sequence.c_str(),
                   static_cast<long long>(group_start), static_cast<long long>(group_end),
                   static_cast<unsigned long long>(group_offset)) < 0)
    fail(errno);
}

void tabix_entry_recorder::close(std::uint64_t bytes, std::uint32_t checksum) {
  flush_group();
  errno = 0;
  int written =
      unsorted ? std::fprintf(file, "\tunsorted\n")
               : std::fprintf(file, "\t%llu\t%llu\t%lu\n", static_cast<unsigned long long>(base),
                              static_cast<unsigned long long>(bytes),
                              static_cast<unsigned long>(checksum));
  if (written < 0) fail(errno);
  // Cleared before fclose, so that the destructor does not close the file again when fail()
  // throws. Buffered text may reach the disk only in fclose, hence the check of its result.
  std::FILE* closing = file;
  file = nullptr;
  errno = 0;
  if (std::fclose(closing) != 0) fail(errno);
}
