// The 3DS file's multi-byte fields are little-endian: 16- and 32-bit
// integers and 32-bit IEEE singles, assembled here from bytes in memory for
// every reader of the format (the loader's list readers and the tools).
#pragma once

#include <bit>
#include <cstdint>

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline float LeSingle(const uint8_t* p) { return std::bit_cast<float>(Le32(p)); }
