#include "create/compress_dialog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/strings.h"
#include "create/create_messages.h"
#include "create/source_paths.h"
#include "create/write_workers.h"
#include "formats/format_table.h"
#include "io/stream.h"
#include "platform/fs.h"
#include "platform/message.h"

using namespace kestrel;

CCompressProgressDialog::CCompressProgressDialog(ICompressHost* host) : m_pHost(host) {
  m_freeSpaceProbe = [](const std::string& folder) { return fs::FreeSpace(folder); };
}

CCompressProgressDialog::~CCompressProgressDialog() {
  if (!IsWorkerDone()) m_run.RequestStop();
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
  m_bCancelled = 1;
  m_run.RequestStop();
}

void CCompressProgressDialog::SetPaused(bool paused) { m_run.SetPaused(paused); }

void CCompressProgressDialog::TickClock() {
  if (m_bPaused || !m_bRunning) return;
  m_clock.Tick(m_nDoneBytes, m_nTotalBytes);
}

bool CCompressProgressDialog::WaitWhilePaused() { return m_run.WaitWhilePaused(); }

int CCompressProgressDialog::Message(const std::string& text, const std::string& caption, unsigned flags) {
  if (m_pHost) return m_pHost->ShowMessage(text, caption, flags);
  return ShowMessage(text, caption, flags);
}

void CCompressProgressDialog::WriteThreadProc() {
  m_bWorkerFinished = 0;
  m_files.clear();
  m_skipped.clear();
  m_left.clear();
  m_target.reset();
  m_nDoneBytes = 0;
  m_nTotalBytes = 0;
  m_nPercent = 0;
  m_nProgressMax = 100;
  if (m_pHost) m_pHost->SetProgress(0);
  WriteResult result = WriteResult::Failed;
  std::unique_ptr<formats::ArchiveWriter> writer = create::MakeWriter(m_nArchiveType);
  const create::WriterFacts* facts = create::WriterFactsFor(m_nArchiveType);
  if (!writer || !facts) {
    Message(create::kNotAvailableText, kErrorCaption, MB_ICONERROR);
  } else if (!m_bNewArchive && !facts->canAdd) {
    Message(create::kCannotAddText, kErrorCaption, MB_ICONHAND);
  } else {
    if (facts->naming == create::Naming::TarBz2 && m_bNewArchive)
      m_strArchivePath = create::TarBz2ArchivePath(m_strArchivePath);
    if (TargetAccepted()) {
      create::RemoveLeftovers(fs::ParentFolder(m_strArchivePath), BaseName(m_strArchivePath));
      if (!m_bNewArchive && facts->takesPassword && m_strPassword.empty() && !PlainAddAccepted())
        result = WriteResult::Stopped;
      else if (CollectFiles(facts->holdsFolders) && CheckFreeSpace())
        result = RunWriter(*writer, !writer->ReportsBytes());
    }
  }
  // A stopped run wrote nothing: what was left out no longer matters.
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

// Something that exists at the archive path and is no regular file (a device, a pipe, a folder)
// is never replaced. A file that is there is remembered, so it is never packed into itself.
bool CCompressProgressDialog::TargetAccepted() {
  struct stat st;
  if (::stat(m_strArchivePath.c_str(), &st) != 0) return true;
  if (!S_ISREG(st.st_mode)) {
    Message(std::string(create::kTargetNotAFileText) + "\n" + m_strArchivePath, kErrorCaption, MB_ICONHAND);
    return false;
  }
  m_target = std::make_pair(uint64_t(st.st_dev), uint64_t(st.st_ino));
  return true;
}

namespace {

bool ListFolder(const std::string& folder, std::vector<std::string>* names, std::string* why) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) {
    *why = std::strerror(errno);
    return false;
  }
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names->push_back(std::move(n));
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err == 0) return true;
  *why = std::strerror(err);
  return false;
}

// Every member of the archive at `path`, as the browser's reader lists it; false when it does not
// open (`why`, when given, says how the reader failed).
bool ForEachArchiveMember(const std::string& path, const std::function<void(const formats::Member&)>& each,
                          io::Status* why = nullptr) {
  int type = DecideArchiveType(BaseName(path), path, TypeRules::Document);
  const formats::FormatRow* row = formats::FormatFor(type);
  if (!row || !row->makeReader) return false;
  std::unique_ptr<formats::ArchiveReader> reader = row->makeReader();
  io::InputFile in;
  if (!in.Open(path)) return false;
  formats::OpenOptions options;
  options.archivePath = path;
  options.archiveName = BaseName(path);
  io::Status s;
  if (reader->Streams(options)) {
    s = reader->ForEachMember(in, options, [&](const formats::Member& m, io::ByteSource&) {
      each(m);
      return true;
    });
  } else {
    s = reader->Open(in, options);
    for (const formats::Member& m : reader->Members()) each(m);
  }
  if (why) *why = s;
  return s.ok();
}

