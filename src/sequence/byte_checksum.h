// The CRC-32 (the polynomial of gzip) of bytes, continued from an earlier
// value, for checking that a file holds what its writer wrote.
#ifndef TOVA_BYTE_CHECKSUM_H
#define TOVA_BYTE_CHECKSUM_H

#include <cstddef>
#include <cstdint>

std::uint32_t crc32_of(std::uint32_t crc, void const* data, std::size_t size);

#endif
