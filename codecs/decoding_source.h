// What the sources that decode through a library share: the packed bytes, read in pieces into a
// buffer that keeps what the decoder has not taken yet, each piece told to the progress
// callback, and the one failure that ends the source.
#pragma once
#include <cstdint>
#include <memory>

#include "io/progress.h"
#include "io/stream.h"

namespace kestrel::codecs {

class DecodingSource : public io::ByteSource {
 public:
  io::Status Failure() const override { return failure_; }
  // Packed bytes taken from the source so far (a few may lie past the stream's end).
  uint64_t PackedRead() const { return packedRead_; }

 protected:
  // `progress` is told the packed bytes taken from `packed`; false from it stops the read.
  DecodingSource(io::ByteSource& packed, io::ProgressFn progress);
  // Moves the unread bytes to the front and appends what the packed source gives (inputEnded_
  // once it has no more); false when it fails or progress stops, with the failure set.
  bool Refill();
  // Keeps the first failure; -1 for Read to return.
  int64_t Fail(io::Status status);

  std::unique_ptr<uint8_t[]> in_;
  uint8_t* next_;
  size_t avail_ = 0;
  bool inputEnded_ = false;
  io::Status failure_;

 private:
  io::ByteSource& packed_;
  io::ProgressFn progress_;
  uint64_t packedRead_ = 0;
};

}  // namespace kestrel::codecs
