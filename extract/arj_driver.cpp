// ARJ extraction: members copied or decoded by their method, folders created.
#include "extract/damaged_text.h"
#include "extract/extract_dialog.h"
#include "extract/member_progress.h"
#include "platform/codepage.h"
#include "platform/message.h"
#include "formats/arj_archive.h"

using namespace kestrel;

int CExtractProgressDialog::ExtractArj() {
  BeginDriver();
  CArjArchive archive;
  if (!archive.Open(m_strArchivePath) || archive.Members().empty()) {
    MarkArchiveFailed();
    Message(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
    EndDriver();
    return 0;
  }
  uint64_t total = 0;
  for (const auto& m : archive.Members())
    if (!m.IsFolder()) total += m.size;
  SetTotalBytes(total);
  if (!CheckFreeSpace()) {
    EndDriver();
    return 0;
  }

  bool refused = false, damaged = false;
  for (size_t i = 0; i < archive.Members().size(); ++i) {
    if (!m_bRunning || !WaitWhilePaused()) break;
    const ArjMember& m = archive.Members()[i];
    ExtractEntry entry;
    entry.name = cp::LegacyToUtf8(m.name, cp::AnsiCodePage());
    entry.size = m.IsFolder() ? 0 : m.size;
    entry.mtime = m.modifiedUnix;
    entry.isFolder = m.IsFolder();
    bool unsupported = !m.IsFolder() && (m.method > 3 || (m.flags & 0x01));
    if (unsupported) {
      if (m_bSelectedOnly && !IsSelected(NormalizeEntryName(entry.name))) {
        AddProgress(int64_t(m.size));
        continue;
      }
      MarkEntryFailed(entry.name, m.method > 3 ? "unsupported method" : "encrypted");
      AddProgress(int64_t(m.size));
      refused = true;
      continue;
    }
    bool stop = false;
    std::optional<std::string> target = PrepareEntry(entry, &stop);
    if (stop) break;
    if (!target) continue;
    MemberProgress progress(*this, m.packedSize, m.size);
    ArjExtractStatus status = ArjExtractStatus::Ok;
    bool written = WriteEntry(*target, entry, [&](const std::function<bool(const void*, size_t)>& write) {
      io::FunctionSink sink(write);
      status = archive.Extract(i, sink, std::ref(progress));
      return status == ArjExtractStatus::Ok;
    });
    progress.Finish();
    if (!written && (status == ArjExtractStatus::DataError || status == ArjExtractStatus::CrcMismatch)) damaged = true;
  }
  if (refused) Message(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
  if (damaged) Message(kDamagedArchiveText, kErrorCaption, MB_ICONERROR);
  EndDriver();
  return 1;
}
