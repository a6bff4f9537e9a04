#include "sequence/bgzf_text_file.h"

#include <htslib/bgzf.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "sequence/io_messages.h"

namespace {
// Text is handed to htslib in pieces of this size.
constexpr std::size_t k_flush_size = 1 << 20;
}  // namespace

bgzf_text_file::bgzf_text_file(std::string const& path_, std::string name_, int level)
    : name(std::move(name_)), path(path_) {
  silence_htslib_log();
  if (level < -1 || level > 9) throw std::invalid_argument("a compression level is -1 or 1 to 9");
  std::string const mode = level < 0 ? std::string("a") : "a" + std::to_string(level);
  errno = 0;
  file = bgzf_open(path.c_str(), mode.c_str());
  if (file == nullptr) fail(errno);
  buffer.reserve(k_flush_size + 4096);
}

bgzf_text_file::bgzf_text_file(std::string const& path_, std::string name_, int level,
                               std::string const& entries_path, tabix_layout layout)
    : bgzf_text_file(path_, std::move(name_), level) {
  // Offsets within this session start at 0: they are shifted by what the
  // file held before it.
  struct stat info;
  std::uint64_t base = 0;
  if (::stat(path.c_str(), &info) == 0) base = static_cast<std::uint64_t>(info.st_size);
  entries = std::make_unique<tabix_entry_recorder>(entries_path, name, layout, base);
}

bgzf_text_file::~bgzf_text_file() {
  if (file != nullptr) bgzf_close(file);
}

void bgzf_text_file::fail(int error) const {
  std::string reason = error != 0 ? errno_text(error) : std::string("the write failed");
  throw std::runtime_error("cannot write '" + name + "': " + reason);
}

void bgzf_text_file::write(std::string const& text) {
  if (entries) {
    write_lines(text);
    return;
  }
  buffer += text;
  if (buffer.size() >= k_flush_size) flush_buffer();
}

void bgzf_text_file::flush_buffer() {
  if (buffer.empty()) return;
  errno = 0;
  ssize_t const written = bgzf_write(file, buffer.data(), buffer.size());
  if (written < 0 || static_cast<std::size_t>(written) != buffer.size()) fail(errno);
  buffer.clear();
}

// Each line is handed to htslib on its own, so that the offset after it is
// known; htslib gathers them into blocks all the same.
void bgzf_text_file::write_lines(std::string const& text) {
  char const* from = text.data();
  char const* const stop = from + text.size();
  while (from != stop) {
    char const* newline = static_cast<char const*>(std::memchr(from, '\n', stop - from));
    char const* to = newline == nullptr ? stop : newline + 1;
    std::size_t const length = static_cast<std::size_t>(to - from);
    errno = 0;
    ssize_t const written = bgzf_write(file, from, length);
    if (written < 0 || static_cast<std::size_t>(written) != length) fail(errno);
    entries->add(from, newline == nullptr ? length : length - 1,
                 static_cast<std::uint64_t>(bgzf_tell(file)));
    from = to;
  }
}

void bgzf_text_file::close() {
  flush_buffer();
  BGZF* closing = file;
  file = nullptr;
  errno = 0;
  if (bgzf_close(closing) != 0) fail(errno);
  if (entries) {
    struct stat info;
    errno = 0;
    if (::stat(path.c_str(), &info) != 0) fail(errno);
    entries->close(static_cast<std::uint64_t>(info.st_size));
  }
}
