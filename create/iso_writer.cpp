// The iso writer: the dialog's entry list goes to the image builder, which writes the image in
// one pass. A source that fails while it is copied is left out and the image built again
// without it; every other failure is reported and leaves no image.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "create/create_messages.h"
#include "create/iso_builder.h"
#include "create/write_workers.h"
#include "platform/message.h"

namespace kestrel::create {
namespace {

// Pause, stop, progress and the name of the file being copied, from and to the run.
class RunObserver : public IIsoBuildObserver {
 public:
  explicit RunObserver(CCompressProgressDialog& dlg) : dlg_(dlg) {}
  bool BeginFile(const std::string& path) override {
    if (!dlg_.m_bRunning || !dlg_.WaitWhilePaused()) return false;
    dlg_.ShowCurrentFile(path);
    return true;
  }
  bool Progress(uint64_t bytes) override {
    dlg_.AddProgress(int64_t(bytes));
    return dlg_.WaitWhilePaused();
  }

 private:
  CCompressProgressDialog& dlg_;
};

}  // namespace

WriteResult WriteIsoThread(CCompressProgressDialog& dlg) {
  CIsoImageBuilder builder;
  RunObserver observer(dlg);
  builder.SetObserver(&observer);
  builder.AllocEntries(dlg.m_isoEntries.size());
  for (size_t i = 0; i < dlg.m_isoEntries.size(); ++i)
    static_cast<IsoSourceEntry&>(builder.Entries()[i]) = dlg.m_isoEntries[i];
  // The sources are the entries' files in entry order; the files the run could not open are
  // already reported and stay out.
  std::map<size_t, size_t> fileOfSource, fileOfEntry;
  for (size_t k = 0; k < dlg.Files().size(); ++k) fileOfSource[dlg.Files()[k].source] = k;
  size_t inImage = 0, source = 0;
  for (size_t i = 0; i < builder.Entries().size(); ++i) {
    IsoBuildEntry& e = builder.Entries()[i];
    if (e.folder) continue;
    size_t s = source++;
    auto it = fileOfSource.find(s);
    e.leaveOut = s >= dlg.m_arrSources.size() || dlg.m_arrSources[s] != e.path || it == fileOfSource.end();
    if (e.leaveOut) continue;
    fileOfEntry[i] = it->second;
    ++inImage;
  }
  if (inImage == 0) return WriteResult::Failed;
  auto leaveOut = [&](size_t entry, const std::string& reason) {
    builder.Entries()[entry].leaveOut = true;
    --inImage;
    if (auto it = fileOfEntry.find(entry); it != fileOfEntry.end()) dlg.SkipFile(it->second, reason);
  };

  for (;;) {
    io::Status s = builder.Build(dlg.m_strArchivePath);
    for (const IsoLeftOut& l : builder.LeftOut()) leaveOut(l.entry, l.reason);
    if (s.ok()) {
      if (inImage > 0) return WriteResult::Done;
      // Nothing could go in: an image of empty folders is no result.
      std::remove(dlg.m_strArchivePath.c_str());
      return WriteResult::Failed;
    }
    if (s.code() == io::StatusCode::kStopped) return WriteResult::Stopped;
    if (std::optional<size_t> failed = builder.FailedEntry()) {
      leaveOut(*failed, s.detail());
      if (inImage == 0) return WriteResult::Failed;
      dlg.RestartProgress();
      continue;
    }
    if (s.code() == io::StatusCode::kWriteFailed && s.detail() == std::strerror(ENOSPC))
      dlg.Message(kDiskFullText, kErrorCaption, MB_ICONWARNING);
    else
      dlg.Message(std::string(kWriteFailedText) + "\n(" + s.detail() + ")", kErrorCaption, MB_ICONERROR);
    return WriteResult::Failed;
  }
}

}  // namespace kestrel::create
