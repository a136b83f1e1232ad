// Cabinet listing: every file is announced and skipped, so nothing is decompressed.
#include "browser/kestrel_doc.h"
#include "platform/message.h"
#include "formats/cab_reader.h"

using namespace kestrel;

int CKestrelDoc::ListCab() {
  CFdiLister lister;
  if (!lister.CreateFDIContext()) return 0;
  bool ok = lister.ListFiles(m_strArchivePath, "", 0) != 0;
  // The message is shown once, whether nothing or only part of a set could be read.
  if (!ok || lister.Entries().empty()) ShowMessage(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
  if (lister.Entries().empty()) return 0;
  std::vector<ArchiveEntry> entries;
  for (const CabListEntry& c : lister.Entries()) {
    ArchiveEntry e;
    e.m_szName = c.name;
    e.m_nPackedSize = e.m_nSize = c.size;
    e.m_nAttributes = kAttrFile;
    e.m_stModified = c.modified;
    entries.push_back(std::move(e));
  }
  m_entries = std::move(entries);
  return 1;
}
