// RAR extraction: sizes from the lister, then one walk through our RAR library layer whose
// entry data the engine's frame writes. The chosen target folder is used as it is.
#include "extract/driver_messages.h"
#include "extract/extract_dialog.h"
#include "platform/message.h"
#include "platform/unrar.h"
#include "formats/unrar_lister.h"

using namespace kestrel;

namespace {

const char* FailureText(int result) {
  switch (result) {
    case unrar::kRarEncrypted: return kEncryptedRarText;
    case unrar::kRarBadData:
    case unrar::kRarBadArchive: return kDamagedArchiveText;
    default: return kWriteFailedText;
  }
}

}  // namespace

int CExtractProgressDialog::ExtractRar() {
  BeginDriver();
  CUnrarLister lister;
  const unrar::UnrarLibrary* lib = unrar::LoadUnrarLibrary();
  if (!lib || !lister.OpenArchive(m_strArchivePath)) {
    MarkArchiveFailed();
    Message(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
    EndDriver();
    return 0;
  }
  uint64_t total = 0;
  bool encryptedWanted = false;
  for (const RarEntry& e : lister.Entries()) {
    total += e.unpackedSize;
    bool wanted = !m_bSelectedOnly || IsSelected(NormalizeEntryName(e.name));
    if (wanted && e.isEncrypted && !e.isDirectory && !e.isLink) encryptedWanted = true;
  }
  SetTotalBytes(total);
  // The library cannot decrypt: say so before anything is written.
  if (encryptedWanted) {
    MarkArchiveFailed();
    Message(kEncryptedRarText, kErrorCaption, MB_ICONWARNING);
    EndDriver();
    return 0;
  }
  if (!CheckFreeSpace()) {
    EndDriver();
    return 0;
  }

  unrar::RAROpenArchiveDataEx open;
  open.ArcName = m_strArchivePath;
  open.OpenMode = unrar::kRarOmExtract;
  unrar::RarHandle handle = lib->OpenArchiveEx(&open);
  if (!handle) {
    MarkArchiveFailed();
    Message(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
    EndDriver();
    return 0;
  }
  int result = 1;
  for (;;) {
    unrar::RARHeaderDataEx h;
    int r = lib->ReadHeaderEx(handle, &h);
    if (r != unrar::kRarOk) {
      if (r != unrar::kRarEndArchive) {
        MarkArchiveFailed();
        Message(kDamagedArchiveText, kErrorCaption, MB_ICONWARNING);
        result = 0;
      }
      break;
    }
    if (!m_bRunning || !WaitWhilePaused()) break;
    ExtractEntry entry;
    entry.name = h.FileName;
    entry.size = uint64_t(h.UnpSizeHigh) << 32 | h.UnpSize;
    entry.mtime = h.ModTime;
    entry.isFolder = h.IsDirectory;
    if (h.IsLink) {
      // Links are listed but never created.
      if (!m_bSelectedOnly || IsSelected(NormalizeEntryName(entry.name))) {
        if (Host()) Host()->ReportSkipped(entry.name, "link not created");
      }
      lib->ProcessFile(handle, unrar::kRarSkip, nullptr, nullptr);
      AddProgress(int64_t(entry.size));
      continue;
    }
    bool stop = false;
    std::optional<std::string> target = PrepareEntry(entry, &stop);
    if (stop) break;
    if (!target) {
      lib->ProcessFile(handle, unrar::kRarSkip, nullptr, nullptr);
      continue;
    }
    int processResult = unrar::kRarCreateFailed;
    bool written = WriteEntry(*target, entry, [&](const std::function<bool(const void*, size_t)>& sink) {
      lib->SetCallback(handle, [&](const void* data, size_t size) {
        if (!sink(data, size)) return false;
        AddProgress(int64_t(size));
        return true;
      });
      processResult = lib->ProcessFile(handle, unrar::kRarTest, nullptr, nullptr);
      lib->SetCallback(handle, nullptr);
      return processResult == unrar::kRarOk;
    });
    if (!written) {
      if (!m_bRunning) break;  // stopped: no message
      MarkArchiveFailed();
      Message(FailureText(processResult), kErrorCaption, MB_ICONWARNING);
      result = 0;
      break;
    }
  }
  lib->CloseArchive(handle);
  EndDriver();
  return result;
}
