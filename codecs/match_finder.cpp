/*
 * Finds earlier occurrences of the bytes at the cursor in a sliding window filled from a byte
 * source. Create allocates the window and one block holding the hash heads followed by the links;
 * Init must follow it before GetMatches or Skip. Those two hash the next bytes, put the current
 * position into the heads and follow the position they displaced through the links. Positions are
 * counters, so a distance is a subtraction, and anything m_cyclicSize or more back counts as gone.
 * Moving on is three increments until m_posLimit, where CheckLimits renumbers, slides, refills and
 * wraps as needed.
 */
#include "codecs/match_finder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace kestrel::codecs {
namespace {

constexpr std::array<uint32_t, 256> MakeHashCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int k = 0; k < 8; ++k) r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1)));
    table[i] = r;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kHashCrc = MakeHashCrcTable();

constexpr uint32_t kHash2Size = 1024;
constexpr uint32_t kHash3Size = 65536;
// Stands for "no position": Init starts m_pos at m_cyclicSize plus the bias, so the distance to 0
// fails the `< m_cyclicSize` test.
constexpr uint32_t kEmptyHashValue = 0;

}  // namespace

CMatchFinder::CMatchFinder() = default;
CMatchFinder::~CMatchFinder() { Free(); }

// Goes before Create: the searches place the main heads by m_hashBytes, which must match the
// layout Create gave the hash block.
void CMatchFinder::SetMode(bool binaryTree, uint32_t hashBytes) {
  m_binaryTree = binaryTree;
  m_hashBytes = binaryTree ? std::clamp<uint32_t>(hashBytes, 2, 4) : 4;
}

void CMatchFinder::Free() {
  m_window.reset();
  m_hashBlock.reset();
  m_windowSize = 0;
  m_hashBlockCount = 0;
  m_heads = m_links = nullptr;
}

bool CMatchFinder::Create(uint32_t historySize, uint32_t keepBefore, uint32_t matchMaxLen,
                          uint32_t keepAfter) {
  if (historySize > 0xC0000000u) {
    Free();
    return false;
  }
  // Slack beyond the bytes that must be kept, so that MoveBlock runs rarely. For historySize
  // 65536, matchMaxLen 273 and both keeps 0 it is 32768 + 136 + 524288 = 557192, and the window is
  // 65537 + 273 + 557192 = 623002 bytes.
  uint64_t reserve = historySize <= 0x80000000u ? historySize / 2 : historySize / 4;
  reserve += (static_cast<uint64_t>(keepBefore) + matchMaxLen + keepAfter) / 2 + 0x80000;
  m_keepBefore = historySize + keepBefore + 1;
  m_keepAfter = matchMaxLen + keepAfter;
  uint64_t windowSize = static_cast<uint64_t>(m_keepBefore) + m_keepAfter + reserve;
  if (windowSize > 0xFFFFFFFFu) {
    Free();
    return false;
  }
  m_matchMaxLen = matchMaxLen;

  uint32_t mask = 0xFFFF;
  if (m_hashBytes != 2) {
    // Sets the bits below the top one of historySize - 1, then halves: 16 MiB gives 0x7FFFFF. Past
    // 24 bits it is halved again, or cut to 24 bits for 3 hash bytes, which have no more values
    // than that: 256 MiB with 4 bytes gives 0x7FFFFFF, then 0x3FFFFFF.
    uint32_t v = historySize - 1;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v = (v >> 1) | 0xFFFF;
    if (v > 0xFFFFFF) v = m_hashBytes == 3 ? 0xFFFFFF : v >> 1;
    mask = v;
  }
  m_hashMask = mask;
  m_fixedHashSize = 0;
  if (m_hashBytes > 2) m_fixedHashSize += kHash2Size;
  if (m_hashBytes > 3) m_fixedHashSize += kHash3Size;
  m_hashSizeSum = m_hashMask + 1 + m_fixedHashSize;
  m_historySize = historySize;
  // One more than the history, so that `delta < m_cyclicSize` still admits a distance of exactly
  // historySize.
  m_cyclicSize = historySize + 1;
  uint64_t links = m_binaryTree ? 2ull * m_cyclicSize : m_cyclicSize;
  uint64_t count = static_cast<uint64_t>(m_hashSizeSum) + links;
  if (count * 4 > 0xFFFFFFFFu) {
    Free();
    return false;
  }
  m_numLinks = static_cast<uint32_t>(links);
  if (!m_window || m_windowSize != windowSize) {
    m_window.reset();
    m_windowSize = 0;
    m_window.reset(new (std::nothrow) uint8_t[windowSize]);
    if (!m_window) {
      Free();
      return false;
    }
    m_windowSize = static_cast<uint32_t>(windowSize);
  }
  if (!m_hashBlock || m_hashBlockCount != count) {
    m_hashBlock.reset();
    m_hashBlock.reset(new (std::nothrow) uint32_t[count]);
    if (!m_hashBlock) {
      Free();
      return false;
    }
    m_hashBlockCount = count;
  }
  m_heads = m_hashBlock.get();
  m_links = m_heads + m_hashSizeSum;
  return true;
}

