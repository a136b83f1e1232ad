// Decodes a Unix compress (.Z) file: adaptive LZW with 9- to 16-bit codes in block mode.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/decode_io.h"

namespace kestrel {

class CCompressZDecoder {
 public:
  static constexpr int kRefused = 0;    // not a .Z file, width outside 9..16, no block mode, no output
  static constexpr int kOk = 1;         // decoded to the end of the codes
  static constexpr int kDataError = 2;  // a code that names no entry: the data is damaged

  CCompressZDecoder() = default;
  virtual ~CCompressZDecoder() = default;

  // Decodes into the output path; the file appears only when the decode succeeded, and never
  // over the input itself.
  int Decode(const std::string& inputPath, const std::string& outputPath);
  // Same from any source into any sink; the sink keeps what was decoded on a failure.
  int Decode(ByteSource& input, ByteSink& output);
  uint64_t OutputCount() const { return outCount_; }

 private:
  bool FillBits(int n);
  uint32_t TakeBits(int n);

  ByteSource* in_ = nullptr;
  std::vector<uint8_t> inBuf_;
  size_t inPos_ = 0, inLen_ = 0;
  bool inEnd_ = false;
  uint64_t bitBuffer_ = 0;
  int bitCount_ = 0;
  uint64_t outCount_ = 0;
  std::vector<uint16_t> prefix_;
  std::vector<uint8_t> suffix_, stack_;
};

}  // namespace kestrel
