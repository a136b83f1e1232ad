// Raw LZMA stream decoder (the 7z LZMA coder): 5 property bytes, a known output size, an optional
// end marker. Its window grows with the output up to the dictionary size, so memory follows what
// the data really produces.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/stream.h"

namespace kestrel::codecs {

class CLzmaDecoder : public io::ByteSource {
 public:
  // lc, lp and pb from byte 0 ((pb * 5 + lp) * 9 + lc, at most 224) and the dictionary size.
  io::Status SetProperties(const uint8_t* props, size_t size);
  // Starts a stream of exactly `outSize` bytes read from `in`.
  void Init(io::ByteSource& in, uint64_t outSize);
  // Decoded bytes, 0 at the end of the stream. A stream that ends early (end marker, input
  // running dry) or that breaks the format fails (-1), and Failure() says why.
  int64_t Read(void* buffer, size_t size) override;
  io::Status Failure() const override { return failure_; }

  unsigned lc() const { return lc_; }
  unsigned lp() const { return lp_; }
  unsigned pb() const { return pb_; }
  uint32_t DictionarySize() const { return dictSize_; }
  uint64_t Produced() const { return total_; }
  bool SawEndMarker() const { return marker_; }
  size_t WindowBytes() const { return win_.size(); }

 private:
  io::Status DecodeChunk(size_t limit);
  uint8_t RefillByte();
  int64_t Fail(io::Status why);

  unsigned lc_ = 3, lp_ = 0, pb_ = 2;
  uint32_t dictSize_ = 0;
  io::ByteSource* in_ = nullptr;
  std::vector<uint16_t> probs_;
  std::vector<uint8_t> win_;
  size_t winMax_ = 0, dicPos_ = 0;
  bool full_ = false;
  uint64_t outSize_ = 0, total_ = 0;
  uint32_t range_ = 0, code_ = 0, state_ = 0, reps_[4] = {};
  uint32_t remainLen_ = 0;
  bool started_ = false, marker_ = false;
  io::Status failure_;
  bool inFailed_ = false, inDry_ = false;
  uint8_t inBuf_[1 << 16];
  const uint8_t* inPos_ = inBuf_;
  const uint8_t* inEnd_ = inBuf_;
};

}  // namespace kestrel::codecs
