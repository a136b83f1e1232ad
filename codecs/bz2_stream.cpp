/*
 * Decodes joined bzip2 streams through libbz2 and hands out bytes as they are produced. Read opens
 * a stream when none is open, refills the packed buffer only once it is empty, and returns as soon
 * as one decompress call yields output. The end of a stream closes the libbz2 state, and the next
 * pass of the loop or the next Read looks for another header. The first failure is kept, so later
 * reads return -1 too.
 */
#include "codecs/bz2_stream.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>

namespace kestrel::codecs {

struct Bzip2Source::State {
  bz_stream bz{};
  bool open = false;
};

Bzip2Source::Bzip2Source(io::ByteSource& packed, io::ProgressFn progress)
    : DecodingSource(packed, std::move(progress)), state_(std::make_unique<State>()) {}

Bzip2Source::~Bzip2Source() {
  if (state_->open) BZ2_bzDecompressEnd(&state_->bz);
}

// A stream starts with "BZh"; after the first, anything else ends the data.
bool Bzip2Source::StartStream() {
  // Refill appends behind the bytes already held, so a header split between two reads is still
  // matched whole.
  while (avail_ < 3 && !inputEnded_)
    if (!Refill()) return false;
  if (avail_ < 3 || std::memcmp(next_, "BZh", 3) != 0) {
    if (first_) Fail(io::Unsupported("not bzip2 data"));
    ended_ = true;
    return false;
  }
  if (BZ2_bzDecompressInit(&state_->bz, 0, 0) != BZ_OK) {
    Fail(io::Damaged("out of memory"));
    return false;
  }
  state_->open = true;
  first_ = false;
  return true;
}

int64_t Bzip2Source::Read(void* buffer, size_t size) {
  if (!failure_.ok()) return -1;
  bz_stream& bz = state_->bz;
  // libbz2 counts output in 32-bit fields, so a larger request is cut to 1 GiB and the caller
  // reads again.
  const unsigned want = unsigned(std::min<size_t>(size, 1u << 30));
  while (!ended_ && want > 0) {
    if (!state_->open && !StartStream()) return failure_.ok() ? 0 : -1;
    if (avail_ == 0 && !inputEnded_ && !Refill()) return -1;
    bz.next_in = reinterpret_cast<char*>(next_);
    bz.avail_in = unsigned(avail_);
    bz.next_out = static_cast<char*>(buffer);
    bz.avail_out = want;
    int rc = BZ2_bzDecompress(&bz);
    const size_t used = avail_ - bz.avail_in, produced = want - bz.avail_out;
    next_ = reinterpret_cast<uint8_t*>(bz.next_in);
    avail_ = bz.avail_in;
    if (rc == BZ_STREAM_END) {
      BZ2_bzDecompressEnd(&bz);
      state_->open = false;
    } else if (rc != BZ_OK) {
      return Fail(io::Damaged("bzip2 data error"));
    } else if (produced == 0 && avail_ == 0 && inputEnded_) {
      return Fail(io::Truncated("bzip2 stream cut short"));
    } else if (produced == 0 && used == 0 && avail_ > 0) {
      return Fail(io::Damaged("bzip2 data error"));
    }
    if (produced) return int64_t(produced);
  }
  return 0;
}

}  // namespace kestrel::codecs
