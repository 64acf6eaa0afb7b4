// Little-endian fixed-width encoding of the integers and units stored in dictionary files.
// Every on-disk field is read and written through these helpers, never by casting a struct.

#ifndef HANJADB_STORAGE_CODING_H_
#define HANJADB_STORAGE_CODING_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hanjadb {

inline void EncodeFixed16(std::uint8_t* dst, std::uint16_t value) {
  dst[0] = static_cast<std::uint8_t>(value);
  dst[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void EncodeFixed32(std::uint8_t* dst, std::uint32_t value) {
  dst[0] = static_cast<std::uint8_t>(value);
  dst[1] = static_cast<std::uint8_t>(value >> 8);
  dst[2] = static_cast<std::uint8_t>(value >> 16);
  dst[3] = static_cast<std::uint8_t>(value >> 24);
}

inline void EncodeFixed64(std::uint8_t* dst, std::uint64_t value) {
  EncodeFixed32(dst, static_cast<std::uint32_t>(value));
  EncodeFixed32(dst + 4, static_cast<std::uint32_t>(value >> 32));
}

inline std::uint16_t DecodeFixed16(const std::uint8_t* src) {
  return static_cast<std::uint16_t>(src[0] | (src[1] << 8));
}

inline std::uint32_t DecodeFixed32(const std::uint8_t* src) {
  return static_cast<std::uint32_t>(src[0]) | (static_cast<std::uint32_t>(src[1]) << 8) |
         (static_cast<std::uint32_t>(src[2]) << 16) | (static_cast<std::uint32_t>(src[3]) << 24);
}

inline std::uint64_t DecodeFixed64(const std::uint8_t* src) {
  return static_cast<std::uint64_t>(DecodeFixed32(src)) |
         (static_cast<std::uint64_t>(DecodeFixed32(src + 4)) << 32);
}

// Decodes n consecutive little-endian u16 at src into dst, a 16-bit unit type (a run of value
// units copied out of a block): one copy on a little-endian host.
template <typename Unit>
inline void DecodeFixed16Run(Unit* dst, const std::uint8_t* src, std::size_t n) {
  static_assert(sizeof(Unit) == 2, "16-bit units");
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(dst, src, 2 * n);
  } else {
    for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<Unit>(DecodeFixed16(src + 2 * i));
  }
}

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_CODING_H_
