#include "codecs/bz2_stream.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>

namespace kestrel::codecs {

namespace {
constexpr size_t kInputSize = 64 * 1024;
}

struct Bzip2Source::State {
  bz_stream bz{};
  bool open = false;
  char in[kInputSize];
  char* next = in;
  size_t avail = 0;
};

Bzip2Source::Bzip2Source(io::ByteSource& packed, io::ProgressFn progress)
    : packed_(packed), progress_(std::move(progress)), state_(std::make_unique<State>()) {}

Bzip2Source::~Bzip2Source() {
  if (state_->open) BZ2_bzDecompressEnd(&state_->bz);
}

int64_t Bzip2Source::Fail(io::Status status) {
  if (failure_.ok()) failure_ = std::move(status);
  return -1;
}

// Keeps the unread input, moved to the front, and appends what the packed source gives.
bool Bzip2Source::Refill() {
  State& s = *state_;
  if (s.avail && s.next != s.in) std::memmove(s.in, s.next, s.avail);
  s.next = s.in;
  int64_t n = packed_.Read(s.in + s.avail, kInputSize - s.avail);
  if (n < 0) {
    Fail(packed_.Failure());
    return false;
  }
  if (n == 0) inputEnded_ = true;
  packedRead_ += uint64_t(n);
  s.avail += size_t(n);
  if (n > 0 && !io::Report(progress_, uint64_t(n))) {
    Fail(io::Stopped());
    return false;
  }
  return true;
}

// A stream starts with "BZh"; after the first, anything else ends the data.
bool Bzip2Source::StartStream() {
  State& s = *state_;
  while (s.avail < 3 && !inputEnded_)
    if (!Refill()) return false;
  if (s.avail < 3 || std::memcmp(s.next, "BZh", 3) != 0) {
    if (first_) Fail(io::Unsupported("not bzip2 data"));
    ended_ = true;
    return false;
  }
  if (BZ2_bzDecompressInit(&s.bz, 0, 0) != BZ_OK) {
    Fail(io::Damaged("out of memory"));
    return false;
  }
  s.open = true;
  first_ = false;
  return true;
}

int64_t Bzip2Source::Read(void* buffer, size_t size) {
  if (!failure_.ok()) return -1;
  State& s = *state_;
  const unsigned want = unsigned(std::min<size_t>(size, 1u << 30));
  while (!ended_ && want > 0) {
    if (!s.open && !StartStream()) return failure_.ok() ? 0 : -1;
    if (s.avail == 0 && !inputEnded_ && !Refill()) return -1;
    s.bz.next_in = s.next;
    s.bz.avail_in = unsigned(s.avail);
    s.bz.next_out = static_cast<char*>(buffer);
    s.bz.avail_out = want;
    int rc = BZ2_bzDecompress(&s.bz);
    const size_t used = s.avail - s.bz.avail_in, produced = want - s.bz.avail_out;
    s.next = s.bz.next_in;
    s.avail = s.bz.avail_in;
    if (rc == BZ_STREAM_END) {
      BZ2_bzDecompressEnd(&s.bz);
      s.open = false;
    } else if (rc != BZ_OK) {
      return Fail(io::Damaged("bzip2 data error"));
    } else if (produced == 0 && s.avail == 0 && inputEnded_) {
      return Fail(io::Truncated("bzip2 stream cut short"));
    } else if (produced == 0 && used == 0 && s.avail > 0) {
      return Fail(io::Damaged("bzip2 data error"));
    }
    if (produced) return int64_t(produced);
  }
  return 0;
}

}  // namespace kestrel::codecs
