// Little- and big-endian fields of archive headers, read from and written to bytes.
#pragma once
#include <cstdint>
#include <string>

namespace kestrel::io {

// Each byte is promoted to int before the shift, so the field needs no alignment and the host's
// byte order plays no part: the bytes 34 12 give 0x1234.
inline uint16_t GetLe16(const void* p) {
  auto b = static_cast<const uint8_t*>(p);
  return uint16_t(b[0] | b[1] << 8);
}
// The bytes are widened to unsigned before shifting, because a top byte of 0x80 or more shifted by
// 24 as an int would reach the sign bit.
inline uint32_t GetLe32(const void* p) {
  auto b = static_cast<const uint8_t*>(p);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
// The high half is widened before its shift, since shifting a 32-bit value by 32 is undefined.
inline uint64_t GetLe64(const void* p) {
  return GetLe32(p) | uint64_t(GetLe32(static_cast<const uint8_t*>(p) + 4)) << 32;
}
inline uint16_t GetBe16(const void* p) {
  auto b = static_cast<const uint8_t*>(p);
  return uint16_t(b[0] << 8 | b[1]);
}
inline uint32_t GetBe32(const void* p) {
  auto b = static_cast<const uint8_t*>(p);
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}
inline uint64_t GetBe64(const void* p) {
  return uint64_t(GetBe32(p)) << 32 | GetBe32(static_cast<const uint8_t*>(p) + 4);
}

inline void PutLe16(void* p, uint16_t v) {
  auto b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
}
inline void PutLe32(void* p, uint32_t v) {
  auto b = static_cast<uint8_t*>(p);
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
}
inline void PutLe64(void* p, uint64_t v) {
  PutLe32(p, uint32_t(v));
  PutLe32(static_cast<uint8_t*>(p) + 4, uint32_t(v >> 32));
}
inline void PutBe16(void* p, uint16_t v) {
  auto b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v >> 8);
  b[1] = uint8_t(v);
}
inline void PutBe32(void* p, uint32_t v) {
  auto b = static_cast<uint8_t*>(p);
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (24 - 8 * i));
}

// Appends `bytes` (1 to 8) little-endian bytes of `v`: headers built in a string.
inline void AppendLe(std::string& out, uint64_t v, int bytes) {
  // Bytes of `v` above the count are dropped: 0x123456 with a count of 2 appends 56 34. More than
  // 8 would shift past the width of `v`.
  for (int i = 0; i < bytes; ++i) out.push_back(char(uint8_t(v >> (8 * i))));
}
inline void AppendBe(std::string& out, uint64_t v, int bytes) {
  // Counts down so the highest kept byte goes first: 0x123456 with a count of 2 appends 34 56.
  for (int i = bytes - 1; i >= 0; --i) out.push_back(char(uint8_t(v >> (8 * i))));
}

}  // namespace kestrel::io
