/*
 * Moves settled bytes from the range coder to the sink: ShiftLow resolves carries and fills the
 * output buffer, which FlushPart empties, remembering a failed write.
 */
#include "codecs/lzma_range_encoder.h"

#include <new>

namespace kestrel::codecs {

constinit const BitPrices g_bitPrices{};

bool COutputBuffer::Create(uint32_t size) {
  if (size == 0) size = 1;
  if (m_buffer && m_size == size) return true;
  m_buffer.reset(new (std::nothrow) uint8_t[size]);
  m_size = m_buffer ? size : 0;
  return m_buffer != nullptr;
}

void COutputBuffer::FlushPart() {
  if (!m_failed && m_pos != 0) {
    if (m_sink == nullptr || !m_sink->Write(m_buffer.get(), m_pos)) m_failed = true;
  }
  m_written += m_pos;
  m_pos = 0;
}

bool COutputBuffer::Flush() {
  FlushPart();
  return !m_failed;
}

void CLzmaRangeEncoder::ShiftLow() {
  if (static_cast<uint32_t>(m_low) < 0xFF000000u || (m_low >> 32) != 0) {
    uint8_t carry = static_cast<uint8_t>(m_low >> 32);
    uint8_t temp = m_cache;
    // A carry can still ripple through held 0xFF bytes. With cache 0x12, m_cacheSize 3 and a
    // carry, this writes 0x13, 0x00, 0x00.
    do {
      m_out.WriteByte(static_cast<uint8_t>(temp + carry));
      temp = 0xFF;
    } while (--m_cacheSize != 0);
    m_cache = static_cast<uint8_t>(m_low >> 24);
  }
  ++m_cacheSize;
  m_low = (m_low & 0x00FFFFFFu) << 8;
}

}  // namespace kestrel::codecs
