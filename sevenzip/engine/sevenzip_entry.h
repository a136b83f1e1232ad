// One entry of a 7z archive as the writer keeps it and the main program's listing hands it out.
#pragma once
#include <cstdint>
#include <string>

#include "common/wintime.h"

namespace kestrel::sevenzip {

struct SevenZipEntry {
  uint64_t Size = 0;
  uint64_t FolderUnpackSize = 0;
  uint64_t PackSize = 0;
  uint32_t Crc = 0;         // 0 for an empty file
  uint32_t Attributes = 0x20;
  FILETIME MTime = 0;       // UTC
  uint32_t Encrypted = 0;
  std::string Name;         // UTF-8, separators as stored
};

}  // namespace kestrel::sevenzip
