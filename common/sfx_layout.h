// Layout of a self-extracting program: the stub, padded with zero bytes to exactly this size,
// followed directly by the archive, unchanged. The build reads the figure from this line.
#pragma once
#include <cstdint>

namespace kestrel {

inline constexpr uint64_t SfxPayloadOffset = 258048;

}  // namespace kestrel
