/*
 * Supplies the range decoder with packed bytes in blocks, never asking the source for more than
 * the pack size. Allocate has to succeed before Start, since Refill reads into that block.
 */
#include "sevenzip/engine/ppmd_range_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kestrel::sevenzip {

bool PpmdMemorySource::Read(uint8_t* data, size_t size, size_t* read) {
  size_t n = std::min(size, m_size - m_pos);
  if (n) std::memcpy(data, m_data + m_pos, n);
  m_pos += n;
  *read = n;
  return true;
}

CPpmdRangeDecoder::CPpmdRangeDecoder() = default;
CPpmdRangeDecoder::~CPpmdRangeDecoder() = default;

bool CPpmdRangeDecoder::Allocate() {
  if (!m_block) m_block.reset(new (std::nothrow) uint8_t[kBlockSize]);
  return m_block != nullptr;
}

bool CPpmdRangeDecoder::Start(PpmdByteSource& source, uint64_t packSize) {
  m_source = &source;
  m_remaining = packSize;
  m_consumedBefore = 0;
  m_pos = m_limit = 0;
  m_pastEnd = m_readFailed = false;
  m_code = 0;
  m_range = 0xFFFFFFFF;
  uint8_t first = NextByte();
  // The bytes 12 34 56 78 give a code of 0x12345678, after a first byte that has to be 0.
  for (int i = 0; i < 4; ++i) m_code = (m_code << 8) | NextByte();
  return first == 0;
}

uint8_t CPpmdRangeDecoder::Refill() {
  // Both flags are sticky until the next Start: 0xFF then stands in for input, and only the flags
  // tell it from real data.
  if (m_pastEnd || m_readFailed) return 0xFF;
  m_consumedBefore += m_limit;
  m_pos = m_limit = 0;
  size_t want = static_cast<size_t>(std::min<uint64_t>(kBlockSize, m_remaining));
  size_t got = 0;
  if (want == 0) {
    m_pastEnd = true;
    return 0xFF;
  }
  if (!m_source->Read(m_block.get(), want, &got)) {
    m_readFailed = true;
    return 0xFF;
  }
  got = std::min(got, want);
  if (got == 0) {
    m_pastEnd = true;
    return 0xFF;
  }
  m_remaining -= got;
  m_limit = got;
  return m_block[m_pos++];
}

}  // namespace kestrel::sevenzip
