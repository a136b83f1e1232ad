// RAR archives through our RAR library layer (formats/backends/unrar): one member per file header.
#pragma once
#include <memory>

#include "formats/archive_reader.h"

namespace kestrel::formats {

std::unique_ptr<ArchiveReader> MakeRarReader();

}  // namespace kestrel::formats
