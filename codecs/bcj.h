// x86 branch filters: BCJ (CALL/JMP addresses made absolute) and BCJ2 (four-stream split).
#pragma once
#include <cstddef>
#include <cstdint>

#include "io/stream.h"

namespace kestrel::codecs {

// Converts the E8/E9 operands of `data` (encoding 1: relative to absolute; 0: back). `position` is
// the stream offset of data[0]; `state` carries the recent-opcode mask between calls. Returns the
// bytes processed; the rest (at most 4) belongs at the front of the next call. Below 5 bytes: 0.
size_t BcjX86Convert(uint8_t* data, size_t size, uint32_t position, uint32_t& state, bool encoding);

// Rebuilds x86 code from the main, CALL, JMP and selector streams: 0 when exactly outputSize
// bytes were produced, 1 on a data error.
int DecodeBcj2(const uint8_t* main, size_t mainSize, const uint8_t* call, size_t callSize,
               const uint8_t* jump, size_t jumpSize, const uint8_t* selector, size_t selectorSize,
               uint8_t* output, size_t outputSize);

// Streaming forms used by the folder decoder.
class BcjDecoderSource : public io::ByteSource {
 public:
  explicit BcjDecoderSource(io::ByteSource& in) : in_(in) {}
  int64_t Read(void* buffer, size_t size) override;
  io::Status Failure() const override { return in_.Failure(); }

 private:
  io::ByteSource& in_;
  uint8_t buf_[1 << 16];
  size_t start_ = 0, ready_ = 0, end_ = 0;  // [start_, ready_) converted, [ready_, end_) pending
  uint32_t position_ = 0, state_ = 0;
  bool eof_ = false;
};

class Bcj2DecoderSource : public io::ByteSource {
 public:
  Bcj2DecoderSource(io::ByteSource& main, io::ByteSource& call, io::ByteSource& jump, io::ByteSource& selector,
                    uint64_t outSize);
  int64_t Read(void* buffer, size_t size) override;
  io::Status Failure() const override { return failure_; }

 private:
  // Buffered byte reader over one input stream.
  struct Input {
    io::ByteSource* src = nullptr;
    uint8_t buf[1 << 14];
    size_t pos = 0, end = 0;
    bool eof = false, error = false;
    bool Get(uint8_t& b);
  };
  bool DecodeBit(uint32_t& prob, int& bit);

  Input main_, call_, jump_, sel_;
  uint64_t outSize_, produced_ = 0;
  uint32_t probs_[258];
  uint32_t range_ = 0xFFFFFFFF, code_ = 0;
  uint8_t prev_ = 0;
  uint8_t pending_[4];
  int pendingPos_ = 4;  // bytes of a converted address still to hand out
  bool started_ = false;
  io::Status failure_;
};

}  // namespace kestrel::codecs
