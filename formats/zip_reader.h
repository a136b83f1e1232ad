// Zip and jar archives through our ZIP kit.
#pragma once
#include <memory>

#include "formats/archive_reader.h"

namespace kestrel::formats {

std::unique_ptr<ArchiveReader> MakeZipReader();

}  // namespace kestrel::formats
