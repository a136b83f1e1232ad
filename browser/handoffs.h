// The main program's side of the hand-offs: 7z jobs to kest7z (job file, start, result poll)
// and an open disc image to Platter (vcd.lst, start, watch).
#pragma once
#include <string>
#include <vector>

#include "common/kest_job.h"

class CKestrelDoc;

namespace kestrel::handoff {

enum class CompressJobKind { NewArchive, AddFiles, ShellCompress };

// Writes the compression job and starts kest7z. A result left from an earlier run is deleted
// first, so the poll can only see this job's answer.
// Writes the compression job only; false when the job file cannot be written.
bool WriteCompressJob(CompressJobKind kind, const std::string& password, const std::string& archivePath,
                      const std::string& baseFolder, const std::vector<std::string>& files);
bool StartCompressJob(CompressJobKind kind, const std::string& password, const std::string& archivePath,
                      const std::string& baseFolder, const std::vector<std::string>& files);
// Writes the extraction job for the 7z archives among the given ones and starts kest7z; false
// when none of them is a 7z archive.
bool StartExtractJob(const std::vector<KestJobArchive>& archives, bool openFolder, bool overwrite, bool selectedOnly,
                     const std::vector<std::string>& selectedNames);
bool StartKest7z();

// The pending compression job the frame polls for (timer 10).
struct PendingKest7zJob {
  std::string archivePath;
  bool newArchive = false;
};
// 0 while there is no result; 1 when it was taken: on "0" (cancelled) a new archive is deleted,
// otherwise the archive is opened in the document. `opened` tells whether the open was started.
int PollKest7zResult(const PendingKest7zJob& job, CKestrelDoc& doc, bool* opened = nullptr);

// The Platter hand-off: writes vcd.lst for an open iso, nrg or lcd image (`imagePath` empty for
// none) and starts Platter.
bool StartPlatter(const std::string& imagePath, int archiveType);
bool IsPlatterRunning();

}  // namespace kestrel::handoff
