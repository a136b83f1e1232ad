// Writes an ISO 9660 image (primary volume descriptor, L and M path tables, directories, files)
// from a flat list of files and folders. Level-1 layout with long names as they are: letter case
// kept, no ";1", a file without an extension gets a trailing dot. Names are written in the OEM
// code page; each file and folder carries its own time, the root and the volume the build time,
// all in UTC. No Joliet, Rock Ridge or boot records.
//
// All state lives in the object; the caller supplies pause, stop and progress through an
// observer. The image is written to a file beside the target and takes its name only when it is
// complete: a failure or a stop leaves nothing behind (and an existing file untouched).
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "create/iso_source_list.h"
#include "io/status.h"

namespace kestrel::create {

struct IsoBuildEntry : IsoSourceEntry {
  bool added = false;     // set by Build when the folder got a directory
  bool leaveOut = false;  // set by the caller: a file not to put in the image
  // Its time (Unix seconds); when unset, a file's time on disk, and the build time for a folder.
  std::optional<std::time_t> mtime;
};

// What the builder asks of whoever runs it. Called on the building thread.
class IIsoBuildObserver {
 public:
  virtual ~IIsoBuildObserver() = default;
  // Before a file's bytes are copied; false stops the build.
  virtual bool BeginFile(const std::string& /*path*/) { return true; }
  // After each chunk of source bytes copied (up to 512 KiB); false stops the build. A pause
  // is a wait in here.
  virtual bool Progress(uint64_t /*bytes*/) { return true; }
  // A file is wholly in the image.
  virtual void FileDone(const std::string& /*path*/) {}
};

// A file entry that is not in the image, and why.
struct IsoLeftOut {
  size_t entry = 0;
  std::string path, reason;
};

class CIsoImageBuilder {
 public:
  // Names longer than this do not fit a directory record (its length is one byte).
  static constexpr size_t kMaxIdentifier = 221;
  static constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;
  static constexpr uint32_t kSector = 2048;

  CIsoImageBuilder() = default;
  CIsoImageBuilder(const CIsoImageBuilder&) = delete;
  CIsoImageBuilder& operator=(const CIsoImageBuilder&) = delete;

  // n fresh entries for the caller to fill; returns n.
  size_t AllocEntries(size_t n);
  std::vector<IsoBuildEntry>& Entries() { return entries_; }
  void SetObserver(IIsoBuildObserver* observer) { observer_ = observer; }
  // The time of the volume's dates and of the root; the clock's when not set.
  void SetBuildTime(std::time_t t) { buildTime_ = t; }
  // Folders that hold no file get a directory too (after the others), as archives keep them.
  void KeepEmptyFolders(bool keep) { keepEmpty_ = keep; }

  // Builds the image at `target`. Ok, stopped, write failed (the system's reason), damaged
  // (an entry list whose parents do not hold together), or the failure of a source that could
  // not be read while it was copied (FailedEntry names it). Files that cannot go in (unreadable
  // at the start, 4 GiB or more, a name the code page or a directory record cannot hold) are
  // left out and listed in LeftOut; folders that hold no file at any depth are absent.
  io::Status Build(const std::string& target);

  const std::vector<IsoLeftOut>& LeftOut() const { return leftOut_; }
  std::optional<size_t> FailedEntry() const { return failedEntry_; }
  // Of the last build that got as far as its layout.
  uint32_t VolumeSectors() const { return volumeSectors_; }
  uint32_t FirstFileSector() const { return firstFileSector_; }

  // The volume identifier for a target path: the file name without folder and without its last
  // extension (a leading dot is no extension), ASCII letters upper-cased, in the ANSI code page,
  // at most 32 bytes and never half a character.
  static std::string VolumeIdFor(const std::string& targetPath);

 private:
  std::vector<IsoBuildEntry> entries_;
  IIsoBuildObserver* observer_ = nullptr;
  std::optional<std::time_t> buildTime_;
  bool keepEmpty_ = false;
  std::vector<IsoLeftOut> leftOut_;
  std::optional<size_t> failedEntry_;
  uint32_t volumeSectors_ = 0, firstFileSector_ = 0;
};

}  // namespace kestrel::create
