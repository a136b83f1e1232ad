/*
 * Computes CRC-32 through zlib, both as a finished checksum and as the raw register value, which
 * is its bitwise complement: a raw start of 0xFFFFFFFF enters zlib as 0.
 */
#include "sevenzip/engine/crc32.h"

#include <zlib.h>

#include <algorithm>

namespace kestrel::sz {
namespace {
uint32_t ZlibCrc(uint32_t crc, const void* data, size_t size) {
  const Bytef* p = static_cast<const Bytef*>(data);
  while (size > 0) {
    // zlib takes a 32-bit length, so larger buffers go in pieces of 1 GiB, each continuing from
    // the previous result.
    uInt n = uInt(std::min<size_t>(size, 1u << 30));
    crc = uint32_t(crc32(crc, p, n));
    p += n;
    size -= n;
  }
  return crc;
}
}  // namespace

// zlib's crc32 takes and returns the finished (inverted) value.
uint32_t CrcUpdate(uint32_t crc, const void* data, size_t size) { return ~ZlibCrc(~crc, data, size); }
uint32_t CrcCalc(const void* data, size_t size) { return ZlibCrc(0, data, size); }
void Crc32::Update(const void* data, size_t size) { value_ = ZlibCrc(value_, data, size); }

}  // namespace kestrel::sz
