// LZH extraction: the header scan's members, copied or decoded into the target folder.
#include "common/kana.h"
#include "extract/damaged_text.h"
#include "extract/extract_dialog.h"
#include "extract/member_progress.h"
#include "platform/codepage.h"
#include "platform/message.h"
#include "formats/lzh_archive.h"

using namespace kestrel;

int CExtractProgressDialog::ExtractLzh() {
  BeginDriver();
  // Chosen per archive, never carried over from the previous one.
  const int codePage = CodePageForArchive(m_strArchivePath, cp::AnsiCodePage());
  CLzhArchive archive;
  bool opened = archive.Open(m_strArchivePath, [&](uint64_t) { return m_bRunning && WaitWhilePaused(); });
  std::vector<size_t> files;
  uint64_t total = 0;
  for (size_t i = 0; i < archive.Members().size(); ++i) {
    // Folder and 's' entries are neither listed nor written; folders come with their files.
    if (archive.Members()[i].methodIndex > 7) continue;
    files.push_back(i);
    total += archive.Members()[i].size;
  }
  if (!opened || (files.empty() && m_bRunning)) {
    MarkArchiveFailed();
    Message(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
    EndDriver();
    return 0;
  }
  SetTotalBytes(total);
  if (!CheckFreeSpace()) {
    EndDriver();
    return 0;
  }

  bool refused = false, damaged = false;
  for (size_t i : files) {
    if (!m_bRunning || !WaitWhilePaused()) break;
    const LzhMember& m = archive.Members()[i];
    ExtractEntry entry;
    entry.name = cp::LegacyToUtf8(m.name, codePage);
    entry.size = m.size;
    entry.mtime = m.modifiedUnix;
    // -lh1- to -lh3- are a different coding that is not provided: refuse rather than write garbage.
    if (m.methodIndex >= 1 && m.methodIndex <= 3) {
      if (m_bSelectedOnly && !IsSelected(NormalizeEntryName(entry.name))) {
        AddProgress(int64_t(m.size));
        continue;
      }
      MarkEntryFailed(entry.name, std::string("unsupported method -lh") + m.method + "-");
      AddProgress(int64_t(m.size));
      refused = true;
      continue;
    }
    bool stop = false;
    std::optional<std::string> target = PrepareEntry(entry, &stop);
    if (stop) break;
    if (!target) continue;
    MemberProgress progress(*this, m.dataSize, m.size);
    LzhExtractStatus status = LzhExtractStatus::Ok;
    bool written = WriteEntry(*target, entry, [&](const std::function<bool(const void*, size_t)>& write) {
      io::FunctionSink sink(write);
      status = archive.Extract(i, sink, std::ref(progress));
      return status == LzhExtractStatus::Ok;
    });
    progress.Finish();
    if (!written && (status == LzhExtractStatus::DataError || status == LzhExtractStatus::Truncated)) damaged = true;
  }
  if (refused) Message(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
  if (damaged) Message(kDamagedArchiveText, kErrorCaption, MB_ICONERROR);
  EndDriver();
  return 1;
}
