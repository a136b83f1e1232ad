// What the stub knows about itself: where it lives, what kind of archive follows it, and where
// each entry of that archive may be written.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/sfx_layout.h"

namespace kestrel::sfx {

// Reads the first bytes at `offset` of the program file; kPayloadNone when it cannot be read.
SfxPayloadKind DetectPayloadKind(const std::string& ownPath, uint64_t offset = SfxPayloadOffset);

// The running program file, from /proc/self/exe.
std::string OwnProgramPath();
// The folder of the program file (the default target).
std::string DefaultTargetFolder(const std::string& ownPath);

// The path an entry is written to below `targetFolder`: the engine's one name rule (no "..",
// nothing outside the target), then the own-name rule: a path that is the running program
// itself becomes a unique name beside it. Nothing when the entry is refused.
std::optional<std::string> SfxTargetPath(const std::string& targetFolder, std::string_view entryName,
                                         const std::string& ownPath);

// "M/D/YYYY AM|PM h:m:s" of a local time, as the overwrite prompt shows it; noon is PM 12,
// midnight AM 12.
std::string PromptTimeText(int64_t unixSeconds);

}  // namespace kestrel::sfx
