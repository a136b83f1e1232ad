// State transitions and distance slots shared by the LZMA encoder and its parsers.
#pragma once
#include <cstdint>

namespace kestrel::codecs::lzma_tables {

constexpr uint32_t kNumStates = 12;
constexpr uint32_t kLiteralStates = 7;  // states below this follow a literal
constexpr uint8_t kAfterLiteral[kNumStates] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};
inline uint8_t AfterLiteral(uint32_t s) { return kAfterLiteral[s]; }
inline uint8_t AfterMatch(uint32_t s) { return s < kLiteralStates ? 7 : 10; }
inline uint8_t AfterRep(uint32_t s) { return s < kLiteralStates ? 8 : 11; }
inline uint8_t AfterShortRep(uint32_t s) { return s < kLiteralStates ? 9 : 11; }

constexpr uint32_t kLiteral = 0xFFFFFFFF;  // the back of a literal step
constexpr uint32_t kNumReps = 4;
constexpr uint32_t kFullDistances = 128;   // distances priced one by one
constexpr uint32_t kEndPosModelIndex = 14; // first slot with direct bits
constexpr uint32_t kInfinityPrice = 0xFFFFFFF;

// The format's distance slot: 2 * floor(log2 d) plus the bit below the top one; d itself below 4.
inline uint32_t PosSlotOf(uint32_t d) {
  if (d < 4) return d;
  uint32_t top = 31 - static_cast<uint32_t>(__builtin_clz(d));
  return (top << 1) | ((d >> (top - 1)) & 1);
}

inline uint32_t LengthClass(uint32_t len) { return len < 5 ? len - 2 : 3; }

}  // namespace kestrel::codecs::lzma_tables