std::string Because(const char* reason, const std::string& detail) {
  return detail.empty() ? std::string(reason) : std::string(reason) + ": " + detail;
}

}  // namespace

// One chosen path, or one found below a chosen folder. Links are followed (a folder reached
// again through a link on its own path is named, not walked); what cannot go in is named.
void CCompressProgressDialog::Walk(const std::string& path, bool holdsFolders,
                                   std::vector<std::pair<uint64_t, uint64_t>>& open) {
  auto leave = [&](const std::string& reason) { m_skipped.push_back({path, reason}); };
  struct stat lst, st;
  if (::lstat(path.c_str(), &lst) != 0) {
    return leave(errno == ENOENT ? create::kReasonVanished : Because(create::kReasonUnreadable, std::strerror(errno)));
  }
  // Only a link needs a second look at what it names.
  if (!S_ISLNK(lst.st_mode)) {
    st = lst;
  } else if (::stat(path.c_str(), &st) != 0) {
    return leave(create::kReasonBrokenLink);
  }
  const std::pair<uint64_t, uint64_t> id(st.st_dev, st.st_ino);
  if (m_target && id == *m_target) return leave(create::kReasonTheArchive);
  if (S_ISDIR(st.st_mode)) {
    if (std::find(open.begin(), open.end(), id) != open.end()) return leave(create::kReasonLinkLoop);
    std::vector<std::string> names;
    std::string why;
    if (!(m_listFolder ? m_listFolder : ListFolder)(path, &names, &why))
      return leave(Because(create::kReasonUnreadable, why));
    std::string stored = create::StoredName(m_strBaseFolder, path, m_nPathMode);
    // The base folder itself has no entry: its contents are stored below no folder.
    bool isBase = create::StoredName(m_strBaseFolder, path + "/x", create::kFullPaths) == "x";
    if (m_nPathMode == create::kFullPaths && !stored.empty() && !isBase) {
      if (holdsFolders) {
        SourceFile f;
        f.path = path;
        f.storedName = stored;
        f.mtime = st.st_mtime;
        f.mode = uint32_t(st.st_mode & 07777);
        f.folder = true;
        m_files.Add(f);
      } else if (names.empty()) {
        return leave(create::kReasonEmptyFolder);
      }
    }
    std::sort(names.begin(), names.end());
    open.push_back(id);
    for (const std::string& n : names) Walk(path + "/" + n, holdsFolders, open);
    open.pop_back();
    return;
  }
  if (!S_ISREG(st.st_mode)) return leave(create::kReasonNotAFile);
  // Readable now, without opening it: the writer's open is the only one.
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0)
    return leave(Because(create::kReasonUnreadable, std::strerror(errno)));
  SourceFile f;
  f.path = path;
  f.storedName = create::StoredName(m_strBaseFolder, path, m_nPathMode);
  f.size = uint64_t(st.st_size);
  f.mtime = st.st_mtime;
  f.mode = uint32_t(st.st_mode & 07777);
  m_files.Add(f);
}

// The sources, folders walked, and the totals in 64-bit bytes.
bool CCompressProgressDialog::CollectFiles(bool holdsFolders) {
  std::vector<std::pair<uint64_t, uint64_t>> open;
  for (const std::string& path : m_arrSources) Walk(path, holdsFolders, open);
  uint64_t total = 0;
  for (size_t i = 0; i < m_files.size(); ++i) total += m_files.Size(i);
  m_left.assign(m_files.size(), false);
  m_nTotalBytes = total;
  if (!m_files.empty()) return true;
  if (m_skipped.empty()) Message(create::kNothingToPackText, kErrorCaption, MB_ICONWARNING);
  return false;
}

bool CCompressProgressDialog::PlainAddAccepted() {
  return create::PlainAddAccepted(m_strArchivePath, [this](const std::string& text, const std::string& caption,
                                                           unsigned flags) { return Message(text, caption, flags); });
}

