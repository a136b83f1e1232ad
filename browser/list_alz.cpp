// ALZ listing through CAlzReader.
#include "browser/kestrel_doc.h"
#include "platform/codepage.h"
#include "platform/message.h"
#include "formats/alz_reader.h"

using namespace kestrel;

int CKestrelDoc::ListAlz() {
  CAlzReader reader;
  if (!reader.Open(m_strArchivePath) || reader.GetEntries().empty()) {
    ShowMessage(kUnsupportedFormatText, kErrorCaption, MB_ICONHAND);
    return 0;
  }
  std::vector<ArchiveEntry> entries;
  entries.reserve(reader.GetEntries().size());
  for (const AlzFileHeader& h : reader.GetEntries()) {
    ArchiveEntry e;
    e.m_szName = cp::LegacyToUtf8(h.szName, cp::AnsiCodePage());
    e.m_nPackedSize = uint64_t(h.nPackedSize);
    e.m_nSize = uint64_t(h.nUnpackedSize);
    e.m_nAttributes = h.IsFolder() ? kAttrFolder : kAttrFile;
    // Shown as stored: a DOS time is already local.
    e.m_stModified = wintime::DosDateTimeToSystemTime(h.nDosDateTime);
    entries.push_back(std::move(e));
  }
  m_entries = std::move(entries);
  return 1;
}