void CMatchFinder::Init() {
  std::fill_n(m_heads, m_hashSizeSum, kEmptyHashValue);
  m_cyclicPos = 0;
  m_cursor = m_window.get();
  m_pos = m_streamPos = m_cyclicSize + m_posBias;
  m_readOk = true;
  m_streamEnded = false;
  ReadBlock();
  SetLimits();
}

void CMatchFinder::ReadBlock() {
  if (m_streamEnded || !m_readOk || m_source == nullptr) {
    m_streamEnded = true;
    return;
  }
  for (;;) {
    uint8_t* dest = m_window.get() + (m_cursor - m_window.get()) + (m_streamPos - m_pos);
    size_t room = (m_window.get() + m_windowSize) - dest;
    if (room == 0) return;
    int64_t got = m_source->Read(dest, std::min<size_t>(room, 0xFFFFFFFFu));
    if (got < 0) {
      m_readOk = false;
      return;
    }
    if (got == 0) {
      m_streamEnded = true;
      return;
    }
    m_streamPos += static_cast<uint32_t>(got);
    if (m_streamPos - m_pos > m_keepAfter) return;
  }
}

// Stops the cursor at the counter's end, at the wrap of m_cyclicPos or where m_keepAfter bytes
// remain. With 1000 bytes ahead and m_keepAfter 300 that is at most 700 positions, and m_lenLimit
// holds for the whole stretch because m_keepAfter is at least m_matchMaxLen. Nearer the end it
// goes one position at a time, so m_lenLimit shrinks with the data.
void CMatchFinder::SetLimits() {
  uint32_t limit = std::min(0xFFFFFFFFu - m_pos, m_cyclicSize - m_cyclicPos);
  uint32_t avail = m_streamPos - m_pos;
  uint32_t limit2 = avail > m_keepAfter ? avail - m_keepAfter : (avail > 0 ? 1 : 0);
  m_posLimit = m_pos + std::min(limit, limit2);
  m_lenLimit = std::min(avail, m_matchMaxLen);
}

void CMatchFinder::CheckLimits() {
  // Comes first, as one more increment would wrap m_pos to 0 and break the distances.
  if (m_pos == 0xFFFFFFFFu) Normalize();
  if (!m_streamEnded && m_readOk && m_streamPos - m_pos == m_keepAfter) {
    size_t room = (m_window.get() + m_windowSize) - m_cursor;
    if (room <= m_keepAfter) MoveBlock();
    ReadBlock();
  }
  if (m_cyclicPos == m_cyclicSize) m_cyclicPos = 0;
  SetLimits();
}

void CMatchFinder::MoveBlock() {
  // CheckLimits calls this with at most m_keepAfter bytes of room, when the cursor is already
  // further than m_keepBefore into the window, so `from` cannot fall before its start.
  uint8_t* from = m_window.get() + (m_cursor - m_window.get()) - m_keepBefore;
  std::memmove(m_window.get(), from, static_cast<size_t>(m_keepBefore) + (m_streamPos - m_pos));
  m_cursor = m_window.get() + m_keepBefore;
}

