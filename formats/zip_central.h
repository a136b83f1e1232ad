// A check of a zip's central directory that the zip library does not make: two entries whose
// data overlap (many entries pointing at one member make a small archive write without end).
#pragma once
#include "io/status.h"
#include "io/stream.h"

namespace kestrel::formats {

// Damaged when two entries' local headers and data overlap; Ok otherwise, and Ok when the
// directory cannot be read here (the library then says what is wrong).
io::Status CheckZipEntriesApart(const io::RandomAccessInput& input);

}  // namespace kestrel::formats
