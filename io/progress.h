// Progress and stop in one callback, shared by every decoder, reader and writer.
#pragma once
#include <cstdint>
#include <functional>

namespace kestrel::io {

// Told how many input bytes were consumed since the last call; returns false to stop. A pause
// is the callback waiting before it returns. An empty function never stops.
using ProgressFn = std::function<bool(uint64_t consumedBytes)>;

inline bool Report(const ProgressFn& progress, uint64_t consumed) { return !progress || progress(consumed); }

}  // namespace kestrel::io
