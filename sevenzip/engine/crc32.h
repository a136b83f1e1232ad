// CRC-32 (reflected polynomial 0xEDB88320), the checksum of 7z headers and items.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kestrel::sz {

// Table update without inversion; CrcCalc is the standard CRC-32 of a buffer.
uint32_t CrcUpdate(uint32_t crc, const void* data, size_t size);
uint32_t CrcCalc(const void* data, size_t size);

// Running CRC-32 in the usual form (start 0, feed, read).
class Crc32 {
 public:
  void Update(const void* data, size_t size);
  uint32_t Value() const { return value_; }

 private:
  uint32_t value_ = 0;
};

}  // namespace kestrel::sz
