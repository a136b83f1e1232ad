/*
 * Lists an archive by alternating header reads with skips over the data until the library reports
 * the end; the handle stays open until the next listing or destruction.
 */
#include "formats/unrar_lister.h"

namespace kestrel {

CUnrarLister::CUnrarLister() : m_pLibrary(unrar::LoadUnrarLibrary()) {}

CUnrarLister::~CUnrarLister() { CloseArchive(); }

void CUnrarLister::CloseArchive() {
  if (m_hArchive && m_pLibrary) m_pLibrary->CloseArchive(m_hArchive);
  m_hArchive = nullptr;
}

bool CUnrarLister::ListArchive(const std::string& path) {
  if (!m_pLibrary) return false;
  CloseArchive();
  unrar::RAROpenArchiveDataEx open;
  open.ArcName = path;
  open.OpenMode = unrar::kRarOmList;
  m_hArchive = m_pLibrary->OpenArchiveEx(&open);
  if (!m_hArchive || open.OpenResult != unrar::kRarOk) return false;
  // Reached only once the open succeeds, so a failed open keeps the previous entries.
  m_entries.clear();
  m_bEndedEarly = false;
  for (;;) {
    unrar::RARHeaderDataEx h;
    int r = m_pLibrary->ReadHeaderEx(m_hArchive, &h);
    if (r != unrar::kRarOk) {
      m_bEndedEarly = r != unrar::kRarEndArchive;
      break;
    }
    RarEntry e;
    e.name = std::move(h.FileName);
    // The cast comes before the shift to keep the high half: high 1, low 5 gives 4294967301.
    e.packedSize = uint64_t(h.PackSizeHigh) << 32 | h.PackSize;
    e.unpackedSize = uint64_t(h.UnpSizeHigh) << 32 | h.UnpSize;
    e.fileTime = h.FileTime;
    e.fileAttr = h.FileAttr;
    e.modTime = h.ModTime;
    e.isDirectory = h.IsDirectory;
    e.isLink = h.IsLink;
    e.isEncrypted = (h.Flags & unrar::kRarFlagEncrypted) != 0;
    m_entries.push_back(std::move(e));
    // The entry is already stored, so a failed skip still keeps it and the call returns true.
    if (m_pLibrary->ProcessFile(m_hArchive, unrar::kRarSkip, nullptr, nullptr) != unrar::kRarOk) {
      m_bEndedEarly = true;
      break;
    }
  }
  return true;
}

}  // namespace kestrel
