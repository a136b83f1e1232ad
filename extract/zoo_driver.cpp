// Zoo extraction: every accepted entry written under its 8.3 name with its DOS time.
#include "extract/damaged_text.h"
#include "extract/extract_dialog.h"
#include "extract/member_progress.h"
#include "platform/codepage.h"
#include "platform/message.h"
#include "formats/zoo_reader.h"

using namespace kestrel;

int CExtractProgressDialog::ExtractZoo() {
  BeginDriver();
  CZooReader reader;
  if (!reader.Open(m_strArchivePath) || reader.CountEntries() == 0) {
    MarkArchiveFailed();
    Message(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
    EndDriver();
    return 0;
  }
  uint64_t total = 0;
  for (const auto& z : reader.Entries()) total += z.size;
  SetTotalBytes(total);
  if (!CheckFreeSpace()) {
    EndDriver();
    return 0;
  }
  bool refused = false, damaged = false;
  for (size_t i = 0; i < reader.Entries().size(); ++i) {
    // A pause holds the run here; it does not end the archive.
    if (!m_bRunning || !WaitWhilePaused()) break;
    const ZooEntry& z = reader.Entries()[i];
    ExtractEntry entry;
    entry.name = cp::LegacyToUtf8(z.name, cp::AnsiCodePage());
    entry.size = z.size;
    // DOS times are local: the file gets the matching UTC time.
    entry.mtime = wintime::LocalSystemTimeToUnix(z.modifiedLocal);
    bool stop = false;
    std::optional<std::string> target = PrepareEntry(entry, &stop);
    if (stop) break;
    if (!target) continue;
    MemberProgress progress(*this, z.packedSize, z.size);
    ZooExtractStatus status = ZooExtractStatus::Ok;
    bool written = WriteEntry(*target, entry, [&](const std::function<bool(const void*, size_t)>& write) {
      io::FunctionSink sink(write);
      status = reader.ExtractEntry(i, sink, std::ref(progress));
      return status == ZooExtractStatus::Ok;
    });
    progress.Finish();
    if (!written && status == ZooExtractStatus::UnsupportedMethod) refused = true;
    if (!written && status == ZooExtractStatus::DataError) damaged = true;
  }
  if (refused) Message(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
  if (damaged) Message(kDamagedArchiveText, kErrorCaption, MB_ICONERROR);
  EndDriver();
  return 1;
}
