// Disc mastering over libburn (drives, media, writing, erasing) and libisofs (the Joliet tree
// built straight from the source folder or files). A drive is a libburn address: a device node
// or "stdio:<file>" (a pseudo drive; tests burn to files).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::disc {

inline constexpr uint64_t kBlockSize = 2048;
// Longest Joliet name in UTF-16 units: the relaxed length disc tools write (the standard's 64
// would refuse many everyday names).
inline constexpr size_t kJolietNameMax = 103;
// Longest volume id in bytes.
inline constexpr size_t kVolumeIdMax = 32;

enum class DiscError {
  kNone,
  kNoDrive,        // the address names no drive we can use
  kNoBlankMedia,   // no disc, or one that cannot be written
  kNotBlank,       // a written disc: it must be erased before it takes a new recording
  kTooSmall,       // the data does not fit the space left on the disc
  kSourceUnreadable,
  kNameTooLong,    // a name longer than Joliet allows; the detail is the path on the disc
  kNameCollision,  // two sources with one name in one folder
  kWriteFailed,    // the drive reported a failed recording
  kEraseFailed,
  kCancelled,
};

struct DiscResult {
  DiscError error = DiscError::kNone;
  std::string detail;  // the file, or the library's reason
  bool ok() const { return error == DiscError::kNone; }
};

// Progress of a recording, in this order: adding the sources, writing blocks, closing the disc.
class IBurnProgress {
 public:
  virtual ~IBurnProgress() = default;
  virtual void NotifyAddProgress(int64_t completed, int64_t total) = 0;
  virtual void NotifyBlockProgress(int64_t completed, int64_t total) = 0;
  virtual void NotifyClosingDisc(int estimatedSeconds) = 0;
  // Bytes of source data read while the disc data is produced.
  virtual void NotifyCopyProgress(uint64_t /*bytes*/) {}
};

struct BurnSource {
  // A folder's contents become the disc's root; otherwise the files, each at the root.
  std::string folder;
  std::vector<std::string> files;
  std::string volumeId;  // cut to 32 bytes (16 characters in Joliet)
};

class DiscMaster {
 public:
  DiscMaster();
  ~DiscMaster();
  DiscMaster(const DiscMaster&) = delete;
  DiscMaster& operator=(const DiscMaster&) = delete;

  // Blocks of 2,048 bytes the disc in the drive can still take. A pseudo drive reports what its
  // file system has free, or the configured pseudo-media capacity when smaller.
  DiscResult AvailableBlocks(const std::string& address, uint64_t* blocks);
  // Passes when 2,048 x available blocks >= bytes.
  DiscResult CheckCapacity(const std::string& address, uint64_t bytes);
  // Builds the Joliet tree and records it. `stopped` ends it between pieces and blocks.
  DiscResult Record(const std::string& address, const BurnSource& source, bool ejectAfter,
                    IBurnProgress* progress, const std::function<bool()>& stopped);
  // Quick erase of a rewritable disc. A pseudo drive's file is blanked (cut to length 0),
  // which is what a blank medium looks like there.
  DiscResult Erase(const std::string& address);

  // Pseudo-media capacity in blocks for stdio: drives; by default $KESTREL_PSEUDO_MEDIA_BLOCKS.
  std::optional<uint64_t> pseudoMediaBlocks;
  // Told every drive release with its eject flag (tests and logs).
  std::function<void(const std::string& address, bool eject)> onRelease;
};

// Volume id of a source: at most 32 bytes, cut on a character boundary.
std::string ClampVolumeId(const std::string& name);

}  // namespace kestrel::disc
