// The main program's 7z listing: reads an archive's database and leaves a table of entries.
// It was a dialog that was never shown; here it is a plain call on the listing thread, so no
// window is ever created.
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "io/status.h"
#include "sevenzip/engine/sevenzip_entry.h"

namespace kestrel::sevenzip {

class CSevenZipListDialog {
 public:
  int m_bListMode = 0;
  std::atomic<bool> m_bRunning{false};
  std::atomic<bool> m_bPaused{false};
  int m_nEntryCount = 0;
  int m_nCodePage = 949;  // kept for the caller; 7z names are stored as UTF-16 and need none
  std::string m_strArchivePath;
  int m_bSfxCapable = 1;
  std::string m_strPassword;  // the listing never sets it: an encrypted header is not listed
  std::vector<SevenZipEntry> m_pEntries;

  // Lists m_strArchivePath on the calling thread; always IDOK (1), like the hidden modal run.
  int DoModal();
  // Entries built (files only), 0 on any failure.
  int OpenAndList(const std::string& path);
  void FreeEntryTable() { std::vector<SevenZipEntry>().swap(m_pEntries); }

  // Why the last listing gave nothing: ok (read, but no files) or the reader's result.
  const io::Status& LastResult() const { return m_lastResult; }

 private:
  io::Status m_lastResult;
};

}  // namespace kestrel::sevenzip
