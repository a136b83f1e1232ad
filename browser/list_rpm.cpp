// RPM (and bare cpio) listing: the payload is decoded as a stream and its cpio headers walked.
#include "browser/kestrel_doc.h"
#include "platform/message.h"
#include "formats/cpio_reader.h"
#include "formats/rpm_reader.h"
#include "formats/rpm_walk.h"

using namespace kestrel;

int CKestrelDoc::ListRpm() {
  CRpmPayload payload;
  auto refuse = [] {
    ShowMessage(kUnsupportedFormatText, kErrorCaption, MB_ICONHAND);
    return 0;
  };
  if (!payload.Open(m_strArchivePath)) return refuse();
  m_nProgressTotal = int64_t(payload.PackedSize());
  CCpioReader cpio(payload);
  std::vector<ArchiveEntry> entries;
  for (;;) {
    CpioEntry ce;
    CCpioReader::Result r = cpio.Next(ce);
    if (r == CCpioReader::kEnd) break;
    if (r == CCpioReader::kError) return refuse();
    ArchiveEntry e;
    e.m_szName = CpioDisplayName(ce);
    e.m_nPackedSize = e.m_nSize = ce.size;
    e.m_nAttributes = ce.IsFolder() ? kAttrFolder : kAttrFile;
    e.m_stModified = wintime::UnixToLocalSystemTime(ce.mtime);
    entries.push_back(std::move(e));
    SetProgress(int64_t(payload.PackedRead()));
  }
  if (!payload.Finish()) return refuse();
  m_entries = std::move(entries);
  return 1;
}
