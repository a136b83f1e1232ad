/*
 * Sorts the input files by size and type, checks the disk space, and writes each group into one
 * archive as its own batch. Every batch gets a fresh writer on the same archive path, so the
 * batches run in sequence and a later one builds on what earlier ones stored. A batch tells
 * whether the job may go on, while the flags in the result tell how it went.
 */
#include "sevenzip/engine/compress_job.h"

#include <sys/stat.h>

#include "platform/fs.h"
#include "platform/message.h"
#include "sevenzip/engine/sevenzip_writer.h"
#include "sevenzip/engine/support.h"

namespace kestrel::sevenzip {
namespace {

constexpr const char* kReadFailedText = "파일을 읽을 수 없습니다.";
constexpr const char* kWriteFailedText = "압축 파일을 쓸 수 없습니다.";
constexpr const char* kLeftOutText = "다음 파일은 압축하지 못했습니다.";

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint64_t FileLength(const std::string& path) {
  CWin32File f;
  uint64_t size = 0;
  // A file that can't be opened counts as 0 bytes and still lands in a list, so it is AddFile that
  // gets to accept or refuse it.
  if (!f.OpenRead(path) || !f.GetSize(size)) return 0;
  return size;
}

std::string ParentFolder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // "a.7z" gives ".", "/a.7z" gives "/", and "/x/a.7z" gives "/x".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool IsPeFile(const std::string& path) {
  CWin32File f;
  uint64_t size = 0;
  if (!f.OpenRead(path) || !f.GetSize(size) || size <= 768) return false;
  uint8_t head[64];
  size_t got = 0;
  if (!f.ReadFully(head, sizeof head, got) || got != sizeof head) return false;
  // The offset is stored little-endian: bytes 80 00 00 00 give 128. The top byte is widened to
  // unsigned first, because shifting a value of 128 or more by 24 would overflow int.
  const uint32_t offset = head[60] | (head[61] << 8) | (head[62] << 16) | (uint32_t(head[63]) << 24);
  if (offset >= size) return false;
  uint8_t sig[2];
  if (!f.Seek(offset, CWin32File::kBegin) || !f.ReadFully(sig, 2, got) || got != 2) return false;
  return sig[0] == 'P' && sig[1] == 'E';
}

CompressLists ClassifyFiles(const std::vector<std::string>& files, uint64_t bigThreshold) {
  CompressLists lists;
  for (const std::string& path : files) {
    const uint64_t length = FileLength(path);
    lists.totalBytes += length;
    const bool pe = IsPeFile(path);
    // Size is tested before type, so a large program goes to big. With the default threshold,
    // 50000000 bytes is not yet big and 50000001 is.
    if (length > bigThreshold)
      lists.big.push_back(path);
    else if (pe)
      lists.programs.push_back(path);
    else
      lists.plain.push_back(path);
  }
  return lists;
}

CompressJobResult RunCompressJob(const CompressJob& job, const io::ProgressFn& progress) {
  CompressJobResult result;
  const CompressLists lists = ClassifyFiles(job.files, job.bigThreshold);

  // The new archive is built beside the old one, so both must fit.
  uint64_t needed = lists.totalBytes;
  struct stat st {};
  if (::stat(job.archivePath.c_str(), &st) == 0) needed += static_cast<uint64_t>(st.st_size);
  std::optional<uint64_t> free = fs::FreeSpace(ParentFolder(job.archivePath));
  // When the free space can't be determined, the job goes ahead.
  if (free && *free < needed) {
    ShowMessage(kDiskFullText, kErrorCaption, MB_ICONWARNING);
    result.failed = true;
    return result;
  }

  // Returns true when the next batch may run, which includes a batch lost to unreadable input;
  // false ends the job.
  auto runBatch = [&](const std::vector<std::string>& paths, bool pe) -> bool {
    CSevenZipWriter writer(progress);
    writer.SetTarget(job.archivePath);
    writer.SetPassword(job.password);
    writer.SetPeMode(pe);
    for (const std::string& path : paths) {
      if (!io::Report(progress, 0)) break;
      // Folders are passed over silently and do not appear among the files left out.
      if (IsFolder(path)) continue;
      if (!writer.AddFile(path, MakeEntryName(path, job.baseFolder))) result.leftOut.push_back(path);
    }
    if (!io::Report(progress, 0)) {
      result.cancelled = true;
      return false;
    }
    const io::Status written = writer.WriteArchive();
    switch (written.code()) {
      case io::StatusCode::kOk:
        // A batch that held just folders or refused files adds no folder to the archive and so
        // isn't counted.
        if (!writer.Folders().empty()) ++result.batchesWritten;
        return true;
      case io::StatusCode::kStopped:
        result.cancelled = true;
        return false;
      case io::StatusCode::kDamaged:
        // An input could not be read: the batch is lost but the archive is as it was, so the next
        // batch may still go in.
        ShowMessage(kReadFailedText, kErrorCaption, MB_ICONERROR);
        result.failed = true;
        return true;
      case io::StatusCode::kWriteFailed:
        if (writer.DiskFull())
          ShowMessage(kDiskFullText, kErrorCaption, MB_ICONWARNING);
        else
          ShowMessage(kWriteFailedText, kErrorCaption, MB_ICONERROR);
        break;
      default:  // the existing archive is not one this writer can extend
        ShowMessage(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
        break;
    }
    result.failed = true;
    return false;
  };

  bool go = true;
  if (!lists.plain.empty()) go = runBatch(lists.plain, false);
  if (go && !lists.programs.empty()) go = runBatch(lists.programs, true);
  for (const std::string& path : lists.big) {
    if (!go) break;
    if (!io::Report(progress, 0)) {
      result.cancelled = true;
      break;
    }
    // The big list mixes programs with other files, so the type is looked up again to choose the
    // mode for this one.
    go = runBatch({path}, IsPeFile(path));
  }
  // Refused files from all batches are gathered into a single message, shown even if the job
  // stopped early.
  if (!result.leftOut.empty()) {
    std::string text = kLeftOutText;
    for (const std::string& path : result.leftOut) text += "\n" + path;
    ShowMessage(text, kErrorCaption, MB_ICONWARNING);
  }
  return result;
}

}  // namespace kestrel::sevenzip
