// Decodes a Unix compress (.Z) file: adaptive LZW with 9- to 16-bit codes in block mode.
#pragma once
#include <cstdint>
#include <vector>

#include "io/stream.h"

namespace kestrel::codecs {

class CCompressZDecoder {
 public:
  CCompressZDecoder() = default;
  virtual ~CCompressZDecoder() = default;

  // Decodes to the end of the codes; the sink keeps what was decoded on a failure. Unsupported:
  // not a .Z file, a width outside 9..16, no block mode. Damaged: a code that names no entry.
  io::Status Decode(io::ByteSource& input, io::ByteSink& output);
  uint64_t OutputCount() const { return outCount_; }

 private:
  bool FillBits(int n);
  uint32_t TakeBits(int n);

  io::ByteSource* in_ = nullptr;
  std::vector<uint8_t> inBuf_;
  size_t inPos_ = 0, inLen_ = 0;
  bool inEnd_ = false, readFailed_ = false;
  uint64_t bitBuffer_ = 0;
  int bitCount_ = 0;
  uint64_t outCount_ = 0;
  std::vector<uint16_t> prefix_;
  std::vector<uint8_t> suffix_, stack_;
};

}  // namespace kestrel::codecs
