// The index entries of a BGZF text file, recorded while it is written, so
// that files made by concatenating such files can be indexed for tabix
// without decompressing them.
//
// Lines are grouped by the BGZF block they end in; each group is one entry:
// its sequence, the least start and the greatest end of its lines (0-based,
// half-open, as tabix reads them with the layout given) and the virtual
// offset after its last line. Entries go to a small text file beside the
// data ("<sequence>\t<start>\t<end>\t<offset>" lines); each writing session
// ends with "\t<from>\t<to>\t<crc>": the bytes of the data file it wrote and
// their CRC-32, so that the merge can tell a file that no longer holds what
// was written. A line out of order makes the recorder write "\tunsorted"
// instead, since tabix refuses such a file.
#ifndef TOVA_TABIX_ENTRIES_H
#define TOVA_TABIX_ENTRIES_H

#include <cstdint>
#include <cstdio>
#include <string>

// Where tabix finds a line's interval: columns counted from 1, the start
// 0-based with `zero_based` (tabix -0) or 1-based, the end column the same
// as the start for one-base lines.
struct tabix_layout {
  int seq_column = 1;
  int start_column = 2;
  int end_column = 3;
  bool zero_based = true;
  char meta = '#';
};

// The interval tabix reads from `line` (without its newline): true and the
// sequence and [start, end) set, or false when the columns are missing or
// not numbers.
bool tabix_interval(tabix_layout const& layout, char const* line, std::size_t length,
                    std::string& sequence, std::int64_t& start, std::int64_t& end);

class tabix_entry_recorder {
 public:
  // Appends to the entries file `path`; `base` is the size of the data file
  // before this session, which offsets within the session are shifted by.
  // Throws std::runtime_error "cannot write '<name>': <reason>".
  tabix_entry_recorder(std::string const& path, std::string name, tabix_layout layout,
                       std::uint64_t base);
  ~tabix_entry_recorder();
  tabix_entry_recorder(tabix_entry_recorder const&) = delete;
  tabix_entry_recorder& operator=(tabix_entry_recorder const&) = delete;

  // Records the line `line` (without its newline) that ends at the virtual
  // offset `end_offset` of this session.
  void add(char const* line, std::size_t length, std::uint64_t end_offset);
  // Writes the last entry and the session's end: the data file's size
  // `bytes` and the CRC-32 `checksum` of what the session wrote, checked.
  void close(std::uint64_t bytes, std::uint32_t checksum);

 private:
  void flush_group();
  [[noreturn]] void fail(int error) const;

  std::FILE* file = nullptr;
  std::string name;
  tabix_layout layout;
  std::uint64_t base;
  bool unsorted = false;
  bool open_group = false;
  std::string group_sequence;
  std::int64_t group_start = 0;
  std::int64_t group_end = 0;
  std::uint64_t group_offset = 0;
  std::string last_sequence;
  std::int64_t last_start = 0;
  std::string sequence;
};

#endif
