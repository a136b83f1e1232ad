// The one place where the folder decoder reaches the PPMd decoder.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sevenzip/engine/byte_stream.h"
#include "sevenzip/engine/engine_host.h"

namespace kestrel::sz {

// Makes a source that hands out `outSize` bytes of PPMd decoded from `in` (at most `inSize`
// bytes of it) with the coder's properties, piece by piece as it is read.
SzResult CreatePpmdStage(const std::vector<uint8_t>& props, ByteSource& in, uint64_t inSize, uint64_t outSize,
                         IEngineHost* host, std::unique_ptr<ByteSource>& out);

}  // namespace kestrel::sz
