#include "codecs/zlib_source.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace kestrel::codecs {

namespace {
constexpr size_t kInputSize = 64 * 1024;
}

struct InflateSource::State {
  z_stream zs{};
  bool open = false;
  Bytef in[kInputSize];
};

InflateSource::InflateSource(io::ByteSource& packed, Framing framing, io::ProgressFn progress)
    : packed_(packed), framing_(framing), progress_(std::move(progress)), state_(std::make_unique<State>()) {
  int bits = framing == Framing::kRaw ? -15 : framing == Framing::kZlib ? 15 : 15 + 16;
  state_->open = inflateInit2(&state_->zs, bits) == Z_OK;
  if (!state_->open) failure_ = io::Damaged("out of memory");
}

InflateSource::~InflateSource() {
  if (state_->open) inflateEnd(&state_->zs);
}

int64_t InflateSource::Fail(io::Status status) {
  if (failure_.ok()) failure_ = std::move(status);
  return -1;
}

// Keeps the unread input, moved to the front, and appends what the packed source gives.
bool InflateSource::Refill(size_t keep) {
  z_stream& zs = state_->zs;
  if (keep && zs.next_in != state_->in) std::memmove(state_->in, zs.next_in, keep);
  int64_t n = packed_.Read(state_->in + keep, kInputSize - keep);
  if (n < 0) {
    Fail(packed_.Failure());
    return false;
  }
  if (n == 0) inputEnded_ = true;
  packedRead_ += uint64_t(n);
  zs.next_in = state_->in;
  zs.avail_in = uInt(keep + size_t(n));
  if (n > 0 && !io::Report(progress_, uint64_t(n))) {
    Fail(io::Stopped());
    return false;
  }
  return true;
}

// After a gzip member: another follows when the next bytes are its magic; anything else ends
// the data, as gzip -d reads trailing bytes.
bool InflateSource::NextMemberFollows() {
  z_stream& zs = state_->zs;
  while (zs.avail_in < 2 && !inputEnded_)
    if (!Refill(zs.avail_in)) return false;
  return zs.avail_in >= 2 && zs.next_in[0] == 0x1F && zs.next_in[1] == 0x8B;
}

int64_t InflateSource::Read(void* buffer, size_t size) {
  if (!failure_.ok()) return -1;
  if (ended_ || size == 0) return 0;
  z_stream& zs = state_->zs;
  const uInt want = uInt(std::min<size_t>(size, 1u << 30));
  zs.next_out = static_cast<Bytef*>(buffer);
  zs.avail_out = want;
  while (zs.avail_out == want) {
    if (zs.avail_in == 0 && !inputEnded_ && !Refill(0)) return -1;
    const uInt before = zs.avail_in;
    int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      if (framing_ == Framing::kGzip && NextMemberFollows()) {
        inflateReset(&zs);
        continue;
      }
      if (!failure_.ok()) return -1;
      ended_ = true;
      break;
    }
    if (rc == Z_NEED_DICT) return Fail(io::Unsupported("deflate stream with a preset dictionary"));
    if (rc == Z_DATA_ERROR) return Fail(io::Damaged(zs.msg ? zs.msg : "deflate data error"));
    if (rc == Z_MEM_ERROR) return Fail(io::Damaged("out of memory"));
    if (zs.avail_out == want && zs.avail_in == 0 && inputEnded_) return Fail(io::Truncated("deflate stream cut short"));
    if (zs.avail_out == want && zs.avail_in == before && before > 0) return Fail(io::Damaged("deflate data error"));
  }
  return int64_t(want - zs.avail_out);
}

}  // namespace kestrel::codecs
