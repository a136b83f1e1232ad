// A canonical static-Huffman decode table, shared by the LZH, ARJ and zoo decoders.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace kestrel::codecs {

class CHuffmanTable {
 public:
  static constexpr unsigned kMaxLength = 16;
  static constexpr unsigned kQuickBits = 10;

  explicit CHuffmanTable(unsigned symbolCount) : symbolCount_(symbolCount), symbols_(symbolCount, -1) {}

  unsigned SymbolCount() const { return symbolCount_; }

  // Builds the table from one code length per symbol (0: unused). Fails on a length above 16
  // or an over-full code space; an incomplete code space fails only when `requireComplete`
  // (its unassigned codes otherwise decode to -1).
  bool Build(const uint8_t* lengths, bool requireComplete);

  // Every code of the block stands for this one symbol and consumes no bits.
  void SetSingleValue(int symbol) { single_ = symbol; }

  // Decodes the symbol at the front of `peek16` (the next 16 bits, first bit highest) and sets
  // `length` to the bits it takes. Returns -1 when the bits reach no symbol.
  int Decode(uint32_t peek16, unsigned& length) const {
    if (single_ >= 0) {
      length = 0;
      return single_;
    }
    uint32_t e = quick_[peek16 >> (16 - kQuickBits)];
    if (e >> 16) {
      length = e >> 16;
      return static_cast<int16_t>(e & 0xFFFF);
    }
    return DecodeLong(peek16, length);
  }

 private:
  int DecodeLong(uint32_t peek16, unsigned& length) const;

  unsigned symbolCount_;
  int single_ = -1;
  std::array<uint32_t, kMaxLength + 1> limits_{};      // first left-aligned code longer than L
  std::array<uint32_t, kMaxLength + 1> firstIndex_{};  // index in symbols_ of the first code of length L
  std::array<uint32_t, 1u << kQuickBits> quick_{};     // symbol | length << 16; length 0: long code
  std::vector<int> symbols_;                           // sorted by length, then value
};

}  // namespace kestrel::codecs
