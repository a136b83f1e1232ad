// The range decoder of PPMd streams in 7z archives.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/stream.h"

namespace kestrel::codecs {

// Reads the packed stream in 1 MiB blocks, never past the packed size it is given. Past the end
// it yields 0xFF bytes and remembers that it had to.
class CPpmdRangeDecoder {
 public:
  static constexpr size_t kBlockSize = size_t{1} << 20;

  CPpmdRangeDecoder();
  ~CPpmdRangeDecoder();
  CPpmdRangeDecoder(const CPpmdRangeDecoder&) = delete;
  CPpmdRangeDecoder& operator=(const CPpmdRangeDecoder&) = delete;

  // Takes the input block; false when it cannot be had.
  bool Allocate();
  // Starts on a new stream of at most `packSize` bytes and loads the first five bytes. False
  // when the first byte is not 0, which no encoder writes.
  bool Start(io::ByteSource& source, uint64_t packSize);

  // The three operations the model decodes with: the count within a total, taking a symbol's
  // range out, and a binary decision of probability size0 / 2^totalBits.
  __attribute__((always_inline)) uint32_t ScaleTotal(uint32_t total) {
    m_range /= total;
    return m_code / m_range;
  }
  __attribute__((always_inline)) void Consume(uint32_t start, uint32_t size) {
    m_code -= start * m_range;
    m_range *= size;
    Normalize();
  }
  __attribute__((always_inline)) uint32_t DecodeBinary(uint32_t size0, unsigned totalBits) {
    uint32_t bound = (m_range >> totalBits) * size0;
    uint32_t bit;
    if (m_code < bound) {
      m_range = bound;
      bit = 0;
    } else {
      m_code -= bound;
      m_range -= bound;
      bit = 1;
    }
    Normalize();
    return bit;
  }

  // The decoder needed bytes beyond the packed stream (or the source failed).
  bool RanPastEnd() const { return m_pastEnd; }
  bool ReadFailed() const { return m_readFailed; }
  bool OutOfInput() const { return m_pastEnd || m_readFailed; }
  // Packed bytes consumed so far.
  uint64_t Consumed() const { return m_consumedBefore + m_pos; }

 private:
  static constexpr uint32_t kTop = uint32_t{1} << 24;

  __attribute__((always_inline)) void Normalize() {
    while (m_range < kTop) {
      m_code = (m_code << 8) | NextByte();
      m_range <<= 8;
    }
  }
  __attribute__((always_inline)) uint8_t NextByte() { return m_pos < m_limit ? m_block[m_pos++] : Refill(); }
  uint8_t Refill();

  std::unique_ptr<uint8_t[]> m_block;
  io::ByteSource* m_source = nullptr;
  uint64_t m_remaining = 0;       // bytes of the packed stream not yet read into the block
  uint64_t m_consumedBefore = 0;  // bytes consumed from earlier blocks
  size_t m_pos = 0, m_limit = 0;
  bool m_pastEnd = false, m_readFailed = false;
  uint32_t m_range = 0, m_code = 0;
};

}  // namespace kestrel::codecs
