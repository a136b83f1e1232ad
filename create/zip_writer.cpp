// The zip and jar writer: every source goes in under its stored name through the ZIP kit. A jar
// is the same archive; nothing of its own (no manifest) is added.
#include <cerrno>

#include "create/create_messages.h"
#include "create/write_workers.h"
#include "platform/codepage.h"
#include "platform/message.h"
#include "platform/zip_kit.h"

namespace kestrel::create {
namespace {

constexpr int kLevel = -1;  // zlib's default level

}  // namespace

WriteResult WriteZipThread(CCompressProgressDialog& dlg) {
  CZipWriter zip;
  try {
    zip.Open(dlg.m_strArchivePath, dlg.m_bNewArchive ? CZipWriter::create : CZipWriter::update, cp::kKorean);
  } catch (const CZipException&) {
    dlg.Message(kUnsupportedFormatText, kErrorCaption, MB_ICONHAND);
    return WriteResult::Failed;
  }
  if (!dlg.m_strPassword.empty()) zip.SetPassword(dlg.m_strPassword);

  const auto& files = dlg.Files();
  std::vector<size_t> fileOfQueued;
  for (size_t i = 0; i < files.size(); ++i) {
    try {
      zip.AddNewFile(files[i].path, files[i].storedName, kLevel);
      fileOfQueued.push_back(i);
    } catch (const CZipException& e) {
      dlg.SkipFile(i, e.what());
    }
  }

  CZipWriteCallbacks callbacks;
  callbacks.beginFile = [&](size_t queued) { return dlg.BeginSource(fileOfQueued[queued]); };
  callbacks.progress = dlg.Progress();
  // While the library copies the archive's old entries a pause holds there too.
  callbacks.stopRequested = [&] { return !dlg.WaitWhilePaused(); };
  // Each file that fails to read is left out and the archive written again without it.
  while (zip.QueuedCount() > 0) {
    CZipWriteResult r = zip.Close(callbacks);
    switch (r.code) {
      case CZipWriteResult::kDone: return WriteResult::Done;
      case CZipWriteResult::kStopped: zip.Discard(); return WriteResult::Stopped;
      case CZipWriteResult::kFileFailed:
        dlg.SkipFile(fileOfQueued[r.file], r.detail);
        zip.RemoveQueuedFile(r.file);
        dlg.RestartProgress();
        break;
      case CZipWriteResult::kWriteFailed:
        zip.Discard();
        if (r.systemError == ENOSPC)
          dlg.Message(kDiskFullText, kErrorCaption, MB_ICONWARNING);
        else
          dlg.Message(std::string(kWriteFailedText) + "\n(" + r.detail + ")", kErrorCaption, MB_ICONERROR);
        return WriteResult::Failed;
    }
  }
  // Nothing could be stored: the archive stays as it was (a new one is never created).
  zip.Discard();
  return WriteResult::Failed;
}

}  // namespace kestrel::create
