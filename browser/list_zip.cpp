// Zip and jar listing through our ZIP kit.
#include "browser/kestrel_doc.h"
#include "common/kana.h"
#include "platform/message.h"
#include "platform/zip_kit.h"

using namespace kestrel;

int CKestrelDoc::ListZip() {
  m_nCodePage = CodePageForArchive(m_strArchivePath, m_nCodePage);
  CZipArchive zip;
  try {
    zip.Open(m_strArchivePath, m_nCodePage);
    uint64_t count = zip.GetCount();
    std::vector<ArchiveEntry> entries;
    entries.reserve(size_t(count));
    for (uint64_t i = 0; i < count; ++i) {
      CZipFileHeader h = zip.GetFileInfo(i);
      ArchiveEntry e;
      e.m_szName = h.m_name;
      for (char& c : e.m_szName)
        if (c == '/') c = '\\';
      e.m_nPackedSize = h.m_uComprSize;
      e.m_nSize = h.m_uUncomprSize;
      e.m_nAttributes = h.IsDirectory() ? kAttrFolder : kAttrFile;
      // DOS times are local times: shown as stored.
      e.m_stModified = wintime::UnixToLocalSystemTime(h.m_tModTime);
      entries.push_back(std::move(e));
    }
    m_entries = std::move(entries);
  } catch (const CZipException&) {
    zip.Close();
    ShowMessage(kUnsupportedFormatText, kErrorCaption, MB_ICONHAND);
    return 0;
  }
  m_bSfxCapable = true;
  return 1;
}