namespace kestrel::create {

bool PlainAddAccepted(const std::string& archivePath, const MessageAsker& ask) {
  bool encrypted = false;
  io::Status why;
  ForEachArchiveMember(archivePath, [&](const formats::Member& m) { encrypted |= m.encrypted; }, &why);
  // Names that cannot be listed without a password belong to encrypted members too.
  encrypted |= why.code() == io::StatusCode::kEncrypted;
  if (!encrypted) return true;
  return ask(kPlainAddText, "압축 - " + BaseName(archivePath), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

}  // namespace kestrel::create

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

WriteResult CCompressProgressDialog::ReportFailure(const io::Status& status) {
  switch (status.code()) {
    case io::StatusCode::kStopped: return WriteResult::Stopped;
    case io::StatusCode::kWriteFailed:
      if (status.detail() == std::strerror(ENOSPC))
        Message(kDiskFullText, kErrorCaption, MB_ICONWARNING);
      else
        Message(std::string(create::kWriteFailedText) + (status.detail().empty() ? "" : "\n(" + status.detail() + ")"),
                kErrorCaption, MB_ICONERROR);
      return WriteResult::Failed;
    default:
      Message(status.detail().empty() ? std::string(kUnsupportedFormatText) : status.detail(), kErrorCaption,
              MB_ICONHAND);
      return WriteResult::Failed;
  }
}

// The one loop over the sources. A source the writer refuses is named and the others go on; one
// that fails while it is read is named and, unless the writer can take its member back, the
// archive is written again without it. Only a finished archive takes the target's place.
WriteResult CCompressProgressDialog::RunWriter(formats::ArchiveWriter& writer, bool countFiles) {
  // An add rewrites the archive a link names; the link stays.
  formats::WriterTarget target{m_bNewArchive ? m_strArchivePath : fs::FollowLinks(m_strArchivePath), !m_bNewArchive,
                               m_strPassword, m_level};
  size_t fileCount = 0;
  for (size_t i = 0; i < m_files.size(); ++i) fileCount += m_files.Folder(i) ? 0 : 1;
  // (only a writer that counts files needs each one's number among them)
  std::vector<int> ordinal(countFiles ? m_files.size() : 0, 0);
  for (size_t i = 0, n = 0; i < ordinal.size(); ++i) ordinal[i] = m_files.Folder(i) ? int(n) : int(n++);
  // The bytes of the files stored before source i, summed as the run moves on (summing them anew
  // for every file made the run quadratic in the file count); counted again from the start when
  // the run goes back or a file is left out.
  size_t summedUpTo = 0;
  uint64_t summedBytes = 0;
  formats::WriterHooks hooks;
  hooks.beginSource = [&](size_t i) {
    if (!BeginSource(i)) return false;
    if (countFiles) {
      SetProgressPosition(ordinal.at(i));
      if (i < summedUpTo) summedUpTo = summedBytes = 0;
      for (; summedUpTo < i; ++summedUpTo) summedBytes += m_left[summedUpTo] ? 0 : m_files.Size(summedUpTo);
      m_nDoneBytes = summedBytes;
    }
    return true;
  };
  hooks.progress = countFiles ? io::ProgressFn([this](uint64_t) { return WaitWhilePaused(); }) : Progress();
  hooks.archiveProgress = Progress();
  hooks.waitWhilePaused = [this] { return WaitWhilePaused(); };
  hooks.sourcePath = [this](size_t i) { return m_files.Path(i); };
  bool archiveCounted = false;  // once, however often the archive is begun again
  hooks.countArchive = [&](uint64_t bytes) {
    if (!archiveCounted) m_nTotalBytes += bytes;
    archiveCounted = true;
  };
  if (countFiles) SetProgressRange(int(fileCount));

  auto leaveOut = [&](const io::Status& s, size_t fallback) {
    size_t i = writer.FailedSource().value_or(fallback);
    SkipFile(i, s.detail().empty() ? create::kReasonUnreadable : s.detail());
    summedUpTo = summedBytes = 0;
  };
  for (;;) {
    if (!m_bRunning) return WriteResult::Stopped;
    if (!m_bNewArchive) ShowCurrentFile(m_strArchivePath);  // its members are carried over first
    io::Status s = writer.Begin(target, hooks);
    if (!s.ok()) return ReportFailure(s);
    bool again = false;
    for (size_t i = 0; i < m_files.size() && !again; ++i) {
      if (m_left[i]) continue;
      if (!m_bRunning || !WaitWhilePaused()) {
        writer.Abandon();
        return WriteResult::Stopped;
      }
      s = writer.Add(m_files[i]);
      if (s.ok()) continue;
      if (s.code() == io::StatusCode::kUnsupported) {
        SkipFile(i, s.detail());
        continue;
      }
      if (s.code() == io::StatusCode::kStopped || s.code() == io::StatusCode::kWriteFailed) {
        writer.Abandon();
        return ReportFailure(s);
      }
      leaveOut(s, i);
      again = !writer.DropsFailedSource();
    }
    if (!again) {
      size_t stored = 0;
      for (size_t i = 0; i < m_files.size(); ++i) stored += m_left[i] ? 0 : 1;
      // Nothing could be stored: no archive is made and an existing one stays as it was.
      if (stored == 0) {
        writer.Abandon();
        return WriteResult::Failed;
      }
      s = writer.Finish();
      for (const auto& [i, reason] : writer.Refused()) SkipFile(i, reason);
      if (s.ok()) return WriteResult::Done;
      if (s.code() == io::StatusCode::kUnsupported) {
        writer.Abandon();
        return WriteResult::Failed;
      }
      if (s.code() == io::StatusCode::kStopped || s.code() == io::StatusCode::kWriteFailed ||
          !writer.FailedSource()) {
        writer.Abandon();
        return ReportFailure(s);
      }
      leaveOut(s, 0);
    }
    writer.Abandon();
    RestartProgress();
    if (countFiles) SetProgressPosition(0);
  }
}

std::vector<std::string> CCompressProgressDialog::StoredSourcePaths() const {
  std::vector<std::string> stored;
  if (Result() != WriteResult::Done || !IsWorkerDone()) return stored;
  for (size_t i = 0; i < m_files.size(); ++i)
    if (!m_left[i] && !m_files.Folder(i)) stored.push_back(m_files.Path(i));
  return stored;
}

std::vector<std::string> CCompressProgressDialog::SourcesSafeToDelete() const {
  std::vector<std::string> stored = StoredSourcePaths();
  if (stored.empty()) return {};
  size_t members = 0;
  bool opened = ForEachArchiveMember(m_strArchivePath, [&](const formats::Member& m) { members += m.isFolder ? 0 : 1; });
  if (!opened || members < stored.size()) return {};
  // The archive itself is never among them, whatever path led to it.
  auto id = [](const std::string& path) -> std::optional<std::pair<uint64_t, uint64_t>> {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::make_pair(uint64_t(st.st_dev), uint64_t(st.st_ino));
  };
  const auto archive = id(m_strArchivePath);
  std::vector<std::string> out;
  for (const std::string& p : stored) {
    const auto source = id(p);
    if (source && source != archive && source != m_target) out.push_back(p);
  }
  return out;
}

void CCompressProgressDialog::ReportSkipped() {
  if (m_skipped.empty()) return;
  std::string text = create::kLeftOutText;
  text += "\n";
  const size_t kShown = 20;
  for (size_t i = 0; i < m_skipped.size() && i < kShown; ++i)
    text += "\n" + m_skipped[i].path + " (" + m_skipped[i].reason + ")";
  if (m_skipped.size() > kShown) text += "\n... (" + std::to_string(m_skipped.size() - kShown) + ")";
  Message(text, kErrorCaption, MB_ICONWARNING);
}

bool CCompressProgressDialog::BeginSource(size_t file) {
  m_nCurrentSource = int(file);
  if (!m_bRunning || !WaitWhilePaused()) return false;
  ShowCurrentFile(m_files.Path(file));
  return true;
}

void CCompressProgressDialog::ShowCurrentFile(const std::string& path) {
  if (m_pHost) m_pHost->SetStatus(BaseName(path));
}

void CCompressProgressDialog::AddProgress(int64_t bytes) {
  // The bar's position is shared with the file count of writers that report no bytes.
  const int percent = kestrel::ProgressMeter::Add(m_nDoneBytes, m_nTotalBytes, m_nPercent, uint64_t(bytes));
  if (percent >= 0 && m_pHost) m_pHost->SetProgress(percent);
}

io::ProgressFn CCompressProgressDialog::Progress() {
  return [this](uint64_t consumed) {
    AddProgress(int64_t(consumed));
    return WaitWhilePaused();
  };
}

void CCompressProgressDialog::SkipFile(size_t file, const std::string& reason) {
  if (m_left.at(file)) return;
  m_left[file] = true;
  m_skipped.push_back({m_files.Path(file), reason});
  m_nTotalBytes -= std::min<uint64_t>(m_nTotalBytes, m_files.Size(file));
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
