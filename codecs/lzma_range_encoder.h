// The LZMA range coder: output buffer, bit and bit-tree coding, and bit prices in 1/64 bit.
#pragma once
#include <cstdint>
#include <memory>

#include "io/stream.h"

namespace kestrel::codecs {

// Probability of a 0 bit in 11 bits; every probability starts at half.
using BitProbability = uint16_t;
constexpr uint32_t kProbabilityBits = 11;
constexpr uint32_t kProbabilityOne = 1u << kProbabilityBits;
constexpr BitProbability kProbabilityHalf = kProbabilityOne / 2;
constexpr uint32_t kMoveBits = 5;
constexpr uint32_t kPriceBits = 6;  // prices are in 1/64 bit

// Price of a bit under a probability, from a table filled once.
struct BitPrices {
  uint32_t table[kProbabilityOne >> 2]{};
  constexpr BitPrices() {
    for (int n = 8; n >= 0; --n) {
      uint32_t first = 1u << (8 - n), end = 1u << (9 - n);
      for (uint32_t j = first; j < end; ++j) table[j] = 64u * n + (((end - j) * 64u) >> (8 - n));
    }
  }
};
extern const BitPrices g_bitPrices;

inline uint32_t Price0(BitProbability p) { return g_bitPrices.table[p >> 2]; }
inline uint32_t Price1(BitProbability p) { return g_bitPrices.table[(kProbabilityOne - p) >> 2]; }
inline uint32_t PriceBit(BitProbability p, uint32_t bit) { return bit ? Price1(p) : Price0(p); }

// Buffers the coder's bytes and hands them to the sink a block at a time. A failed write is
// remembered; later bytes are dropped so the encoder can stop at its next check.
class COutputBuffer {
 public:
  ~COutputBuffer() = default;
  bool Create(uint32_t size);
  void SetSink(io::ByteSink* sink) { m_sink = sink; }
  void Init() {
    m_pos = 0;
    m_failed = false;
    m_written = 0;
  }
  void WriteByte(uint8_t b) {
    m_buffer[m_pos++] = b;
    if (m_pos == m_size) FlushPart();
  }
  // Hands every buffered byte to the sink; false when a write failed (now or earlier).
  bool Flush();
  bool Failed() const { return m_failed; }
  uint64_t BytesOut() const { return m_written + m_pos; }

 private:
  void FlushPart();

  std::unique_ptr<uint8_t[]> m_buffer;
  uint32_t m_size = 0;
  uint32_t m_pos = 0;
  uint64_t m_written = 0;
  bool m_failed = false;
  io::ByteSink* m_sink = nullptr;
};

class CLzmaRangeEncoder {
 public:
  COutputBuffer& Output() { return m_out; }
  void Init() {
    m_low = 0;
    m_range = 0xFFFFFFFF;
    m_cache = 0;
    m_cacheSize = 1;
    m_out.Init();
  }
  void EncodeBit(BitProbability& p, uint32_t bit) {
    uint32_t bound = (m_range >> kProbabilityBits) * p;
    if (bit == 0) {
      m_range = bound;
      p = static_cast<BitProbability>(p + ((kProbabilityOne - p) >> kMoveBits));
    } else {
      m_low += bound;
      m_range -= bound;
      p = static_cast<BitProbability>(p - (p >> kMoveBits));
    }
    if (m_range < (1u << 24)) {
      m_range <<= 8;
      ShiftLow();
    }
  }
  void EncodeDirectBits(uint32_t value, int count) {
    while (count-- > 0) {
      m_range >>= 1;
      m_low += m_range & (0u - ((value >> count) & 1));
      if (m_range < (1u << 24)) {
        m_range <<= 8;
        ShiftLow();
      }
    }
  }
  void FlushData() {
    for (int i = 0; i < 5; ++i) ShiftLow();
  }
  void ShiftLow();

  // Bit trees: `bits` levels, node 1 first; the forward form codes the high bit first.
  void EncodeTree(BitProbability* probs, int bits, uint32_t symbol) {
    uint32_t m = 1;
    for (int i = bits - 1; i >= 0; --i) {
      uint32_t bit = (symbol >> i) & 1;
      EncodeBit(probs[m], bit);
      m = (m << 1) | bit;
    }
  }
  void EncodeReverseTree(BitProbability* probs, int bits, uint32_t symbol) {
    uint32_t m = 1;
    for (int i = 0; i < bits; ++i) {
      uint32_t bit = symbol & 1;
      symbol >>= 1;
      EncodeBit(probs[m], bit);
      m = (m << 1) | bit;
    }
  }

 private:
  uint64_t m_low = 0;
  uint32_t m_range = 0xFFFFFFFF;
  uint8_t m_cache = 0;
  uint64_t m_cacheSize = 1;
  COutputBuffer m_out;
};

inline uint32_t TreePrice(const BitProbability* probs, int bits, uint32_t symbol) {
  uint32_t price = 0;
  uint32_t m = 1;
  for (int i = bits - 1; i >= 0; --i) {
    uint32_t bit = (symbol >> i) & 1;
    price += PriceBit(probs[m], bit);
    m = (m << 1) | bit;
  }
  return price;
}

inline uint32_t ReverseTreePrice(const BitProbability* probs, int bits, uint32_t symbol) {
  uint32_t price = 0;
  uint32_t m = 1;
  for (int i = 0; i < bits; ++i) {
    uint32_t bit = symbol & 1;
    symbol >>= 1;
    price += PriceBit(probs[m], bit);
    m = (m << 1) | bit;
  }
  return price;
}

}  // namespace kestrel::codecs
