// Text written into a BGZF file (the blocked gzip that tabix indexes) by
// htslib, appending to what the file holds already.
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

#include <memory>
#include <string>

#include "sequence/tabix_entries.h"

struct BGZF;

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

  // Buffers `text` and writes the buffer out once it is large.
  void write(std::string const& text);
  // Writes what is buffered, the end block, and closes, checked.
  void close();

 private:
  [[noreturn]] void fail(int error) const;
  void flush_buffer();
  void write_lines(std::string const& text);

  BGZF* file = nullptr;
  std::string name;
  std::string path;
  std::string buffer;
  std::unique_ptr<tabix_entry_recorder> entries;
};

#endif
