/*
 * Compresses text into BGZF blocks and appends them to a file, counting and checksumming the bytes
 * it writes. write() feeds append(), which fills `block`; flush_block() compresses it, and put()
 * writes the result and updates `written` and `checksum`. Those two start afresh with the object,
 * while `base` holds the file's earlier size. close() has to come last, and skipping it loses the
 * text still in `block`.
 */
#include "sequence/bgzf_text_file.h"

#include <htslib/bgzf.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "sequence/byte_checksum.h"
#include "sequence/io_messages.h"

namespace {
// The uncompressed size of a full block, as htslib's writer fills them.
constexpr std::size_t k_block_size = BGZF_BLOCK_SIZE;

// The empty block that ends every complete BGZF file.
unsigned char const k_eof_block[28] = {0x1f, 0x8b, 0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff,
                                       0x06, 0x00, 0x42, 0x43, 0x02, 0x00, 0x1b, 0x00, 0x03, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}  // namespace

bgzf_text_file::bgzf_text_file(std::string const& path, std::string name_, int level_)
    : name(std::move(name_)), level(level_), compressed(BGZF_MAX_BLOCK_SIZE) {
  silence_htslib_log();
  if (level < -1 || level > 9) throw std::invalid_argument("a compression level is -1 or 1 to 9");
  errno = 0;
  file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) fail(errno);
  errno = 0;
  // The position of a stream just opened for appending need not be the end, so it is moved there
  // before ftell() measures the earlier content.
  if (std::fseek(file, 0, SEEK_END) != 0) fail(errno);
  long const at = std::ftell(file);
  if (at < 0) fail(errno);
  base = static_cast<std::uint64_t>(at);
  block.reserve(k_block_size);
}

bgzf_text_file::bgzf_text_file(std::string const& path, std::string name_, int level_,
                               std::string const& entries_path, tabix_layout layout)
    : bgzf_text_file(path, std::move(name_), level_) {
  // Runs after the other constructor has finished, so `base` is known, and the destructor closes
  // the file if the recorder throws.
  entries = std::make_unique<tabix_entry_recorder>(entries_path, name, layout, base);
}

bgzf_text_file::~bgzf_text_file() {
  if (file != nullptr) std::fclose(file);
}

void bgzf_text_file::fail(int error) const {
  std::string reason = error != 0 ? errno_text(error) : std::string("the write failed");
  throw std::runtime_error("cannot write '" + name + "': " + reason);
}

void bgzf_text_file::put(void const* data, std::size_t size) {
  errno = 0;
  if (std::fwrite(data, 1, size, file) != size) fail(errno);
  checksum = crc32_of(checksum, data, size);
  written += size;
}

void bgzf_text_file::flush_block() {
  if (block.empty()) return;
  std::size_t length = compressed.size();
  if (bgzf_compress(compressed.data(), &length, block.data(), block.size(), level) != 0)
    throw std::runtime_error("cannot write '" + name + "': the text cannot be compressed");
  put(compressed.data(), length);
  block.clear();
}

// A block is written as soon as it is full, so that the offset after a line
// that fills it is the start of the next block, as htslib's reader says.
void bgzf_text_file::append(char const* data, std::size_t size) {
  while (size > 0) {
    // With 65000 of 65280 bytes held, a line of 500 puts 280 in this block and 220 in the next.
    std::size_t const n = std::min(size, k_block_size - block.size());
    block.append(data, n);
    data += n;
    size -= n;
    if (block.size() == k_block_size) flush_block();
  }
}

void bgzf_text_file::write(std::string const& text) {
  if (!entries) {
    append(text.data(), text.size());
    return;
  }
  char const* from = text.data();
  char const* const stop = from + text.size();
  while (from != stop) {
    char const* newline = static_cast<char const*>(std::memchr(from, '\n', stop - from));
    char const* to = newline == nullptr ? stop : newline + 1;
    std::size_t const length = static_cast<std::size_t>(to - from);
    append(from, length);
    // The offset is taken after the append, so it marks the end of the line, counted from this
    // session's start; the newline is left out of the length.
    entries->add(from, newline == nullptr ? length : length - 1,
                 (written << 16) | static_cast<std::uint64_t>(block.size()));
    from = to;
  }
}

void bgzf_text_file::close() {
  flush_block();
  put(k_eof_block, sizeof k_eof_block);
  std::FILE* closing = file;
  file = nullptr;
  errno = 0;
  if (std::fclose(closing) != 0) fail(errno);
  // Reported after the file has closed without error; the checksum includes the end block, as
  // copy_blocks() expects.
  if (entries) entries->close(base + written, checksum);
}
