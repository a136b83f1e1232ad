/*
 * Builds a canonical prefix code and decodes it, most significant bit first. Build sorts the
 * symbols by code length and keeps for each length a left-aligned 16-bit end limit and a first
 * index; DecodeLong finds a code's length by searching those limits.
 */
#include "codecs/huffman_table.h"

namespace kestrel::codecs {

bool CHuffmanTable::Build(const uint8_t* lengths, bool requireComplete) {
  single_ = -1;
  std::array<uint32_t, kMaxLength + 1> count{};
  for (unsigned s = 0; s < symbolCount_; ++s) {
    if (lengths[s] > kMaxLength) return false;
    ++count[lengths[s]];
  }
  // Unused symbols must not shift the first index of length 1.
  count[0] = 0;
  uint32_t code = 0;
  limits_[0] = 0;
  firstIndex_[0] = 0;
  for (unsigned L = 1; L <= kMaxLength; ++L) {
    code += count[L] << (16 - L);
    // Oversubscribed; limits_ is already partly rewritten, so the table is unusable after this.
    if (code > 0x10000) return false;
    limits_[L] = code;
    firstIndex_[L] = firstIndex_[L - 1] + count[L - 1];
  }
  if (requireComplete && code != 0x10000) return false;

  std::array<uint32_t, kMaxLength + 1> next{};
  for (unsigned L = 1; L <= kMaxLength; ++L) next[L] = firstIndex_[L];
  std::fill(symbols_.begin(), symbols_.end(), -1);
  for (unsigned s = 0; s < symbolCount_; ++s)
    if (lengths[s]) symbols_[next[lengths[s]]++] = static_cast<int>(s);

  // Quick entries for codes of up to kQuickBits; prefixes of longer codes and of unassigned
  // codes stay 0 and go the long way.
  quick_.fill(0);
  for (unsigned L = 1; L <= kQuickBits; ++L) {
    uint32_t start = limits_[L - 1];
    for (uint32_t i = 0; i < count[L]; ++i) {
      uint32_t sym = static_cast<uint32_t>(symbols_[firstIndex_[L] + i]) & 0xFFFF;
      uint32_t first = (start + (i << (16 - L))) >> (16 - kQuickBits);
      uint32_t span = 1u << (kQuickBits - L);
      // L is at least 1, so a filled entry is never 0, even for symbol 0.
      for (uint32_t k = 0; k < span; ++k) quick_[first + k] = sym | (L << 16);
    }
  }
  return true;
}

int CHuffmanTable::DecodeLong(uint32_t peek16, unsigned& length) const {
  unsigned L = 1;
  while (L < kMaxLength && peek16 >= limits_[L]) ++L;
  length = L;
  if (peek16 >= limits_[L]) return -1;  // beyond the last assigned code
  // With lengths 1, 2, 2, peek16 0xC000 gives L = 2, then (0xC000 - 0x8000) >> 14 = 1, plus first
  // index 1: symbol 2.
  uint32_t i = ((peek16 - limits_[L - 1]) >> (16 - L)) + firstIndex_[L];
  return i < symbolCount_ ? symbols_[i] : -1;
}

}  // namespace kestrel::codecs
