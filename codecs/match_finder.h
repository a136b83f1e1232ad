// Sliding window and match search of the LZMA encoder: binary trees (2, 3 or 4 hash bytes) or
// hash chains (4 hash bytes). Each position yields (length, distance - 1) pairs, lengths ascending.
#pragma once
#include <cstdint>
#include <memory>

#include "io/stream.h"

namespace kestrel::codecs {

// Length of the common run of a and b, counted on from `len` and stopping at `limit`.
inline uint32_t ExtendMatch(const uint8_t* a, const uint8_t* b, uint32_t len, uint32_t limit) {
  while (len + 8 <= limit) {
    uint64_t x, y;
    __builtin_memcpy(&x, a + len, 8);
    __builtin_memcpy(&y, b + len, 8);
    if (uint64_t diff = x ^ y) return len + (static_cast<uint32_t>(__builtin_ctzll(diff)) >> 3);
    len += 8;
  }
  while (len < limit && a[len] == b[len]) ++len;
  return len;
}

class CMatchFinder {
 public:
  CMatchFinder();
  ~CMatchFinder();
  CMatchFinder(const CMatchFinder&) = delete;
  CMatchFinder& operator=(const CMatchFinder&) = delete;

  // Binary tree with 2 to 4 hash bytes, or hash chain (always 4 hash bytes).
  void SetMode(bool binaryTree, uint32_t hashBytes);
  bool BinaryTreeMode() const { return m_binaryTree; }
  uint32_t HashBytes() const { return m_hashBytes; }
  void SetCutValue(uint32_t cut) { m_cutValue = cut; }

  // Sizes the window and the hash block; false (everything freed) when too large or out of memory.
  bool Create(uint32_t historySize, uint32_t keepBefore, uint32_t matchMaxLen, uint32_t keepAfter);
  void Free();
  void SetSource(io::ByteSource* source) { m_source = source; }
  // Clears the heads and reads the first block of input.
  void Init();
  // Starts the position counter this far above its usual start, so that tests reach the
  // renumbering at the 32-bit limit without feeding 4 GiB.
  void SetPositionBias(uint32_t bias) { m_posBias = bias; }

  uint8_t ByteAt(int32_t offset) const { return m_cursor[offset]; }
  uint32_t AvailableBytes() const { return m_streamPos - m_pos; }
  const uint8_t* CurrentPointer() const { return m_cursor; }
  // Writes the pairs of the current position to `pairs` (room for 2 * matchMaxLen + 2 values),
  // returns the number of values written and advances one position.
  uint32_t GetMatches(uint32_t* pairs);
  void Skip(uint32_t count);
  bool ReadOk() const { return m_readOk; }

  // Sizes for tests and memory reports.
  uint64_t WindowSize() const { return m_windowSize; }
  uint64_t HashBlockBytes() const { return (static_cast<uint64_t>(m_hashSizeSum) + m_numLinks) * 4; }
  uint32_t HashMask() const { return m_hashMask; }

 private:
  void ReadBlock();
  void SetLimits();
  void CheckLimits();
  void MoveBlock();
  void Normalize();
  void MovePos() {
    ++m_cyclicPos;
    ++m_cursor;
    if (++m_pos == m_posLimit) CheckLimits();
  }
  template <bool kReport>
  uint32_t* TreeWalk(uint32_t curMatch, uint32_t maxLen, uint32_t* out);
  void InsertAndMove(uint32_t curMatch);
  uint32_t* ChainSearch(uint32_t curMatch, uint32_t maxLen, uint32_t* out);
  uint32_t CyclicIndex(uint32_t delta) const {
    return m_cyclicPos - delta + (delta > m_cyclicPos ? m_cyclicSize : 0);
  }

  const uint8_t* m_cursor = nullptr;
  uint32_t m_pos = 0;
  uint32_t m_posLimit = 0;
  uint32_t m_streamPos = 0;
  uint32_t m_lenLimit = 0;
  uint32_t m_cyclicPos = 0;
  uint32_t m_cyclicSize = 0;
  uint32_t m_matchMaxLen = 0;
  uint32_t* m_heads = nullptr;
  uint32_t* m_links = nullptr;
  uint32_t m_hashMask = 0;
  uint32_t m_cutValue = 32;
  std::unique_ptr<uint8_t[]> m_window;
  io::ByteSource* m_source = nullptr;
  bool m_streamEnded = false;
  uint32_t m_windowSize = 0;
  uint32_t m_keepBefore = 0;
  uint32_t m_keepAfter = 0;
  uint32_t m_hashBytes = 4;
  bool m_binaryTree = true;
  uint32_t m_historySize = 0;
  uint32_t m_fixedHashSize = 0;
  uint32_t m_hashSizeSum = 0;
  uint32_t m_numLinks = 0;
  std::unique_ptr<uint32_t[]> m_hashBlock;
  uint64_t m_hashBlockCount = 0;
  bool m_readOk = true;
  uint32_t m_posBias = 0;
};

}  // namespace kestrel::codecs
