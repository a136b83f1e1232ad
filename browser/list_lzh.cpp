// LZH listing: the members the header scan finds, folder entries left out.
#include "browser/kestrel_doc.h"
#include "common/kana.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "formats/lzh_archive.h"

using namespace kestrel;

int CKestrelDoc::ListLzh() {
  m_nCodePage = CodePageForArchive(m_strArchivePath, m_nCodePage);
  m_nProgressTotal = int64_t(fs::FileSize(m_strArchivePath).value_or(0));
  CLzhArchive archive;
  // The scan reports its file position as it goes.
  if (!archive.Open(m_strArchivePath, [&](uint64_t pos) {
        SetProgress(int64_t(pos));
        return true;
      }))
    return 0;
  std::vector<ArchiveEntry> entries;
  for (const LzhMember& m : archive.Members()) {
    if (m.methodIndex > 7) continue;  // 'd' and 's' entries are not listed
    ArchiveEntry e;
    e.m_szName = cp::LegacyToUtf8(m.name, m_nCodePage);
    e.m_nPackedSize = m.dataSize;
    e.m_nSize = m.size;
    e.m_nAttributes = kAttrFile;
    e.m_stModified = m.modifiedLocal;
    entries.push_back(std::move(e));
  }
  if (entries.empty()) {
    ShowMessage(kUnsupportedFormatText, kErrorCaption, MB_ICONHAND);
    return 0;
  }
  m_entries = std::move(entries);
  m_bSfxCapable = true;
  return 1;
}
