// Little-endian numbers in the byte layouts the library reads and writes.
#pragma once

#include <cstdint>

namespace datfile {

// Built byte by byte, so p needs no alignment and the host's byte order does not matter. Bytes 2C
// 01 give 300.
inline std::uint16_t U16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::int16_t I16(const std::uint8_t* p) { return static_cast<std::int16_t>(U16(p)); }
// Each byte is widened before its shift, because a top byte of 0x80 or more shifted as an int
// would reach the sign bit.
inline std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
inline std::int32_t I32(const std::uint8_t* p) { return static_cast<std::int32_t>(U32(p)); }
inline std::uint64_t U64(const std::uint8_t* p) {
  return std::uint64_t{U32(p)} | (std::uint64_t{U32(p + 4)} << 32);
}

// Keeps the low 16 bits and drops the rest, which Put32 relies on.
inline void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
inline void Put64(std::uint8_t* p, std::uint64_t v) {
  Put32(p, static_cast<std::uint32_t>(v));
  Put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace datfile
