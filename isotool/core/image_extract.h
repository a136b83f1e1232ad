// Copies the files of a disc image (iso, nrg, lcd: whatever CIsoReader opens) into a folder.
// One routine serves the extraction dialog, the burn staging and the conversion staging.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "common/run_control.h"
#include "extract/output/extract_host.h"
#include "io/status.h"

namespace kestrel::platter {

// Platter's side of a run beside the shared run control: the bar's byte counters and where
// Continue resumes. Pause ends a run between files (the current file is completed); a stop ends
// it at once, inside a file too.
struct ImageExtractState {
  RunControl run;
  std::atomic<int> done{1};  // 1 while no routine runs
  ProgressMeter meter;
  std::atomic<int> itemCount{0};
  std::atomic<uint64_t> resumeIndex{0};  // first item the current or next run still has to write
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

// What a run did. The status is ok when the image was read and nothing failed, kStopped after a
// stop or a pause, else the failure the user is told about, with its message as the detail.
// Entries passed over for an unsafe name fail the run without a message of their own.
struct ImageExtractOutcome {
  io::Status status;
  bool paused = false;      // ended by Pause: Continue resumes
  int failed = 0;           // files that were not written
  std::string lastWritten;  // the last file written (the open-file mode opens it)
  std::string volumeLabel;
  // Finished with every wanted file written.
  bool Complete() const { return status.ok() && failed == 0; }
};

// Runs the routine on the calling thread. The host answers the overwrite question and receives
// the current name, the bar in per cent and the entries it could not write; it shows nothing
// else (see ReportImageExtractFailure).
ImageExtractOutcome ExtractImage(const ImageExtractJob& job, ImageExtractState& state, IExtractHost* host);

// The message a finished run leaves for the user, empty when there is none: an image that could
// not be read, damaged data, files that could not be written.
std::string ImageExtractFailureText(const ImageExtractOutcome& outcome);
// Shows that message through the host.
void ReportImageExtractFailure(const ImageExtractOutcome& outcome, IExtractHost* host);

// "%d/%d/%d %s %d:%d:%d" (month, day, year, AM/PM, hour, minute, second) of the overwrite
// question, from a Unix time taken as local.
std::string OverwriteDateText(int64_t unixTime);

}  // namespace kestrel::platter
