// Cabinets, and sets of spanned cabinets, through our cabinet library layer.
#pragma once
#include <memory>

#include "formats/archive_reader.h"

namespace kestrel::formats {

// Further cabinets of a set are looked for beside OpenOptions::archivePath.
std::unique_ptr<ArchiveReader> MakeCabReader();

}  // namespace kestrel::formats
