// ARJ listing: every member of the header walk; folder entries as folders.
#include "browser/kestrel_doc.h"
#include "platform/codepage.h"
#include "platform/message.h"
#include "formats/arj_archive.h"

using namespace kestrel;

int CKestrelDoc::ListArj() {
  CArjArchive archive;
  if (!archive.Open(m_strArchivePath) || archive.Members().empty()) {
    ShowMessage(kUnsupportedFormatText, kErrorCaption, MB_ICONHAND);
    return 0;
  }
  std::vector<ArchiveEntry> entries;
  for (const ArjMember& m : archive.Members()) {
    ArchiveEntry e;
    e.m_szName = cp::LegacyToUtf8(m.name, cp::AnsiCodePage());
    e.m_nPackedSize = m.packedSize;
    e.m_nSize = m.size;
    e.m_nAttributes = m.IsFolder() ? kAttrFolder : kAttrFile;
    e.m_stModified = m.modifiedLocal;
    entries.push_back(std::move(e));
  }
  m_entries = std::move(entries);
  return 1;
}
