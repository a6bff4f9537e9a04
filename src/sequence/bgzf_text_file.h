// Text written into a BGZF file (the blocked gzip that tabix indexes),
// appending to what the file holds already. Blocks are compressed by htslib
// and written here, in the layout htslib's own writer gives them, so that
// the offset of every line and a checksum of the bytes are known.
//
// Every write and the close are checked; a failure throws std::runtime_error
// "cannot write '<name>': <reason>" (the system's text, "File too large"),
// naming the file the caller is making, which may differ from the path
// written. Each open-close adds the BGZF end block, so a file appended to in
// several sessions is a valid concatenation of BGZF files.
//
// Given an entries path and a tabix layout, the file also records the index
// entries of its lines there (see tabix_entries.h); the text then must come
// in whole lines.
#ifndef TOVA_BGZF_TEXT_FILE_H
#define TOVA_BGZF_TEXT_FILE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sequence/tabix_entries.h"

class bgzf_text_file {
 public:
  // Opens `path` for appending (created when missing), compressing at
  // `level` (1 fastest to 9 smallest; -1 htslib's default).
  bgzf_text_file(std::string const& path, std::string name, int level = -1);
  // The same, recording the index entries of the lines in `entries_path`.
  bgzf_text_file(std::string const& path, std::string name, int level,
                 std::string const& entries_path, tabix_layout layout);
  // Closes without checks if close() was not called (an error path).
  ~bgzf_text_file();
  bgzf_text_file(bgzf_text_file const&) = delete;
  bgzf_text_file& operator=(bgzf_text_file const&) = delete;

  // Appends `text`; full blocks are compressed and written.
  void write(std::string const& text);
  // Writes the last block, the end block, and closes, checked.
  void close();

 private:
  [[noreturn]] void fail(int error) const;
  void append(char const* data, std::size_t size);
  void flush_block();
  void put(void const* data, std::size_t size);

  std::FILE* file = nullptr;
  std::string name;
  int level;
  std::string block;
  std::vector<unsigned char> compressed;
  // What the file held before this session, and what this session wrote.
  std::uint64_t base = 0;
  std::uint64_t written = 0;
  std::uint32_t checksum = 0;
  std::unique_ptr<tabix_entry_recorder> entries;
};

#endif
