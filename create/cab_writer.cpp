// The cabinet writer: one new cabinet of MSZIP folders through our compression layer. The bar
// counts files; a source the layer refuses gets its own message and the others go on.
#include <cerrno>
#include <cstring>

#include "create/create_messages.h"
#include "create/write_workers.h"
#include "platform/cabinet_fci.h"
#include "platform/message.h"

namespace kestrel::create {
namespace {

// One cabinet: the largest the layer allows, set ID 0.
constexpr uint64_t kCabinetMaximum = 0x7FFFFFFF;
constexpr uint16_t kSetId = 0;

std::string RefusalText(const cab::ERF& erf, const CCompressProgressDialog::SourceFile& f) {
  if (erf.erfOper == cab::FCIERR_CAB_FORMAT_LIMIT) {
    if (erf.erfType == cab::kLimitFileSize) return std::string(kCabFileTooLargeText) + "\n" + f.path;
    if (erf.erfType == cab::kLimitNameLength) return std::string(kCabNameTooLongText) + "\n" + f.storedName;
    if (erf.erfType == cab::kLimitCabinetSize) return std::string(kCabFullText) + "\n" + f.path;
  }
  return std::string(kCompressFailedText) + "\n" + f.path;
}

WriteResult ReportCabinetFailure(CCompressProgressDialog& dlg, const cab::ERF& erf) {
  if (erf.erfOper == cab::FCIERR_CAB_FILE && erf.erfType == ENOSPC)
    dlg.Message(kDiskFullText, kErrorCaption, MB_ICONWARNING);
  else
    dlg.Message(std::string(kWriteFailedText) + (erf.detail.empty() ? "" : "\n(" + erf.detail + ")"), kErrorCaption,
                MB_ICONERROR);
  return WriteResult::Failed;
}

}  // namespace

WriteResult WriteCabThread(CCompressProgressDialog& dlg) {
  // A cabinet is always written new: adding to one is not offered.
  if (!dlg.m_bNewArchive) {
    dlg.Message(kUnsupportedFormatText, kErrorCaption, MB_ICONHAND);
    return WriteResult::Failed;
  }
  cab::CFciCompressor fci;
  if (!fci.CreateFromPath(dlg.m_strArchivePath, kCabinetMaximum, kSetId)) {
    if (fci.Error().erfOper == cab::FCIERR_CAB_FILE) return ReportCabinetFailure(dlg, fci.Error());
    dlg.Message(kUnsupportedFormatText, kErrorCaption, MB_ICONHAND);
    return WriteResult::Failed;
  }
  dlg.SetProgressRange(int(dlg.m_arrSources.size()));

  // Adding only checks and records; the layer compresses when the cabinet is flushed.
  const auto& files = dlg.Files();
  std::vector<size_t> fileOfAdded;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!dlg.m_bRunning) return WriteResult::Stopped;
    if (fci.AddFile(files[i].path, files[i].storedName)) {
      fileOfAdded.push_back(i);
      continue;
    }
    dlg.Message(RefusalText(fci.Error(), files[i]), kErrorCaption, MB_ICONHAND);
    dlg.SkipFile(i, fci.Error().detail, true);
  }

  uint64_t bytesBefore = 0;
  cab::FciStatusFn status = [&](cab::FciStatusType type, uint64_t cb1) {
    if (type != cab::statusFile) return dlg.WaitWhilePaused();
    size_t i = fileOfAdded.at(size_t(cb1));
    if (!dlg.BeginSource(i)) return false;
    dlg.SetProgressPosition(int(files[i].source));
    // The bar counts files; the clock's estimate still gets bytes.
    dlg.m_nDoneBytes = bytesBefore;
    bytesBefore += files[i].size;
    return dlg.m_bRunning != 0;
  };
  // A source that breaks the write is left out and the cabinet written again without it.
  while (!fileOfAdded.empty()) {
    bytesBefore = 0;
    if (fci.FlushCabinet(status)) return WriteResult::Done;
    const cab::ERF& erf = fci.Error();
    if (erf.erfOper == cab::FCIERR_USER_ABORT) return WriteResult::Stopped;
    if (fci.FailedFile() < 0) return ReportCabinetFailure(dlg, erf);
    size_t added = size_t(fci.FailedFile());
    size_t i = fileOfAdded[added];
    dlg.Message(std::string(kCompressFailedText) + "\n" + files[i].path, kErrorCaption, MB_ICONHAND);
    dlg.SkipFile(i, erf.detail, true);
    fci.RemoveFile(added);
    fileOfAdded.erase(fileOfAdded.begin() + long(added));
    dlg.SetProgressPosition(0);
  }
  // Nothing could be stored: no cabinet is made.
  return WriteResult::Failed;
}

}  // namespace kestrel::create
