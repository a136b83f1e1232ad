#include "create/compress_dialog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_set>

#include "common/strings.h"
#include "create/create_messages.h"
#include "create/source_paths.h"
#include "create/write_workers.h"
#include "platform/fs.h"
#include "platform/message.h"

using namespace kestrel;

CCompressProgressDialog::CCompressProgressDialog(ICompressHost* host) : m_pHost(host) {
  m_freeSpaceProbe = [](const std::string& folder) { return fs::FreeSpace(folder); };
}

CCompressProgressDialog::~CCompressProgressDialog() {
  if (!IsWorkerDone()) {
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_bRunning = 0;
  }
  m_waitCv.notify_all();
  JoinWorker();
}

std::string CCompressProgressDialog::ArchiveFileName() const { return BaseName(m_strArchivePath); }

void CCompressProgressDialog::StartWriteWorker() {
  m_clock.Reset();
  m_nCurrentSource = 0;
  m_bRunning = 1;
  m_bWorkerDone = false;
  m_worker = std::thread([this] { WriteThreadProc(); });
}

void CCompressProgressDialog::JoinWorker() {
  if (m_worker.joinable()) m_worker.join();
}

WriteResult CCompressProgressDialog::RunToEnd() {
  m_clock.Reset();
  m_nCurrentSource = 0;
  m_bRunning = 1;
  m_bWorkerDone = false;
  WriteThreadProc();
  return Result();
}

void CCompressProgressDialog::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_bCancelled = 1;
    m_bRunning = 0;
  }
  m_waitCv.notify_all();
}

void CCompressProgressDialog::SetPaused(bool paused) {
  {
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_bPaused = paused ? 1 : 0;
  }
  m_waitCv.notify_all();
}

void CCompressProgressDialog::TickClock() {
  if (m_bPaused || !m_bRunning) return;
  m_clock.Tick(m_nDoneBytes, m_nTotalBytes);
}

bool CCompressProgressDialog::WaitWhilePaused() {
  std::unique_lock<std::mutex> lock(m_waitMutex);
  // Steps of at most a second; a stop or a resume ends the wait at once.
  while (m_bPaused && m_bRunning) m_waitCv.wait_for(lock, std::chrono::seconds(1));
  return m_bRunning != 0;
}

int CCompressProgressDialog::Message(const std::string& text, const std::string& caption, unsigned flags) {
  if (m_pHost) return m_pHost->ShowMessage(text, caption, flags);
  return ShowMessage(text, caption, flags);
}

void CCompressProgressDialog::WriteThreadProc() {
  m_bWorkerFinished = 0;
  m_files.clear();
  m_skipped.clear();
  m_nDoneBytes = 0;
  m_nTotalBytes = 0;
  m_nPercent = 0;
  m_nProgressMax = 100;
  if (m_pHost) m_pHost->SetProgress(0);
  WriteResult result = WriteResult::Failed;
  create::WriteWorker worker = create::WriteWorkerFor(m_nArchiveType);
  if (!worker)
    Message(create::kNotAvailableText, kErrorCaption, MB_ICONERROR);
  else if (CollectFiles() && CheckFreeSpace())
    result = worker(*this);
  // A stopped run wrote nothing: what could not be read no longer matters.
  if (result != WriteResult::Stopped) ReportSkipped();
  m_result = result;
  bool paused = m_bPaused != 0;
  m_bRunning = 0;
  if (result == WriteResult::Done && !paused) {
    m_nPercent = m_nProgressMax.load();
    if (m_pHost) m_pHost->SetProgress(m_nPercent);
  }
  m_bWorkerFinished = 1;
  m_bWorkerDone = true;
  if (m_pHost) m_pHost->RunEnded();
}

// The totals: every source that opens for reading, in 64-bit bytes. Folders pack nothing.
bool CCompressProgressDialog::CollectFiles() {
  uint64_t total = 0;
  for (size_t i = 0; i < m_arrSources.size(); ++i) {
    const std::string& path = m_arrSources[i];
    if (fs::IsFolder(path)) continue;
    // Not blocking: a fifo among the sources must not hold the run.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      m_skipped.push_back({path, fd < 0 ? std::strerror(errno) : "not a regular file"});
      if (fd >= 0) ::close(fd);
      continue;
    }
    ::close(fd);
    m_files.push_back({i, path, create::StoredName(m_strBaseFolder, path, m_nPathMode), uint64_t(st.st_size)});
    total += uint64_t(st.st_size);
  }
  m_nTotalBytes = total;
  if (!m_files.empty()) return true;
  if (m_skipped.empty()) Message(create::kNothingToPackText, kErrorCaption, MB_ICONWARNING);
  return false;
}

