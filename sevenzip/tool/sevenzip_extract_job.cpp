#include "sevenzip/tool/sevenzip_extract_job.h"

#include <sys/stat.h>

#include <filesystem>

#include "extract/driver_messages.h"
#include "formats/sevenzip_archive.h"
#include "platform/fs.h"
#include "platform/message.h"

using namespace kestrel;

namespace {

constexpr const char* kSomeFilesFailedText = "다음 파일은 압축을 풀지 못했습니다.";
constexpr size_t kFailuresListed = 10;

// Takes away the folders below `folder`, and `folder` itself, when they hold no file at all.
bool RemoveEmptyFolders(const std::string& folder) {
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::error_code ec;
  bool empty = true;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (!RemoveEmptyFolders(e.path().string())) empty = false;
  return empty && !ec && std::filesystem::remove(folder, ec);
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
  // A method this build does not decode is not damage: said in the words the format refusal uses.
  std::string why = m_job.m_memberStatus == io::StatusCode::kUnsupported ? kUnsupportedFormatText : reason;
  m_job.m_failed.push_back(name + " (" + why + ")");
  if (m_ui) m_ui->ReportSkipped(name, why);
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

// The job keeps its own loop over the reader rather than the engine's member loop: an archive's
// header may itself need the password before there is a member list; a broken solid block or a
// wrong password passes over the members it takes with them, without questions about their
// files; the bar follows each member's bytes as they are written (a 7z member has no packed size
// of its own); and the archive ends with the list of what was not written instead of the
// damaged-archive message.
int CSevenZipExtractJob::Extract7z() {
  BeginDriver();
  m_failed.clear();
  m_memberStatus = io::StatusCode::kOk;
  // The outermost folder of the target path that is not there yet: the run makes it.
  std::string newTop;
  for (std::string f = m_strTargetFolder; f.size() > 1 && !fs::Exists(f); f = fs::ParentFolder(f)) newTop = f;
  const int writtenBefore = EntriesWritten();
  // The selection holds for every archive of the job, not only the first.
  const std::vector<std::string> selection = m_arrSelectedNames;
  struct Restore {
    CSevenZipExtractJob& job;
    const std::vector<std::string>& sel;
    ~Restore() { job.m_arrSelectedNames = sel; }
  } restore{*this, selection};

  io::InputFile input;
  formats::SevenZipArchive reader;
  formats::OpenOptions options;
  options.archivePath = m_strArchivePath;
  options.archiveName = m_strArchiveName;
  options.progress = [this](uint64_t) { return m_bRunning && WaitWhilePaused(); };
  io::Status opened = io::Damaged("cannot open the archive");
  if (!m_strTargetFolder.empty() && input.Open(m_strArchivePath)) {
    opened = reader.Open(input, options);
    if (opened.code() == io::StatusCode::kEncrypted) {
      std::string password = GetArchivePassword(m_strArchiveName);
      if (!password.empty()) {
        reader.SetPassword(password);
        opened = reader.Open(input, options);
      }
    }
  }
  if (!opened.ok()) {
    MarkArchiveFailed();
    if (!m_bRunning) {
      // Stopped while the header was read: nothing to tell.
    } else if (opened.code() == io::StatusCode::kWrongPassword) {
      Message(kWrongPasswordText, kErrorCaption, MB_ICONWARNING);
    } else {
      Message(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
    }
    EndDriver();
    return 0;
  }

  const std::vector<formats::Member>& members = reader.Members();
  if (!StartMembers(members)) return 0;

  bool passwordSet = PasswordAsked();
  bool wrongPasswordShown = false;
  io::StatusCode blockFailure = io::StatusCode::kDamaged;  // how the last failed member failed
  std::vector<std::string> newFolders;                      // folder entries this run made
  auto progress = [this](uint64_t bytes) {
    AddProgress(int64_t(bytes));
    return m_bRunning && WaitWhilePaused();
  };
  for (size_t i = 0; i < members.size(); ++i) {
    if (!m_bRunning || !WaitWhilePaused()) break;
    const formats::Member& m = members[i];
    if (!m.extracted) continue;
    m_memberStatus = io::StatusCode::kOk;
    if (!m.unsupported.empty()) {
      // Refused before any output: a method this build does not decode; the failure list names it.
      m_memberStatus = io::StatusCode::kUnsupported;
      if (!m_bSelectedOnly || IsSelected(NormalizeEntryName(m.name))) {
        MarkEntryFailed(m.name, m.unsupported);
      }
      AddProgress(int64_t(m.size));
      continue;
    }
    ExtractEntry entry{m.name, m.size, m.mtime, m.isFolder, m.mode, m.readOnly};
    if (reader.KnownToFail(i) || (m.encrypted && wrongPasswordShown)) {
      m_memberStatus = blockFailure;
      // The rest of a solid block that already failed cannot come out either.
      if (!m_bSelectedOnly || IsSelected(NormalizeEntryName(m.name))) MarkEntryFailed(m.name, "damaged data");
      AddProgress(int64_t(m.size));
      continue;
    }
    if (m.isFolder)
      if (auto folder = fs::EntryTargetPath(m_strTargetFolder, m.name); folder && !fs::Exists(*folder))
        newFolders.push_back(*folder);
    bool stop = false;
    std::optional<std::string> target = PrepareEntry(entry, &stop);
    if (stop) break;
    if (!target) continue;
    if (m.encrypted && !passwordSet) {
      reader.SetPassword(GetArchivePassword(DisplayName(m.name)));
      passwordSet = true;
    }
    io::Status status;
    bool written = WriteEntry(*target, entry, [&](io::ByteSink& sink) {
      status = reader.Extract(i, sink, progress);
      m_memberStatus = status.code();
      return status.ok();
    });
    if (written && m.isLink) NoteLinkWritten(m.name);
    if (written || !m_bRunning) continue;
    blockFailure = status.code();
    // A wrong password fails every encrypted block alike: say so once and pass them over.
    if (status.code() == io::StatusCode::kWrongPassword && !wrongPasswordShown) {
      wrongPasswordShown = true;
      Message(kWrongPasswordText, kErrorCaption, MB_ICONWARNING);
    }
  }
  if (m_bRunning) ReportFailures(wrongPasswordShown);
  ReportLinksWritten();
  if (!m_failed.empty()) MarkArchiveFailed();
  // Folders this run made, when not one file came out, are left empty only by the failure.
  if (!m_failed.empty() && EntriesWritten() == writtenBefore) {
    if (!newTop.empty()) newFolders = {newTop};
    for (auto f = newFolders.rbegin(); f != newFolders.rend(); ++f) RemoveEmptyFolders(*f);
  }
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