void CMatchFinder::Normalize() {
  // Entries at or below `sub` are at least m_cyclicSize back and become empty; the rest drop by as
  // much as m_pos, so distances stay. With a history of 65536 and m_pos 0xFFFFFFFF, `sub` is
  // 0xFFFEFC00 and m_pos becomes 66559, still above m_cyclicSize.
  uint32_t sub = (m_pos - m_historySize - 1) & ~1023u;
  uint32_t* p = m_heads;
  for (uint64_t i = 0; i < m_hashSizeSum + static_cast<uint64_t>(m_numLinks); ++i)
    p[i] = p[i] <= sub ? kEmptyHashValue : p[i] - sub;
  m_posLimit -= sub;
  m_pos -= sub;
  m_streamPos -= sub;
}

// Walks the binary tree from curMatch and links the current position in. With kReport, each match
// longer than the last is written to `out` as (length, distance - 1); without, it only inserts.
template <bool kReport>
uint32_t* CMatchFinder::TreeWalk(uint32_t curMatch, uint32_t maxLen, uint32_t* out) {
  const uint8_t* cur = m_cursor;
  const uint32_t lenLimit = m_lenLimit;
  // The new position becomes the root; `smaller` and `larger` point at the link still to be filled
  // on each side.
  uint32_t* smaller = m_links + 2 * static_cast<size_t>(m_cyclicPos);
  uint32_t* larger = smaller + 1;
  uint32_t lenSmaller = 0, lenLarger = 0;
  for (uint32_t visits = m_cutValue;; --visits) {
    uint32_t delta = m_pos - curMatch;
    if (visits == 0 || delta >= m_cyclicSize) {
      *smaller = *larger = kEmptyHashValue;
      return out;
    }
    uint32_t* pair = m_links + 2 * static_cast<size_t>(CyclicIndex(delta));
    const uint8_t* pb = cur - delta;
    // What is left to visit sorts between the last smaller and the last larger string, so it
    // shares at least the shorter of their two common runs.
    uint32_t len = std::min(lenSmaller, lenLarger);
    if (pb[len] == cur[len]) {
      len = ExtendMatch(pb, cur, len + 1, lenLimit);
      if (!kReport || maxLen < len) {
        if constexpr (kReport) {
          maxLen = len;
          *out++ = len;
          *out++ = delta - 1;
        }
        // Equal in every byte compared: the new position takes over both subtrees, and the old one
        // drops out.
        if (len == lenLimit) {
          *smaller = pair[0];
          *larger = pair[1];
          return out;
        }
      }
    }
    // A smaller string keeps its own smaller subtree; only its larger child can still fall on
    // either side, so the walk continues there.
    if (pb[len] < cur[len]) {
      *smaller = curMatch;
      smaller = pair + 1;
      curMatch = *smaller;
      lenSmaller = len;
    } else {
      *larger = curMatch;
      larger = pair;
      curMatch = *larger;
      lenLarger = len;
    }
  }
}

// Links the current position in without a search, and moves on.
void CMatchFinder::InsertAndMove(uint32_t curMatch) {
  if (m_binaryTree)
    TreeWalk<false>(curMatch, 0, nullptr);
  else
    m_links[m_cyclicPos] = curMatch;
  MovePos();
}

uint32_t* CMatchFinder::ChainSearch(uint32_t curMatch, uint32_t maxLen, uint32_t* out) {
  const uint8_t* cur = m_cursor;
  const uint32_t lenLimit = m_lenLimit;
  m_links[m_cyclicPos] = curMatch;
  for (uint32_t visits = m_cutValue; visits != 0; --visits) {
    uint32_t delta = m_pos - curMatch;
    if (delta >= m_cyclicSize) break;
    const uint8_t* pb = cur - delta;
    curMatch = m_links[CyclicIndex(delta)];
    // To beat the best so far a candidate must agree at index maxLen, so that byte is tested
    // first.
    if (pb[maxLen] == cur[maxLen] && pb[0] == cur[0]) {
      const uint32_t len = ExtendMatch(pb, cur, 1, lenLimit);
      if (maxLen < len) {
        maxLen = len;
        *out++ = len;
        *out++ = delta - 1;
        if (len == lenLimit) break;
      }
    }
  }
  return out;
}

