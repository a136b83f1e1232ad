// The one place where the folder decoder reaches the PPMd decoder (built on its own branch).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sevenzip/engine/byte_stream.h"

namespace kestrel::sz {

// Makes a source that decodes `outSize` bytes of PPMd from `in` with the coder's properties.
// kSzNotSupported while the engine is built without a PPMd decoder.
SzResult CreatePpmdStage(const std::vector<uint8_t>& props, ByteSource& in, uint64_t outSize,
                         std::unique_ptr<ByteSource>& out);

}  // namespace kestrel::sz
