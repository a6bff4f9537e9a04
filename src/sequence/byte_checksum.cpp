/*
 * Computes a CRC-32 one byte at a time from a table built on the first call.
 */
#include "sequence/byte_checksum.h"

#include <array>

namespace {

std::array<std::uint32_t, 256> make_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

}  // namespace

std::uint32_t crc32_of(std::uint32_t crc, void const* data, std::size_t size) {
  static std::array<std::uint32_t, 256> const table = make_table();
  unsigned char const* p = static_cast<unsigned char const*>(data);
  // Undoes the final complement of the previous call, so chunked calls starting from 0 give the
  // CRC of the joined bytes.
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}
