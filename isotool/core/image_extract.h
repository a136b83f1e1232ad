// Copies the files of a disc image (iso, nrg, lcd: whatever CIsoReader opens) into a folder.
// One routine serves the extraction dialog, the burn staging and the conversion staging.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "extract/extract_host.h"
#include "io/status.h"

namespace kestrel::platter {

// Flags and counters shared by a dialog and the routine running on its worker.
struct ImageExtractState {
  std::atomic<int> running{0};    // 0: the routine stops at its next check between files
  std::atomic<int> paused{0};     // 1: stop between files, keeping resumeIndex for Continue
  std::atomic<int> cancelled{0};  // 1: stop at once, also inside a file (its partial output goes)
  std::atomic<int> done{1};       // 1 while no routine runs
  std::atomic<int> prompting{0};  // a question is open: the clock stands still
  std::atomic<uint64_t> totalBytes{0};
  std::atomic<uint64_t> doneBytes{0};
  std::atomic<int> itemCount{0};
  std::atomic<uint64_t> resumeIndex{0};  // first item the current or next run still has to write
  std::atomic<int> percent{0};
};

enum class ImageExtractMode {
  Dialog,   // asks before replacing (unless overwrite-all), pauses between files, resumes
  Staging,  // every file with data, replacing without a question; the bar fills half way
};

struct ImageExtractJob {
  std::string imagePath;
  std::string targetFolder;
  ImageExtractMode mode = ImageExtractMode::Dialog;
  bool overwriteAll = false;
  bool showNames = true;              // tells the host each file's name
  std::optional<size_t> singleItem;   // index in the reader's item table; a folder takes its files
};

struct ImageExtractResult {
  bool opened = false;       // the image was read
  io::Status openStatus;     // why not
  bool paused = false;       // ended by Pause: Continue resumes
  bool stopped = false;      // ended by Cancel (also the overwrite question's)
  bool damaged = false;      // a file's data was cut or unreadable
  bool writeFailed = false;  // a file or folder could not be written
  bool diskFull = false;     // ... because the disk was full
  int written = 0;
  int failed = 0;
  std::string lastWritten;   // the last file written (the open-file mode opens it)
  std::string volumeLabel;
  // Finished with every wanted file written.
  bool Complete() const { return opened && !paused && !stopped && failed == 0; }
};

// Runs the routine on the calling thread. The host answers the overwrite question and receives
// the current name, the bar in per cent and the entries it could not write; it shows nothing
// else (see ReportImageExtractResult).
ImageExtractResult ExtractImage(const ImageExtractJob& job, ImageExtractState& state, IExtractHost* host);

// The message a finished run leaves for the user, empty when there is none: an image that could
// not be read, damaged data, files that could not be written.
std::string ImageExtractFailureText(const ImageExtractResult& result);
// Shows that message through the host.
void ReportImageExtractResult(const ImageExtractResult& result, IExtractHost* host);

// "%d/%d/%d %s %d:%d:%d" (month, day, year, AM/PM, hour, minute, second) of the overwrite
// question, from a Unix time taken as local.
std::string OverwriteDateText(int64_t unixTime);

}  // namespace kestrel::platter