uint32_t CMatchFinder::GetMatches(uint32_t* pairs) {
  const uint32_t lenLimit = m_lenLimit;
  if (lenLimit < m_hashBytes) {
    MovePos();
    return 0;
  }
  const uint8_t* cur = m_cursor;
  uint32_t* out = pairs;
  uint32_t maxLen = 1;
  uint32_t curMatch;
  if (m_hashBytes == 2) {
    uint32_t hv = cur[0] | (static_cast<uint32_t>(cur[1]) << 8);
    curMatch = m_heads[hv];
    m_heads[hv] = m_pos;
  } else {
    uint32_t t = (kHashCrc[cur[0]] ^ cur[1]);
    uint32_t h2 = t & (kHash2Size - 1);
    t ^= static_cast<uint32_t>(cur[2]) << 8;
    uint32_t d2 = m_pos - m_heads[h2];
    m_heads[h2] = m_pos;
    uint32_t dist = d2;
    // One byte settles it: the low 8 bits of h2 are a value fixed by cur[0], xor cur[1], so equal
    // h2 and equal cur[0] mean equal second bytes. The h3 test below extends this to the third.
    if (d2 < m_cyclicSize && cur[-static_cast<ptrdiff_t>(d2)] == cur[0]) {
      maxLen = 2;
      *out++ = 2;
      *out++ = d2 - 1;
    }
    uint32_t* mainHeads;
    uint32_t hv;
    if (m_hashBytes == 3) {
      mainHeads = m_heads + kHash2Size;
      hv = t & m_hashMask;
    } else {
      uint32_t h3 = t & (kHash3Size - 1);
      uint32_t d3 = m_pos - m_heads[kHash2Size + h3];
      m_heads[kHash2Size + h3] = m_pos;
      if (d3 != d2 && d3 < m_cyclicSize && cur[-static_cast<ptrdiff_t>(d3)] == cur[0]) {
        maxLen = 3;
        *out++ = 3;
        *out++ = d3 - 1;
        dist = d3;
      }
      mainHeads = m_heads + kHash2Size + kHash3Size;
      hv = (t ^ (kHashCrc[cur[3]] << 5)) & m_hashMask;
    }
    curMatch = mainHeads[hv];
    mainHeads[hv] = m_pos;
    // Gives the last pair its full length. At the limit nothing longer can exist, so the position
    // is just linked in.
    if (out != pairs) {
      const uint8_t* pb = cur - dist;
      maxLen = ExtendMatch(pb, cur, maxLen, lenLimit);
      out[-2] = maxLen;
      if (maxLen == lenLimit) {
        InsertAndMove(curMatch);
        return static_cast<uint32_t>(out - pairs);
      }
    }
    maxLen = std::max(maxLen, m_hashBytes - 1);
  }
  out = m_binaryTree ? TreeWalk<true>(curMatch, maxLen, out) : ChainSearch(curMatch, maxLen, out);
  MovePos();
  return static_cast<uint32_t>(out - pairs);
}

// Has to update the same heads with the same hashes as GetMatches, or later searches would miss
// the skipped positions.
void CMatchFinder::Skip(uint32_t count) {
  while (count-- != 0) {
    if (m_lenLimit < m_hashBytes) {
      MovePos();
      continue;
    }
    const uint8_t* cur = m_cursor;
    uint32_t curMatch;
    if (m_hashBytes == 2) {
      uint32_t hv = cur[0] | (static_cast<uint32_t>(cur[1]) << 8);
      curMatch = m_heads[hv];
      m_heads[hv] = m_pos;
    } else {
      uint32_t t = (kHashCrc[cur[0]] ^ cur[1]);
      m_heads[t & (kHash2Size - 1)] = m_pos;
      t ^= static_cast<uint32_t>(cur[2]) << 8;
      uint32_t* mainHeads;
      uint32_t hv;
      if (m_hashBytes == 3) {
        mainHeads = m_heads + kHash2Size;
        hv = t & m_hashMask;
      } else {
        m_heads[kHash2Size + (t & (kHash3Size - 1))] = m_pos;
        mainHeads = m_heads + kHash2Size + kHash3Size;
        hv = (t ^ (kHashCrc[cur[3]] << 5)) & m_hashMask;
      }
      curMatch = mainHeads[hv];
      mainHeads[hv] = m_pos;
    }
    InsertAndMove(curMatch);
  }
}

}  // namespace kestrel::codecs
