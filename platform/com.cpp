/*
 * Converts identifiers to their braced text form and back, and defines the two base interface
 * identifiers that QueryInterface calls compare against.
 */
#include "platform/com.h"

#include <cstdio>

namespace kestrel::com {

const IID IID_IUnknown = {0x59bc340c, 0x3d34, 0x4fea, {0xbd, 0x09, 0x59, 0x28, 0xd7, 0x3d, 0x94, 0x4f}};
const IID IID_IClassFactory = {0x1d65b155, 0x046c, 0x49d7, {0xb7, 0xf7, 0x8c, 0xff, 0xe9, 0xa8, 0x84, 0x35}};

std::string GuidToString(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.data1),
                unsigned(g.data2), unsigned(g.data3), g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                g.data4[5], g.data4[6], g.data4[7]);
  return buf;
}

std::optional<GUID> GuidFromString(std::string_view text) {
  // Braces are dropped only as a pair around 36 characters; a lone brace makes the length 37 and
  // fails the next check.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return std::nullopt;
  uint8_t bytes[16];
  size_t n = 0;
  // Each group between dashes has an even number of digits, so i stands on the first of a pair and
  // i + 1 reaches 35 at most.
  for (size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[n++] = uint8_t(hi << 4 | lo);
    i += 2;
  }
  GUID g;
  // The text shows numbers high digit first, so bytes 59 bc 34 0c become 0x59bc340c on a host of
  // either byte order.
  g.data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  g.data2 = uint16_t(bytes[4] << 8 | bytes[5]);
  g.data3 = uint16_t(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) g.data4[i] = bytes[8 + i];
  return g;
}

}  // namespace kestrel::com
