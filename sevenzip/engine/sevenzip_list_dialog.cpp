/*
 * Lists an archive by reading its database and copying the file items into a table. The reader's
 * progress callback polls the run flags, so changing them from another thread can end the read
 * early.
 */
#include "sevenzip/engine/sevenzip_list_dialog.h"

#include "formats/sevenzip/sevenzip_reader.h"

namespace kestrel::sevenzip {

int CSevenZipListDialog::DoModal() {
  // Both flags are reset here, so a stop or pause set before the call is lost.
  m_bPaused = false;
  m_bRunning = true;
  m_nEntryCount = OpenAndList(m_strArchivePath);
  return 1;
}

int CSevenZipListDialog::OpenAndList(const std::string& path) {
  FreeEntryTable();
  io::InputFile in;
  if (!in.Open(path)) {
    m_lastResult = io::Damaged("cannot open the archive");
    return 0;
  }
  CSevenZipReader reader(in);
  if (!m_strPassword.empty()) reader.SetPassword(m_strPassword);
  SevenZipDatabase db;
  // A stop or a pause ends the listing: it never waits.
  m_lastResult = reader.ReadDatabase(db, [this](uint64_t) { return m_bRunning && !m_bPaused; });
  if (!m_lastResult.ok()) return 0;
  try {
    for (const SevenZipFileItem& item : db.Files) {
      if (item.IsDirectory) continue;
      SevenZipEntry e;
      e.Size = item.Size;
      e.Crc = item.Size != 0 ? item.Crc : 0;
      e.Attributes = 0x20;
      e.MTime = item.MTime;
      e.Name = item.Name;
      m_pEntries.push_back(std::move(e));
    }
  } catch (const std::bad_alloc&) {
    // A partly built table is dropped, so that the table agrees with the returned 0.
    FreeEntryTable();
    m_lastResult = io::Unsupported("not enough memory for the list");
    return 0;
  }
  return int(m_pEntries.size());
}

}  // namespace kestrel::sevenzip
