// Names of cpio members as the browser and the extraction show them.
#pragma once
#include <string>

#include "formats/cpio_reader.h"

namespace kestrel {

// The member's name in UTF-8 (system ANSI code page, UTF-8 first), without a leading "./".
std::string CpioDisplayName(const CpioEntry& entry);

}  // namespace kestrel
