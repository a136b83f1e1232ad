#include "io/crc32.h"

#include <zlib.h>

#include <algorithm>

namespace kestrel::io {

uint32_t Crc32Update(uint32_t crc, const void* data, size_t size) {
  // zlib's table-driven CRC-32 is the fast one on this platform; fed in pieces below 4 GiB.
  auto p = static_cast<const Bytef*>(data);
  while (size > 0) {
    uInt piece = uInt(std::min<size_t>(size, 1u << 30));
    crc = uint32_t(::crc32(crc, p, piece));
    p += piece;
    size -= piece;
  }
  return crc;
}

}  // namespace kestrel::io
