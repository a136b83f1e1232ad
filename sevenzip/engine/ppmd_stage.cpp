#include "sevenzip/engine/ppmd_stage.h"

#include "sevenzip/engine/ppmd_decoder.h"

namespace kestrel::sz {

namespace {

// The folder's input as the PPMd range decoder reads it; keeps the input's own failure code.
class InputAdapter : public sevenzip::PpmdByteSource {
 public:
  explicit InputAdapter(ByteSource& in) : in_(in) {}
  bool Read(uint8_t* data, size_t size, size_t* read) override {
    size_t got = 0;
    SzResult r = in_.Read(data, size, got);
    *read = r == kSzOk ? got : 0;
    if (r != kSzOk) error_ = r;
    return r == kSzOk;
  }
  SzResult error() const { return error_; }

 private:
  ByteSource& in_;
  SzResult error_ = kSzOk;
};

class PpmdStage : public ByteSource {
 public:
  PpmdStage(ByteSource& in, uint64_t inSize, uint64_t outSize, IEngineHost* host) : input_(in), host_(host) {
    // The input ends where the packed stream (or the coder feeding this one) ends.
    decoder_.Start(input_, inSize ? inSize : UINT64_MAX, outSize);
  }
  sevenzip::CPpmdDecoder& decoder() { return decoder_; }

  SzResult Read(uint8_t* data, size_t size, size_t& got) override {
    got = 0;
    // A stop or a pause is honoured between pieces of output.
    if (!KeepRunning(host_)) return kSzFail;
    uint32_t r = decoder_.Read(data, size, &got);
    if (r != sevenzip::kPpmdOk && input_.error() != kSzOk) return input_.error();
    return r;  // the decoder's results share the engine's values
  }

 private:
  InputAdapter input_;
  IEngineHost* host_;
  sevenzip::CPpmdDecoder decoder_;
};

}  // namespace

SzResult CreatePpmdStage(const std::vector<uint8_t>& props, ByteSource& in, uint64_t inSize, uint64_t outSize,
                         IEngineHost* host, std::unique_ptr<ByteSource>& out) {
  out.reset();
  auto stage = std::make_unique<PpmdStage>(in, inSize, outSize, host);
  if (SzResult r = stage->decoder().SetCoderProperties(props.data(), props.size())) return r;
  out = std::move(stage);
  return kSzOk;
}

}  // namespace kestrel::sz
