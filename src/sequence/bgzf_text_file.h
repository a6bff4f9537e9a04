// Text written into a BGZF file (the blocked gzip that tabix indexes) by
// htslib, appending to what the file holds already.
//
// Every write and the close are checked; a failure throws std::runtime_error
// "cannot write '<name>': <reason>" (the system's text, "File too large"),
// naming the file the caller is making, which may differ from the path
// written. Each open-close adds the BGZF end block, so a file appended to in
// several sessions is a valid concatenation of BGZF files.
#ifndef TOVA_BGZF_TEXT_FILE_H
#define TOVA_BGZF_TEXT_FILE_H

#include <string>

struct BGZF;

class bgzf_text_file {
 public:
  // Opens `path` for appending (created when missing), compressing at
  // `level` (1 fastest to 9 smallest; -1 htslib's default).
  bgzf_text_file(std::string const& path, std::string name, int level = -1);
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

  BGZF* file = nullptr;
  std::string name;
  std::string buffer;
};

#endif