// Free space of the archive's own folder against what will be written: the sources, and for an
// add the copy of the archive that is written beside it.
bool CCompressProgressDialog::CheckFreeSpace() {
  uint64_t need = m_nTotalBytes;
  if (!m_bNewArchive) need += fs::FileSize(m_strArchivePath).value_or(0);
  std::optional<uint64_t> free = m_freeSpaceProbe ? m_freeSpaceProbe(fs::ParentFolder(m_strArchivePath)) : std::nullopt;
  // An unknown figure does not block the run: writing reports its own failures.
  if (!free || *free >= need) return true;
  Message(kDiskFullText, kErrorCaption, MB_ICONWARNING);
  return false;
}

std::vector<std::string> CCompressProgressDialog::StoredSourcePaths() const {
  std::vector<std::string> stored;
  if (Result() != WriteResult::Done || !IsWorkerDone()) return stored;
  std::unordered_set<std::string> skipped;
  for (const Skipped& s : m_skipped) skipped.insert(s.path);
  for (const SourceFile& f : m_files)
    if (!skipped.count(f.path)) stored.push_back(f.path);
  return stored;
}

void CCompressProgressDialog::ReportSkipped() {
  std::vector<const Skipped*> unreported;
  for (const Skipped& s : m_skipped)
    if (!s.reported) unreported.push_back(&s);
  if (unreported.empty()) return;
  std::string text = create::kUnreadableSourcesText;
  text += "\n";
  const size_t kShown = 20;
  for (size_t i = 0; i < unreported.size() && i < kShown; ++i) text += "\n" + unreported[i]->path;
  if (unreported.size() > kShown) text += "\n... (" + std::to_string(unreported.size() - kShown) + ")";
  Message(text, kErrorCaption, MB_ICONWARNING);
}

bool CCompressProgressDialog::BeginSource(size_t file) {
  const SourceFile& f = m_files.at(file);
  m_nCurrentSource = int(f.source);
  if (!m_bRunning || !WaitWhilePaused()) return false;
  ShowCurrentFile(f.path);
  return true;
}

void CCompressProgressDialog::ShowCurrentFile(const std::string& path) {
  if (m_pHost) m_pHost->SetStatus(BaseName(path));
}

void CCompressProgressDialog::AddProgress(int64_t bytes) {
  if (m_nTotalBytes == 0) return;
  m_nDoneBytes += uint64_t(bytes);
  uint64_t percent = m_nDoneBytes * 100 / m_nTotalBytes;
  if (percent < 100 && int(percent) != m_nPercent) {
    m_nPercent = int(percent);
    if (m_pHost) m_pHost->SetProgress(int(percent));
  }
}

io::ProgressFn CCompressProgressDialog::Progress() {
  return [this](uint64_t consumed) {
    AddProgress(int64_t(consumed));
    return WaitWhilePaused();
  };
}

void CCompressProgressDialog::SkipFile(size_t file, const std::string& reason, bool reported) {
  const SourceFile& f = m_files.at(file);
  m_skipped.push_back({f.path, reason, reported});
  m_nTotalBytes -= std::min<uint64_t>(m_nTotalBytes, f.size);
}

void CCompressProgressDialog::RestartProgress() {
  m_nDoneBytes = 0;
  m_nPercent = 0;
  if (m_pHost) m_pHost->SetProgress(0);
}

void CCompressProgressDialog::SetProgressRange(int maximum) {
  m_nProgressMax = maximum;
  m_nPercent = 0;
  if (m_pHost) {
    m_pHost->SetProgressRange(maximum);
    m_pHost->SetProgress(0);
  }
}

void CCompressProgressDialog::SetProgressPosition(int position) {
  if (position == m_nPercent) return;
  m_nPercent = position;
  if (m_pHost) m_pHost->SetProgress(position);
}
