#include "sequence/bgzf_text_file.h"

#include <htslib/bgzf.h>

#include <cerrno>
#include <stdexcept>

#include "sequence/io_messages.h"

namespace {
// Text is handed to htslib in pieces of this size.
constexpr std::size_t k_flush_size = 1 << 20;
}  // namespace

bgzf_text_file::bgzf_text_file(std::string const& path, std::string name_, int level)
    : name(std::move(name_)) {
  silence_htslib_log();
  if (level < -1 || level > 9) throw std::invalid_argument("a compression level is -1 or 1 to 9");
  std::string const mode = level < 0 ? std::string("a") : "a" + std::to_string(level);
  errno = 0;
  file = bgzf_open(path.c_str(), mode.c_str());
  if (file == nullptr) fail(errno);
  buffer.reserve(k_flush_size + 4096);
}

bgzf_text_file::~bgzf_text_file() {
  if (file != nullptr) bgzf_close(file);
}

void bgzf_text_file::fail(int error) const {
  std::string reason = error != 0 ? errno_text(error) : std::string("the write failed");
  throw std::runtime_error("cannot write '" + name + "': " + reason);
}

void bgzf_text_file::write(std::string const& text) {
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

void bgzf_text_file::close() {
  flush_buffer();
  BGZF* closing = file;
  file = nullptr;
  errno = 0;
  if (bgzf_close(closing) != 0) fail(errno);
}
