#include "codecs/bz2_stream.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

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
    if (first_) Fail(s.avail == 0 ? io::Truncated("no bzip2 data") : io::Damaged("not bzip2 data"));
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

namespace kestrel {

Bz2Result DecodeBzip2(ByteSource& input, ByteSink& output, DecodeProgress* target) {
  std::vector<char> in(65536), out(65536);
  bz_stream bz;
  std::memset(&bz, 0, sizeof bz);
  size_t avail = 0;
  const char* next = in.data();
  bool inputEnded = false;
  auto refill = [&]() {
    if (avail > 0 || inputEnded) return;
    int64_t n = input.Read(reinterpret_cast<uint8_t*>(in.data()), in.size());
    if (n <= 0) {
      inputEnded = true;
      return;
    }
    next = in.data();
    avail = static_cast<size_t>(n);
    if (target) target->AddProgress(static_cast<uint64_t>(n));
  };
  bool first = true;
  for (;;) {
    // A new stream starts here: "BZh" or, after the first, the end of the file.
    refill();
    if (avail == 0) return first ? Bz2Result::NotBzip2 : Bz2Result::Ok;
    if (avail < 3) {  // the signature may straddle a read
      std::memmove(in.data(), next, avail);
      next = in.data();
      int64_t n = input.Read(reinterpret_cast<uint8_t*>(in.data()) + avail, in.size() - avail);
      if (n > 0) avail += static_cast<size_t>(n);
    }
    if (avail < 3 || std::memcmp(next, "BZh", 3) != 0)
      return first ? Bz2Result::NotBzip2 : Bz2Result::Ok;  // trailing bytes after a stream are ignored
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return Bz2Result::DataError;
    int rc = BZ_OK;
    while (rc != BZ_STREAM_END) {
      if (target && !target->KeepGoing()) {
        BZ2_bzDecompressEnd(&bz);
        return Bz2Result::Stopped;
      }
      refill();
      bz.next_in = const_cast<char*>(next);
      bz.avail_in = static_cast<unsigned>(avail);
      bz.next_out = out.data();
      bz.avail_out = static_cast<unsigned>(out.size());
      rc = BZ2_bzDecompress(&bz);
      next = bz.next_in;
      avail = bz.avail_in;
      size_t produced = out.size() - bz.avail_out;
      if (rc != BZ_OK && rc != BZ_STREAM_END) {
        BZ2_bzDecompressEnd(&bz);
        return Bz2Result::DataError;
      }
      if (produced && !output.Write(reinterpret_cast<uint8_t*>(out.data()), produced)) {
        BZ2_bzDecompressEnd(&bz);
        return Bz2Result::WriteError;
      }
      if (rc == BZ_OK && produced == 0 && avail == 0 && inputEnded) {  // cut off inside a stream
        BZ2_bzDecompressEnd(&bz);
        return Bz2Result::DataError;
      }
    }
    BZ2_bzDecompressEnd(&bz);
    first = false;
  }
}

}  // namespace kestrel
