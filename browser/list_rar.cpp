// RAR listing through CUnrarLister.
#include "browser/kestrel_doc.h"
#include "common/wintime.h"
#include "platform/message.h"
#include "formats/unrar_lister.h"

using namespace kestrel;

int CKestrelDoc::ListRar() {
  CUnrarLister lister;
  if (!lister.OpenArchive(m_strArchivePath)) {
    ShowMessage(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
    return 0;
  }
  if (lister.GetEntryCount() < 1) {
    lister.CloseArchive();
    return 0;
  }
  std::vector<ArchiveEntry> entries;
  entries.reserve(lister.Entries().size());
  for (const RarEntry& r : lister.Entries()) {
    ArchiveEntry e;
    e.m_szName = r.name;
    e.m_nPackedSize = r.packedSize;
    e.m_nSize = r.unpackedSize;
    // A folder exactly when the entry is one, whatever the attribute bits of its maker.
    e.m_nAttributes = r.isDirectory ? kAttrFolder : kAttrFile;
    // Shown as the DOS fields read: local time, no time-zone change.
    e.m_stModified = wintime::DosDateTimeToSystemTime(r.fileTime);
    entries.push_back(std::move(e));
  }
  lister.CloseArchive();
  m_entries = std::move(entries);
  return 1;
}
