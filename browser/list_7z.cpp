// 7z listing: the hidden list dialog reads the database; its file entries become the document's.
#include "browser/kestrel_doc.h"
#include "common/kana.h"
#include "common/wintime.h"
#include "platform/message.h"
#include "sevenzip/engine/sevenzip_list_dialog.h"

using namespace kestrel;

int CKestrelDoc::List7z() {
  // The code page stays with the document for later work on the archive; 7z names are UTF-16
  // in the archive and do not go through it.
  m_nCodePage = CodePageForArchive(m_strArchivePath, m_nCodePage);
  sevenzip::CSevenZipListDialog dlg;
  dlg.m_bListMode = 1;
  dlg.m_nCodePage = m_nCodePage;
  dlg.m_strArchivePath = m_strArchivePath;
  dlg.DoModal();
  if (dlg.m_nEntryCount < 1) {
    dlg.FreeEntryTable();
    ShowMessage(kUnsupportedFormatText, kErrorCaption, MB_ICONHAND);
    return 0;
  }
  std::vector<ArchiveEntry> entries;
  entries.reserve(dlg.m_pEntries.size());
  for (const sevenzip::SevenZipEntry& s : dlg.m_pEntries) {
    ArchiveEntry e;
    e.m_szName = s.Name;
    e.m_nPackedSize = 0;
    e.m_nSize = s.Size;
    e.m_nAttributes = kAttrFile;
    e.m_stModified = wintime::FileTimeToLocalSystemTime(s.MTime);
    entries.push_back(std::move(e));
  }
  if (dlg.m_bSfxCapable) m_bSfxCapable = true;
  dlg.FreeEntryTable();
  m_entries = std::move(entries);
  return 1;
}
