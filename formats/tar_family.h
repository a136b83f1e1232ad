// Helpers shared by the tar-family listers and drivers: staging a compressed tar in a scratch
// file, telling a compressed tar from a single compressed file, and single-member output names.
#pragma once
#include <string>

#include "codecs/decode_io.h"

namespace kestrel {

enum class TarCompression { Gzip, Bzip2, CompressZ };
enum class StageResult { Ok, Refused, DataError, Stopped, WriteError };

// Decodes the whole archive into the open scratch descriptor `fd` (truncated first).
StageResult StageCompressedTar(const std::string& archivePath, TarCompression kind, int fd,
                               DecodeProgress* target);

// A bz2 archive holds a tar when its file name (not its folders) says so: ".tar." or a
// ".tbz2"/".tbz" suffix, in any case.
bool Bz2NameHoldsTar(const std::string& archivePath);

// The file a single compressed file decompresses to: its file name without the final suffix
// (".gz", ".bz2", ".Z"), compared without case; "NAME.out" when no suffix is there to remove.
std::string SingleMemberName(const std::string& archivePath, const std::string& suffix);

}  // namespace kestrel
