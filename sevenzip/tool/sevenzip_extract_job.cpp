#include "sevenzip/tool/sevenzip_extract_job.h"

#include <ctime>
#include <set>

#include "common/wintime.h"
#include "extract/driver_messages.h"
#include "platform/message.h"
#include "sevenzip/engine/byte_stream.h"
#include "sevenzip/engine/engine_host.h"
#include "sevenzip/engine/sevenzip_extract.h"
#include "sevenzip/engine/sevenzip_reader.h"

using namespace kestrel;

namespace {

constexpr const char* kSomeFilesFailedText = "다음 파일은 압축을 풀지 못했습니다.";
constexpr size_t kFailuresListed = 10;

// The codecs' view of the job: its run flags, pause, progress and the archive's one password.
class EngineBridge : public sz::IEngineHost {
 public:
  explicit EngineBridge(CSevenZipExtractJob& job) : m_job(job) {}
  bool IsRunning() const override { return m_job.m_bRunning != 0; }
  bool IsPaused() const override { return m_job.m_bPaused != 0; }
  bool WaitWhilePaused() override { return m_job.WaitWhilePaused(); }
  void AddProgress(uint64_t bytes) override { m_job.AddProgress(int64_t(bytes)); }
  void SetStatus(const std::string&) override {}
  // Only an encrypted header asks here; entries get the password before they are decoded.
  bool AskPassword(std::string& password) override {
    password = m_job.GetArchivePassword(m_job.m_strArchiveName);
    return !password.empty();
  }

 private:
  CSevenZipExtractJob& m_job;
};

class FrameSink : public sz::ByteSink {
 public:
  explicit FrameSink(const std::function<bool(const void*, size_t)>& sink) : m_sink(sink) {}
  bool Write(const uint8_t* data, size_t size) override { return m_sink(data, size); }

 private:
  const std::function<bool(const void*, size_t)>& m_sink;
};

bool FolderIsEncrypted(const sz::SevenZipFolder& folder) {
  for (const auto& c : folder.Coders)
    if (c.MethodId == sz::kMethodAes) return true;
  return false;
}

std::string DisplayName(const std::string& stored) {
  size_t cut = stored.find_last_of("/\\");
  return cut == std::string::npos ? stored : stored.substr(cut + 1);
}

}  // namespace

int CSevenZipExtractJob::Recorder::ShowMessage(const std::string& text, const std::string& caption, unsigned flags) {
  return m_ui ? m_ui->ShowMessage(text, caption, flags) : kestrel::ShowMessage(text, caption, flags);
}

void CSevenZipExtractJob::Recorder::ReportSkipped(const std::string& name, const std::string& reason) {
  m_job.m_failed.push_back(name + " (" + reason + ")");
  if (m_ui) m_ui->ReportSkipped(name, reason);
}

CSevenZipExtractJob::CSevenZipExtractJob(IExtractHost* host)
    : CExtractProgressDialog(&m_recorder), m_recorder(*this, host) {
  m_bOpenFolder = false;
}

CSevenZipExtractJob::~CSevenZipExtractJob() {
  // The worker uses this object's members: it ends before they go.
  RequestStop();
  JoinWorker();
}

void CSevenZipExtractJob::ExtractThreadProc() {
  if (!m_bSilent && Host()) Host()->ShowDialog();
  for (size_t i = 0; i < m_arrArchivePaths.size(); ++i) {
    // A pause between two archives holds the job; only a stop ends it.
    if (!WaitWhilePaused()) break;
    m_strArchivePath = m_arrArchivePaths[i];
    m_strArchiveName = i < m_arrArchiveNames.size() ? m_arrArchiveNames[i] : DisplayName(m_strArchivePath);
    m_strTargetFolder = i < m_arrTargetFolders.size() ? m_arrTargetFolders[i] : std::string();
    m_nArchiveType = kType7z;
    BeginArchive();
    Extract7z();
    if (!m_bRunning) break;
  }
  EndOfRun();
}

