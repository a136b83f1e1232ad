/*
 * Passes work to two helper programs by writing a file and then starting the program as a detached
 * process, so nothing here waits for it. A 7z job goes out through the job file, and its answer
 * comes back through a result file that PollKest7zResult takes on a later call. The order within a
 * job is fixed: the old result is removed, the job is written, and kest7z starts only if that
 * write succeeded.
 */
#include "browser/handoffs.h"

#include <unistd.h>

#include "browser/extract_options.h"
#include "browser/kestrel_doc.h"
#include "common/archive_type.h"
#include "common/folders.h"
#include "common/strings.h"
#include "formats/format_table.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace kestrel::handoff {

bool StartKest7z() { return proc::StartDetached({ProgramPath("kest7z")}); }

bool WriteCompressJob(CompressJobKind kind, const std::string& password, const std::string& archivePath,
                      const std::string& baseFolder, const std::vector<std::string>& files) {
  KestJob job;
  job.extract = false;
  // Both NewArchive and ShellCompress count as new, so a cancelled job of either kind may have its
  // archive deleted; only AddFiles is exempt.
  job.newArchive = kind != CompressJobKind::AddFiles;
  job.password = password;  // whole, also a one-character password
  job.archivePath = archivePath;
  job.baseFolder = baseFolder;
  job.files = files;
  DeleteKestResultFile();
  return WriteKestJobFile(job);
}

bool StartCompressJob(CompressJobKind kind, const std::string& password, const std::string& archivePath,
                      const std::string& baseFolder, const std::vector<std::string>& files) {
  return WriteCompressJob(kind, password, archivePath, baseFolder, files) && StartKest7z();
}

bool StartExtractJob(const std::vector<KestJobArchive>& archives, bool openFolder, bool overwrite, bool selectedOnly,
                     const std::vector<std::string>& selectedNames) {
  KestJob job;
  // Routing goes by the display name, or by the path when that is empty. Archives on another route
  // are dropped silently, so a mixed list still starts a job for the rest.
  for (const auto& a : archives)
    if (RouteFor(a.displayName.empty() ? a.archivePath : a.displayName, a.archivePath) == ExtractRoute::Kest7z)
      job.archives.push_back(a);
  if (job.archives.empty()) return false;
  job.openFolder = openFolder;
  job.overwriteAll = overwrite;
  job.selectedOnly = selectedOnly;
  if (selectedOnly) job.selectedNames = selectedNames;
  DeleteKestResultFile();
  return WriteKestJobFile(job) && StartKest7z();
}

int PollKest7zResult(const PendingKest7zJob& job, CKestrelDoc& doc, bool* opened) {
  if (opened) *opened = false;
  std::optional<int> result = TakeKestResultFile();
  if (!result) return 0;
  if (*result == 0 && job.newArchive) {
    // A cancelled new archive is unfinished: it goes. An archive that was added to is kept.
    ::unlink(job.archivePath.c_str());
    return 1;
  }
  // A result of 0 for an archive that was added to also gets here, so its contents are listed
  // again.
  bool ok = doc.OpenArchive(BaseName(job.archivePath), job.archivePath) != 0;
  if (opened) *opened = ok;
  // The result is already consumed, so this returns 1 even when the open was refused; `opened`
  // carries that difference.
  return 1;
}


bool StartPlatter(const std::string& imagePath, int archiveType) {
  if (!imagePath.empty() && formats::IsImageType(archiveType)) {
    std::string list = VcdListPath();
    if (!list.empty()) fs::WriteFileAtomic(list, imagePath, 0600);
  }
  return proc::StartDetached({ProgramPath("platter")});
}

bool IsPlatterRunning() { return !proc::FindByName("platter").empty(); }

}  // namespace kestrel::handoff
