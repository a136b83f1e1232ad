// CRC-32 (reflected polynomial 0xEDB88320), the check value of zip, gzip, 7z, LZH level 2 headers
// and most other formats.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kestrel::io {

// Continues a CRC-32 in its usual form: start with 0, feed the pieces in order.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t size);
inline uint32_t Crc32Of(const void* data, size_t size) { return Crc32Update(0, data, size); }

// A running CRC-32.
class Crc32 {
 public:
  void Update(const void* data, size_t size) { value_ = Crc32Update(value_, data, size); }
  uint32_t Value() const { return value_; }
  void Reset() { value_ = 0; }

 private:
  uint32_t value_ = 0;
};

}  // namespace kestrel::io
