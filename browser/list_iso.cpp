// Disc image listing (iso, nrg and lcd) through the ISO 9660 reader.
#include "browser/kestrel_doc.h"
#include "platform/message.h"
#include "formats/iso_reader.h"

using namespace kestrel;

int CKestrelDoc::ListIsoImage() {
  IsoFileSource source;
  CIsoReader reader;
  if (!source.Open(m_strArchivePath) || reader.Open(source) != 0 || reader.Items().empty()) {
    ShowMessage(kUnsupportedFormatText, kErrorCaption, MB_ICONHAND);
    return 0;
  }
  std::vector<ArchiveEntry> entries;
  entries.reserve(reader.Items().size());
  for (size_t i = 0; i < reader.Items().size(); ++i) {
    const IsoDirItem& item = reader.Item(i);
    ArchiveEntry e;
    e.m_szName = reader.EntryName(i);
    e.m_nPackedSize = e.m_nSize = item.TotalSize();
    e.m_nAttributes = item.IsFolder() ? kAttrFolder : kAttrFile;
    // Recording times are local times: shown as recorded. A record without a valid date shows
    // an empty date.
    e.m_stModified = reader.ItemTime(i).value_or(SYSTEMTIME{});
    entries.push_back(std::move(e));
  }
  m_entries = std::move(entries);
  return 1;
}
