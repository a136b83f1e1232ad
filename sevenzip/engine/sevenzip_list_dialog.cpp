#include "sevenzip/engine/sevenzip_list_dialog.h"

#include "sevenzip/engine/engine_host.h"
#include "sevenzip/engine/sevenzip_reader.h"

namespace kestrel::sz {
namespace {

// The listing's host: it never waits out a pause (a pause or a stop ends decoding) and asks
// nobody for a password.
class ListHost : public IEngineHost {
 public:
  explicit ListHost(CSevenZipListDialog& d) : d_(d) {}
  bool IsRunning() const override { return d_.m_bRunning; }
  bool IsPaused() const override { return d_.m_bPaused; }
  bool WaitWhilePaused() override { return false; }
  void AddProgress(uint64_t) override {}
  void SetStatus(const std::string&) override {}
  bool AskPassword(std::string& password) override {
    if (d_.m_strPassword.empty()) return false;
    password = d_.m_strPassword;
    return true;
  }

 private:
  CSevenZipListDialog& d_;
};

}  // namespace

int CSevenZipListDialog::DoModal() {
  m_bPaused = false;
  m_bRunning = true;
  m_nEntryCount = OpenAndList(m_strArchivePath);
  return 1;
}

int CSevenZipListDialog::OpenAndList(const std::string& path) {
  FreeEntryTable();
  m_bHeaderEncrypted = false;
  FileInStream in;
  if (!in.Open(path)) {
    m_nLastResult = kSzFail;
    return 0;
  }
  ListHost host(*this);
  CSevenZipReader reader(in, &host);
  SevenZipDatabase db;
  m_nLastResult = reader.ReadDatabase(db);
  m_bHeaderEncrypted = reader.HeaderEncrypted();
  if (m_nLastResult != kSzOk) return 0;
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
    FreeEntryTable();
    m_nLastResult = kSzOutOfMemory;
    return 0;
  }
  return int(m_pEntries.size());
}

}  // namespace kestrel::sz
