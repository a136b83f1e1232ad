#include "sevenzip/engine/ppmd_stage.h"

namespace kestrel::sz {

// Wire CPpmdDecoder in here once it is part of the engine.
SzResult CreatePpmdStage(const std::vector<uint8_t>&, ByteSource&, uint64_t, std::unique_ptr<ByteSource>& out) {
  out.reset();
  return kSzNotSupported;
}

}  // namespace kestrel::sz
