// The contract every archive writer implements, beside the reader contract: begin an archive (new,
// or an add to one that exists), add one source at a time, finish, or abandon. The compression
// run (create/compress_dialog) walks the sources, decides what goes in, shows every message and
// owns pause, stop and progress; a writer only writes.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io/progress.h"
#include "io/status.h"

namespace kestrel::formats {

// One source as the run hands it over.
struct WriterSource {
  size_t index = 0;         // the run's number for it: hooks and FailedSource() use it
  std::string path;         // on disk
  std::string storedName;   // UTF-8, '/' between folders, never a leading '/'
  uint64_t size = 0;        // when the run looked; the writer stores what it reads
  int64_t mtime = 0;        // Unix seconds
  uint32_t mode = 0644;     // permission bits
  bool folder = false;      // a folder entry (only handed to writers that hold folders)
};

// The compression level chosen in the windows, highest first. A writer without levels ignores
// it; None stores where the format can store.
enum class Level { Maximum, Normal, Fast, Fastest, None };

struct WriterTarget {
  std::string path;
  bool add = false;         // add to the archive at `path` instead of writing it new
  std::string password;     // only for writers that take one
  Level level = Level::Normal;
};

// What the run lends a writer for the time it writes.
struct WriterHooks {
  // A source's bytes are about to be read: status text, pause; false when the run is stopped.
  std::function<bool(size_t index)> beginSource;
  // Bytes read from a source; false when the run is stopped (a pause waits in here).
  io::ProgressFn progress;
  // Between steps that read no source (copying an archive's old members): false on a stop.
  std::function<bool()> waitWhilePaused;
  // An add carries an existing archive's `bytes` over: counted on the bar with the sources.
  std::function<void(uint64_t bytes)> countArchive;
  // Bytes of an existing archive read while its members are carried over.
  io::ProgressFn archiveProgress;
  // The path of a source handed over before: a writer that reads its sources only when it
  // finishes need not keep a copy of each.
  std::function<std::string(size_t index)> sourcePath;
};

// Results: ok; kUnsupported from Begin when the archive at the path is not one this writer can
// add to (the detail is the text to show), from Add when this source cannot go in (the detail
// is the reason, nothing was written); kDamaged when a source failed while it was read
// (FailedSource names it); kStopped; kWriteFailed (the system's reason).
class ArchiveWriter {
 public:
  virtual ~ArchiveWriter() = default;
  virtual io::Status Begin(const WriterTarget& target, const WriterHooks& hooks) = 0;
  virtual io::Status Add(const WriterSource& source) = 0;
  // Writes whatever is still queued and puts the archive in place of the target.
  virtual io::Status Finish() = 0;
  // Leaves the target as it was before Begin; nothing of the run stays behind.
  virtual void Abandon() = 0;
  // The source whose reading failed in the last Add or Finish.
  std::optional<size_t> FailedSource() const { return failed_; }
  // Sources a writer that only checks them while finishing left out, with the reason. A Finish
  // that could put no source in at all returns kUnsupported and leaves nothing behind.
  const std::vector<std::pair<size_t, std::string>>& Refused() const { return refused_; }
  // After a failed source the writer has taken its member back out and goes on; otherwise the
  // run abandons the archive and writes it again without that source.
  virtual bool DropsFailedSource() const { return false; }
  // False for a writer that cannot tell bytes as it writes (it compresses at the end): the bar
  // then counts its files.
  virtual bool ReportsBytes() const { return true; }

 protected:
  std::optional<size_t> failed_;
  std::vector<std::pair<size_t, std::string>> refused_;
};

using WriterFactory = std::unique_ptr<ArchiveWriter> (*)();

}  // namespace kestrel::formats
