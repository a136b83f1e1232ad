/*
 * Feeds packed bytes to the range decoder from a block that Refill reloads from the source.
 * Allocate must succeed before Start, since reads land in that block. The end of input or a failed
 * read sets a flag that lasts until the next Start.
 */
#include "codecs/ppmd_range_decoder.h"

#include <algorithm>
#include <new>

namespace kestrel::codecs {

CPpmdRangeDecoder::CPpmdRangeDecoder() = default;
CPpmdRangeDecoder::~CPpmdRangeDecoder() = default;

bool CPpmdRangeDecoder::Allocate() {
  if (!m_block) m_block.reset(new (std::nothrow) uint8_t[kBlockSize]);
  return m_block != nullptr;
}

bool CPpmdRangeDecoder::Start(io::ByteSource& source, uint64_t packSize) {
  m_source = &source;
  m_remaining = packSize;
  m_consumedBefore = 0;
  m_pos = m_limit = 0;
  m_pastEnd = m_readFailed = false;
  m_code = 0;
  m_range = 0xFFFFFFFF;
  uint8_t first = NextByte();
  // The first byte serves only the check below; these four fill the 32-bit code, highest byte
  // first.
  for (int i = 0; i < 4; ++i) m_code = (m_code << 8) | NextByte();
  return first == 0;
}

uint8_t CPpmdRangeDecoder::Refill() {
  if (m_pastEnd || m_readFailed) return 0xFF;
  m_consumedBefore += m_limit;
  m_pos = m_limit = 0;
  size_t want = static_cast<size_t>(std::min<uint64_t>(kBlockSize, m_remaining));
  if (want == 0) {
    m_pastEnd = true;
    return 0xFF;
  }
  int64_t read = m_source->Read(m_block.get(), want);
  if (read < 0) {
    m_readFailed = true;
    return 0xFF;
  }
  size_t got = std::min(size_t(read), want);
  if (got == 0) {
    m_pastEnd = true;
    return 0xFF;
  }
  m_remaining -= got;
  m_limit = got;
  return m_block[m_pos++];
}

}  // namespace kestrel::codecs
