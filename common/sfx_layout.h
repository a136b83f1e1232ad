// Layout of a self-extracting program: the stub, padded with zero bytes to exactly this size,
// followed directly by the archive, unchanged. The build reads the figure from this line.
#pragma once
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kestrel {

inline constexpr uint64_t SfxPayloadOffset = 258048;

namespace sfx {

enum SfxPayloadKind : int { kPayloadNone = 0, kPayloadZip = 1, kPayloadLzh = 2, kPayload7z = 3 };

// The kind named by the first payload bytes; bytes missing count as zero. The builder asks too,
// so it never writes a program whose stub finds nothing to extract.
inline SfxPayloadKind PayloadKindOfBytes(std::string_view head) {
  unsigned char b[6] = {};
  std::memcpy(b, head.data(), head.size() < 6 ? head.size() : 6);
  static const unsigned char kZip[4] = {0x50, 0x4B, 0x03, 0x04};
  static const unsigned char k7z[4] = {0x37, 0x7A, 0xBC, 0xAF};
  if (std::memcmp(b, kZip, 4) == 0) return kPayloadZip;
  if (b[2] == '-' && b[3] == 'l' && b[4] == 'h') return kPayloadLzh;
  if (std::memcmp(b, k7z, 4) == 0) return kPayload7z;
  return kPayloadNone;
}

}  // namespace sfx

}  // namespace kestrel
