// Zoo listing: the entries a version 2.1 reader accepts, deleted ones included.
#include "browser/kestrel_doc.h"
#include "platform/codepage.h"
#include "platform/message.h"
#include "formats/zoo_reader.h"

using namespace kestrel;

int CKestrelDoc::ListZoo() {
  CZooReader reader;
  if (!reader.Open(m_strArchivePath) || reader.CountEntries() == 0) {
    ShowMessage(kUnsupportedFormatText, kErrorCaption, MB_ICONHAND);
    return 0;
  }
  std::vector<ArchiveEntry> entries;
  for (const ZooEntry& z : reader.Entries()) {
    ArchiveEntry e;
    e.m_szName = cp::LegacyToUtf8(z.name, cp::AnsiCodePage());
    e.m_nPackedSize = z.packedSize;
    e.m_nSize = z.size;
    e.m_nAttributes = kAttrFile;
    e.m_stModified = z.modifiedLocal;
    entries.push_back(std::move(e));
  }
  m_entries = std::move(entries);
  return 1;
}
