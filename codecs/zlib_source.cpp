#include "codecs/zlib_source.h"

#include <zlib.h>

#include <algorithm>

namespace kestrel::codecs {

struct InflateSource::State {
  z_stream zs{};
  bool open = false;
};

InflateSource::InflateSource(io::ByteSource& packed, Framing framing, io::ProgressFn progress)
    : DecodingSource(packed, std::move(progress)), framing_(framing), state_(std::make_unique<State>()) {
  int bits = framing == Framing::kRaw ? -15 : framing == Framing::kZlib ? 15 : 15 + 16;
  state_->open = inflateInit2(&state_->zs, bits) == Z_OK;
  if (!state_->open) failure_ = io::Damaged("out of memory");
}

InflateSource::~InflateSource() {
  if (state_->open) inflateEnd(&state_->zs);
}

// After a gzip member: another follows when the next bytes are its magic; anything else ends
// the data, as gzip -d reads trailing bytes.
bool InflateSource::NextMemberFollows() {
  while (avail_ < 2 && !inputEnded_)
    if (!Refill()) return false;
  return avail_ >= 2 && next_[0] == 0x1F && next_[1] == 0x8B;
}

int64_t InflateSource::Read(void* buffer, size_t size) {
  if (!failure_.ok()) return -1;
  if (ended_ || size == 0) return 0;
  z_stream& zs = state_->zs;
  const uInt want = uInt(std::min<size_t>(size, 1u << 30));
  zs.next_out = static_cast<Bytef*>(buffer);
  zs.avail_out = want;
  // The buffer is filled whole where the data allows: a match that reaches back before the start
  // of an inflate call's output is copied out of zlib's window, so few large calls decode fastest.
  while (zs.avail_out > 0) {
    if (avail_ == 0 && !inputEnded_ && !Refill()) break;
    const uInt room = zs.avail_out;
    zs.next_in = next_;
    zs.avail_in = uInt(avail_);
    int rc = inflate(&zs, Z_NO_FLUSH);
    const size_t used = avail_ - zs.avail_in;
    next_ = zs.next_in;
    avail_ = zs.avail_in;
    if (rc == Z_STREAM_END) {
      if (framing_ == Framing::kGzip && NextMemberFollows()) {
        inflateReset(&zs);
        continue;
      }
      if (failure_.ok()) ended_ = true;
      break;
    }
    if (rc == Z_NEED_DICT) {
      Fail(io::Unsupported("deflate stream with a preset dictionary"));
      break;
    }
    if (rc == Z_DATA_ERROR) {
      Fail(io::Damaged(zs.msg ? zs.msg : "deflate data error"));
      break;
    }
    if (rc == Z_MEM_ERROR) {
      Fail(io::Damaged("out of memory"));
      break;
    }
    if (zs.avail_out == room && used == 0) {
      Fail(avail_ == 0 && inputEnded_ ? io::Truncated("deflate stream cut short") : io::Damaged("deflate data error"));
      break;
    }
  }
  // What was decoded before a failure is handed out first; the failure comes with the next read.
  const size_t produced = want - zs.avail_out;
  if (produced > 0) return int64_t(produced);
  return failure_.ok() ? 0 : -1;
}

}  // namespace kestrel::codecs