int CSevenZipExtractJob::Extract7z() {
  BeginDriver();
  m_failed.clear();
  // The selection holds for every archive of the job, not only the first.
  const std::vector<std::string> selection = m_arrSelectedNames;
  struct Restore {
    CSevenZipExtractJob& job;
    const std::vector<std::string>& sel;
    ~Restore() { job.m_arrSelectedNames = sel; }
  } restore{*this, selection};

  sz::FileInStream in;
  if (m_strTargetFolder.empty() || !in.Open(m_strArchivePath)) {
    MarkArchiveFailed();
    Message(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
    EndDriver();
    return 0;
  }
  EngineBridge bridge(*this);
  sz::SevenZipDatabase db;
  {
    sz::CSevenZipReader reader(in, &bridge);
    sz::SzResult r = reader.ReadDatabase(db);
    if (r != sz::kSzOk) {
      MarkArchiveFailed();
      if (!m_bRunning) {
        // Stopped while the header was read: nothing to tell.
      } else if (reader.HeaderEncrypted() && !reader.PasswordMissing()) {
        Message(kWrongPasswordText, kErrorCaption, MB_ICONWARNING);
      } else {
        Message(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
      }
      EndDriver();
      return 0;
    }
  }

  uint64_t total = 0;
  for (const auto& f : db.Files)
    if (!f.IsDirectory && !f.IsAnti) total += f.Size;
  SetTotalBytes(total);
  if (!CheckFreeSpace()) {
    EndDriver();
    return 0;
  }

  sz::CSevenZipExtractor extractor(in, db, &bridge);
  bool passwordSet = false;
  if (PasswordAsked()) {
    extractor.SetPassword(GetArchivePassword(m_strArchiveName));
    passwordSet = true;
  }
  bool wrongPasswordShown = false;
  std::set<uint32_t> failedFolders;
  const int64_t now = int64_t(std::time(nullptr));
  for (uint32_t j = 0; j < db.Files.size(); ++j) {
    if (!m_bRunning || !WaitWhilePaused()) break;
    const sz::SevenZipFileItem& item = db.Files[j];
    if (item.IsAnti) continue;
    const uint32_t folder = db.FileIndexToFolderIndexMap[j];
    ExtractEntry entry;
    entry.name = item.Name;
    entry.size = item.Size;
    entry.isFolder = item.IsDirectory;
    entry.mtime = item.MTimeDefined ? wintime::FileTimeToUnix(item.MTime) : now;
    if (folder != sz::SevenZipDatabase::kNoFolder && failedFolders.count(folder)) {
      // The rest of a solid block that already failed cannot come out either.
      if (!m_bSelectedOnly || IsSelected(NormalizeEntryName(item.Name))) MarkEntryFailed(item.Name, "damaged data");
      AddProgress(int64_t(item.Size));
      continue;
    }
    bool stop = false;
    std::optional<std::string> target = PrepareEntry(entry, &stop);
    if (stop) break;
    if (!target) continue;
    const bool encrypted = folder != sz::SevenZipDatabase::kNoFolder && FolderIsEncrypted(db.Folders[folder]);
    if (encrypted && !passwordSet) {
      extractor.SetPassword(GetArchivePassword(DisplayName(item.Name)));
      passwordSet = true;
    }
    sz::SzResult r = sz::kSzOk;
    bool written = WriteEntry(*target, entry, [&](const std::function<bool(const void*, size_t)>& sink) {
      FrameSink out(sink);
      r = extractor.ExtractItem(j, out);
      return r == sz::kSzOk;
    });
    if (written || !m_bRunning) continue;
    if (folder == sz::SevenZipDatabase::kNoFolder) continue;
    if (encrypted) {
      // A wrong password fails every encrypted block alike: say so once and pass them over.
      for (uint32_t f = 0; f < db.Folders.size(); ++f)
        if (FolderIsEncrypted(db.Folders[f])) failedFolders.insert(f);
      if (!wrongPasswordShown) {
        wrongPasswordShown = true;
        Message(kWrongPasswordText, kErrorCaption, MB_ICONWARNING);
      }
    } else if (r != sz::kSzOk) {
      failedFolders.insert(folder);
    }
  }
  if (m_bRunning) ReportFailures(wrongPasswordShown);
  if (!m_failed.empty()) MarkArchiveFailed();
  EndDriver();
  return 1;
}

void CSevenZipExtractJob::ReportFailures(bool wrongPasswordShown) {
  // After the wrong-password message the list would only repeat it.
  if (m_failed.empty() || wrongPasswordShown) return;
  std::string text = kSomeFilesFailedText;
  text += "\n" + m_strArchiveName;
  for (size_t i = 0; i < m_failed.size() && i < kFailuresListed; ++i) text += "\n  " + m_failed[i];
  if (m_failed.size() > kFailuresListed) text += "\n  ...";
  Message(text, kErrorCaption, MB_ICONWARNING);
}
