/*
 * Keeps the buffer of packed bytes that the library decoders draw from, and the first failure that
 * they or the input meet.
 */
#include "codecs/decoding_source.h"

#include <cstring>

namespace kestrel::codecs {

namespace {
constexpr size_t kInputSize = 64 * 1024;
}

DecodingSource::DecodingSource(io::ByteSource& packed, io::ProgressFn progress)
    : in_(new uint8_t[kInputSize]), next_(in_.get()), packed_(packed), progress_(std::move(progress)) {}

int64_t DecodingSource::Fail(io::Status status) {
  if (failure_.ok()) failure_ = std::move(status);
  return -1;
}

bool DecodingSource::Refill() {
  if (avail_ && next_ != in_.get()) std::memmove(in_.get(), next_, avail_);
  next_ = in_.get();
  // Needs free space in the buffer: a full one would ask for 0 bytes, and a 0 answer is taken as
  // the end of the input.
  int64_t n = packed_.Read(in_.get() + avail_, kInputSize - avail_);
  if (n < 0) {
    Fail(packed_.Failure());
    return false;
  }
  if (n == 0) inputEnded_ = true;
  packedRead_ += uint64_t(n);
  avail_ += size_t(n);
  if (n > 0 && !io::Report(progress_, uint64_t(n))) {
    Fail(io::Stopped());
    return false;
  }
  return true;
}

}  // namespace kestrel::codecs
