/*
 * Hands out an in-memory input piece by piece: ten bytes with a piece limit of 4 arrive as 4, 4
 * and 2, then 0 for the end.
 */
#include "sevenzip/engine/encode_streams.h"

#include <algorithm>
#include <cstring>

namespace kestrel::sevenzip {

bool MemoryEncodeSource::Read(uint8_t* dest, uint32_t size, uint32_t& got) {
  size_t n = std::min<size_t>(size, m_data.size() - m_pos);
  if (m_pieceLimit != 0) n = std::min<size_t>(n, m_pieceLimit);
  if (n != 0) std::memcpy(dest, m_data.data() + m_pos, n);
  m_pos += n;
  got = static_cast<uint32_t>(n);
  return true;
}

}  // namespace kestrel::sevenzip
