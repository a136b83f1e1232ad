// Copies the data of a disc, sector data as the volume device delivers it, into an .iso file.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "common/run_control.h"
#include "io/stream.h"
#include "platform/volume_device.h"

namespace kestrel::platter {

// 5,000 sectors of 2,048 bytes: the copy reads and writes in pieces of this size, and the
// progress bar counts them.
inline constexpr uint64_t kCopyPieceSize = 10240000;

// The bytes the copy takes: the volume size the primary descriptor gives, when the reader can
// tell and the device holds that much; else the whole device. Discs written track-at-once end
// in run-out sectors that cannot be read: the descriptor's size stops before them.
uint64_t VolumeBytesToCopy(const io::RandomAccessInput& volume);

enum class DiscCopyOutcome { Copied, Cancelled, ReadFailed, WriteFailed };

struct DiscCopyResult {
  DiscCopyOutcome outcome = DiscCopyOutcome::Copied;
  std::string detail;  // the system's reason of a failure
  uint64_t bytes = 0;  // copied
};

// Copies `volume` into `outputPath` through a temporary file that takes the name only when the
// copy is complete: a cancel or a failure leaves nothing (an existing file is never touched).
// The run is asked before every piece whether it goes on. `progress` gets (pieces done, piece count).
DiscCopyResult CopyVolumeToFile(const io::RandomAccessInput& volume, const std::string& outputPath, RunControl& run,
                                const std::function<void(uint64_t done, uint64_t count)>& progress = {});

// The disc label in a drive's display name: the text after the first ")" without leading
// blanks, or the whole name when it has none.
std::string LabelFromDisplayName(const std::string& displayName);

// ".iso" appended unless the path holds it (the test is case-sensitive: "disc.ISO" gets it too).
std::string WithIsoExtension(const std::string& path);

// The output of a copy: a typed name without a folder goes to `kestrelFolder` (Documents/Kestrel);
// ".iso" is added; a path naming an existing file is numbered "disc(2).iso", "disc(3).iso", ...
std::string CopyOutputPath(const std::string& typed, const std::string& kestrelFolder);

}  // namespace kestrel::platter
