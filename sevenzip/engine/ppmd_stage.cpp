#include "sevenzip/engine/ppmd_stage.h"

#include <algorithm>
#include <cstring>

#include "sevenzip/engine/ppmd_decoder.h"

namespace kestrel::sz {
namespace {

// The PPMd decoder pushes its output; the folder's stages pull. The decoder runs once, into
// memory that grows with what really comes out.
class PpmdStage : public ByteSource {
 public:
  PpmdStage(std::vector<uint8_t> props, ByteSource& in, uint64_t inSize, uint64_t outSize, IEngineHost* host)
      : props_(std::move(props)), in_(in), inSize_(inSize), outSize_(outSize), host_(host) {}

  SzResult Read(uint8_t* data, size_t size, size_t& got) override {
    got = 0;
    if (!ran_) Run();
    if (result_ != kSzOk) return result_;
    got = size_t(std::min<uint64_t>(size, out_.size() - pos_));
    if (got) std::memcpy(data, out_.data() + pos_, got);
    pos_ += got;
    return kSzOk;
  }

 private:
  struct Source : sevenzip::PpmdByteSource {
    ByteSource& in;
    explicit Source(ByteSource& s) : in(s) {}
    bool Read(uint8_t* data, size_t size, size_t* read) override { return in.Read(data, size, *read) == kSzOk; }
  };
  struct Sink : sevenzip::PpmdByteSink {
    std::vector<uint8_t>& out;
    explicit Sink(std::vector<uint8_t>& v) : out(v) {}
    bool Write(const uint8_t* data, size_t size) override {
      try {
        out.insert(out.end(), data, data + size);
        return true;
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
  };

  void Run() {
    ran_ = true;
    try {
      sevenzip::CPpmdDecoder decoder;
      uint32_t r = decoder.SetCoderProperties(props_.data(), props_.size());
      if (r == sevenzip::kPpmdOk) {
        decoder.SetProgress([this](uint64_t, uint64_t) { return KeepRunning(host_); });
        Source src(in_);
        Sink sink(out_);
        r = decoder.Decode(src, inSize_, outSize_, sink);
      }
      result_ = r == sevenzip::kPpmdOk ? kSzOk
                : r == sevenzip::kPpmdOutOfMemory ? kSzOutOfMemory
                : r == sevenzip::kPpmdNotSupported ? kSzNotSupported
                                                    : kSzFail;
    } catch (const std::bad_alloc&) {
      result_ = kSzOutOfMemory;
    }
    if (result_ != kSzOk) std::vector<uint8_t>().swap(out_);
  }

  std::vector<uint8_t> props_;
  ByteSource& in_;
  uint64_t inSize_, outSize_;
  IEngineHost* host_;
  std::vector<uint8_t> out_;
  size_t pos_ = 0;
  bool ran_ = false;
  SzResult result_ = kSzOk;
};

}  // namespace

SzResult CreatePpmdStage(const std::vector<uint8_t>& props, ByteSource& in, uint64_t inSize, uint64_t outSize,
                         IEngineHost* host, std::unique_ptr<ByteSource>& out) {
  out = std::make_unique<PpmdStage>(props, in, inSize, outSize, host);
  return kSzOk;
}

}  // namespace kestrel::sz
