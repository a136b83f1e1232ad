/*
 * Drives one update run from a dialog: fetch the list and the hash list, check them, download a
 * block's files into a staging folder, then move them over the program files together. Worker
 * threads fetch; their host calls are queued to the dialog's thread, where the Handle methods join
 * the worker, check its result and start the next step. The job objects belong to the worker until
 * that join, and at most one worker exists at a time. Failures pass through Fail, which drops the
 * staged files, and EndDialog sets the result that DoModal returns.
 */
#include "updater/updater_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <set>
#include <system_error>

#include "common/os_version.h"
#include "io/stream.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "platform/net/signature.h"

using namespace kestrel;
using namespace kestrel::updater;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QString BytesText(int64_t done, int64_t size) {
  return QStringLiteral("%1 bytes/%2 bytes").arg(done).arg(size);
}

// The list and the hash list are small; anything larger is not ours.
constexpr uint64_t kListLimit = 1u << 20;
constexpr uint64_t kManifestLimit = 4u << 20;

// The user id of the root check and the Windows version code. Only the test build of the program
// lets $KESTREL_UPDATER_UID and $KESTREL_OS_VERSION_CODE stand in for them; the shipped one never
// reads either.
unsigned RootCheckUserId() {
#ifdef KESTREL_UPDATER_TEST_BUILD
  if (const char* v = std::getenv("KESTREL_UPDATER_UID"); v && *v) return unsigned(std::strtoul(v, nullptr, 10));
#endif
  return EffectiveUserId();
}

int RunOsVersionCode() {
#ifdef KESTREL_UPDATER_TEST_BUILD
  return GetOsVersionCode();
#else
  return SystemOsVersionCode();
#endif
}

// Held in the program folder while a run lives, so a second run leaves the files to the first.
constexpr const char* kRunLockName = ".kestupd.lock";

}  // namespace

CUpdaterDialog::CUpdaterDialog(const std::string& programFolder, QWidget* parent)
    : KDialog(parent),
      m_uid(RootCheckUserId()),
      m_osVersionCode(RunOsVersionCode()),
      m_strProgramFolder(programFolder) {
  if (!m_strProgramFolder.empty() && m_strProgramFolder.back() != '/') m_strProgramFolder += '/';
  setWindowTitle(Q(kUpdaterCaption));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMinimizeButtonHint);
  m_pFileLabel = new QLabel(QStringLiteral("업데이트 파일 :"), this);
  m_pFileName = new QLabel(this);
  m_pSizeLabel = new QLabel(QStringLiteral("파일 사이즈    :"), this);
  m_pByteText = new QLabel(this);
  m_pProgress = new QProgressBar(this);
  m_pProgress->setTextVisible(false);
  m_pProgress->setRange(0, 100);
  m_pProgress->setValue(0);
  m_pStatus = new QLabel(this);
  m_pStop = new QPushButton(QStringLiteral("취 소"), this);
  m_pStop->setAutoDefault(false);
  auto* grid = new QGridLayout;
  grid->addWidget(m_pFileLabel, 0, 0);
  grid->addWidget(m_pFileName, 0, 1);
  grid->addWidget(m_pSizeLabel, 1, 0);
  grid->addWidget(m_pByteText, 1, 1);
  grid->setColumnStretch(1, 1);
  auto* top = new QVBoxLayout(this);
  top->addLayout(grid);
  top->addWidget(m_pStatus);
  top->addWidget(m_pProgress);
  top->addWidget(m_pStop, 0, Qt::AlignHCenter);
  setMinimumSize(260, 130);
  connect(m_pStop, &QPushButton::clicked, this, &CUpdaterDialog::OnStopUpdate);
}

CUpdaterDialog::~CUpdaterDialog() {
  // The worker uses this object's members, and destroying a thread object that is still joinable
  // ends the program, so it is stopped and joined first.
  StopWorker();
  ReleaseRunLock();
}

int CUpdaterDialog::DoModal() {
  OnInitDialog();
  // OnInitDialog may have ended the run already, for instance when nothing needs updating;
  // entering exec then would open a window for a finished run.
  if (!m_bEnded) exec();
  return m_nResult;
}

void CUpdaterDialog::OnInitDialog() {
  // Program files written as root would be owned by root and the update would run with every
  // right on the machine; the suite installs and updates per user.
  if (m_uid == 0) {
    m_outcome = Outcome::Refused;
    Ask(kRootRefusedText, kErrorCaption, MB_OK | MB_ICONERROR);
    EndDialog(IDCANCEL);
    return;
  }
  // This comes after the root check, so a refused run as root does not create the lock file. False
  // means the user has been told and no update starts.
  if (!TakeRunLock()) return;
  RemoveStaleStagingFolders(m_strProgramFolder);
  // Codes below 4 with setup=off take the first-run refresh. It skips the version comparison
  // below, so UseList reads the newest version from update.dat itself.
  if (m_osVersionCode < 4 && CheckSetupFlag(m_strProgramFolder) == 0) {
    m_bWin9xMode = true;
    QTimer::singleShot(50, this, [this] { OnTimer(2); });
    return;
  }
  if (IsUpdateNeeded(m_strProgramFolder, m_strInstalledVersion, m_strNewestVersion) == 0) {
    m_outcome = Outcome::NotNeeded;
    EndDialog(IDOK);
    return;
  }
  m_pStatus->hide();
  m_nFileSize = 0;
  m_nLineIndex = 0;
  m_bUpdating = true;
  QTimer::singleShot(50, this, [this] { OnTimer(1); });
}

bool CUpdaterDialog::TakeRunLock() {
  const std::string path = m_strProgramFolder + kRunLockName;
  m_nLockFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (m_nLockFd < 0) {
    // A folder this user may not write is updated by no run of theirs: there is nothing to guard.
    if (errno == EACCES || errno == EPERM || errno == EROFS) return true;
    Fail(kApplyFailedText, "cannot open " + path + ": " + std::strerror(errno));
    return false;
  }
  if (::flock(m_nLockFd, LOCK_EX | LOCK_NB) == 0) return true;
  // Saved first, because the close in ReleaseRunLock may change errno.
  const int error = errno;
  ReleaseRunLock();
  if (error != EWOULDBLOCK) {
    Fail(kApplyFailedText, "cannot lock " + path + ": " + std::strerror(error));
    return false;
  }
  m_outcome = Outcome::AlreadyRunning;
  Ask(kAlreadyRunningText, kUpdaterCaption, MB_OK | MB_ICONINFORMATION);
  EndDialog(IDCANCEL);
  return false;
}

// Closing the descriptor drops the flock; the lock file itself stays in the folder. Setting -1
// lets EndDialog and the destructor both call this.
void CUpdaterDialog::ReleaseRunLock() {
  if (m_nLockFd >= 0) ::close(m_nLockFd);
  m_nLockFd = -1;
}

void CUpdaterDialog::OnTimer(int id) {
  if (m_bEnded) return;
  // Both start with the list and the signed hash list; the old-system refresh follows them.
  if (id == 1 || id == 2) RunListUpdate();
}

void CUpdaterDialog::RunListUpdate() {
  m_settings = LoadServerSettings();
  if (m_settings.server.empty()) return Fail(kNoServerText, "");
  const std::string base = m_settings.server + kDataUpdateFolder;
  m_control.Reset();
  m_listJob = ListJob{};
  m_listJob.host = this;
  m_listJob.control = &m_control;
  m_listJob.options = m_settings.options;
  // HandleListFetched picks the files by these positions: 0 the list, 1 the hash list, 2 its
  // signature.
  m_listJob.files = {{base + kListName, kListLimit, {}},
                     {base + kManifestName, kManifestLimit, {}},
                     {base + kManifestSignatureName, kManifestLimit, {}}};
  // Both workers end with the same host call; this flag tells HandleDownloadDone which one it came
  // from.
  m_bListPending = true;
  try {
    m_worker = std::thread([this] { ListWorker(m_listJob); });
  } catch (const std::system_error& e) {
    m_bListPending = false;
    Fail(kListFailedText, e.what());
  }
}

bool CUpdaterDialog::CheckManifest(const std::string& manifest, const std::string& signature) {
  // The key is read from the program folder rather than fetched with the list, so a signature has
  // to fit the key already installed.
  auto key = fs::ReadFile(m_strProgramFolder + kPublicKeyName);
  if (!key) {
    Fail(kSignatureFailedText, std::string("no ") + kPublicKeyName + " in " + m_strProgramFolder);
    return false;
  }
  std::string why;
  // The signature covers the raw bytes and is checked before parsing, so ParseManifest sees just
  // text that passed.
  if (!net::VerifyEd25519(*key, manifest, signature, &why)) {
    Fail(kSignatureFailedText, why);
    return false;
  }
  m_manifest = ParseManifest(manifest);
  if (!m_manifest) {
    Fail(kSignatureFailedText, std::string(kManifestName) + " is malformed");
    return false;
  }
  return true;
}

void CUpdaterDialog::HandleListFetched() {
  m_bListPending = false;
  if (m_listJob.failed < m_listJob.files.size())
    return Fail(m_listJob.failed == 0 ? kListFailedText : kSignatureFailedText, m_listJob.result.error);
  if (!CheckManifest(m_listJob.files[1].bytes, m_listJob.files[2].bytes)) return;
  m_strList = std::move(m_listJob.files[0].bytes);
  m_listJob = ListJob{};
  // The hash list signs the list too, so neither its blocks nor their headers can be moved.
  auto signedList = m_manifest->find(kListName);
  if (signedList == m_manifest->end())
    return Fail(kSignatureFailedText, std::string(kManifestName) + " does not name " + kListName);
  if (net::Sha256Hex(m_strList) != signedList->second)
    return Fail(kSignatureFailedText, std::string(kListName) + " does not match " + kManifestName);
  if (m_bWin9xMode) return RefreshWin9xFiles();
  UseList();
}

void CUpdaterDialog::UseList() {
  const std::vector<std::string> lines = SplitLines(m_strList);
  // An older signed list replayed by the server knows nothing of the version update.dat announces.
  if (m_strNewestVersion.empty()) m_strNewestVersion = ReadFirstLine(m_strProgramFolder + "update.dat").value_or("");
  if (!m_strNewestVersion.empty() && !FindVersionBlock(lines, m_strNewestVersion))
    return Fail(kOldListText, std::string(kListName) + " has no block for " + m_strNewestVersion);
  // The lookup uses the installed version: with 2024-03-10 in current.dat and 2024-05-01 in
  // update.dat, the block headed 2024-03-10 names the files to fetch.
  std::optional<VersionBlock> block = FindVersionBlock(lines, m_strInstalledVersion);
  if (!block) {
    // A block the hash list signs cannot be left out of the list.
    if (ManifestHasBlock(*m_manifest, m_strInstalledVersion))
      return Fail(kSignatureFailedText, "update.lst lacks the block " + m_strInstalledVersion + " that " +
                                            kManifestName + " names");
    // No block for the installed version: the first block of the list, never one dated before it.
    block = FirstVersionBlock(lines);
    if (!block) return Fail(kListFailedText, "the list has no version block");
    // Dates in this form have a fixed width with the year first, so comparing text compares dates:
    // 2024-02-10 sorts before 2024-11-01. An installed version that is not a date skips the test.
    if (IsVersionHeader(m_strInstalledVersion) && block->header < m_strInstalledVersion)
      return Fail(kOldListText, "the block " + block->header + " is older than the installed " + m_strInstalledVersion);
    m_strInstalledVersion = block->header;
  }
  // A version is installed only by the files of its block; an empty block installs nothing.
  if (block->files.empty()) return Fail(kListFailedText, "the block " + block->header + " names no file");
  // Two equal names would share one path in the staging folder and one target, so a repeat is
  // refused like a name that is not plain.
  std::set<std::string> seen;
  for (const std::string& name : block->files)
    if (!IsPlainFileName(name) || !seen.insert(name).second) return Fail(kBadNameText, name);
  if (std::string why = CompareBlockWithManifest(*block, *m_manifest); !why.empty())
    return Fail(kSignatureFailedText, why);
  m_files = block->files;
  m_strBlock = block->header;
  m_nLineIndex = 0;
  m_staged.clear();
  m_staging = std::make_unique<StagingFolder>(m_strProgramFolder);
  if (!m_staging->ok()) return Fail(kApplyFailedText, "cannot make a folder in " + m_strProgramFolder);
  // The list joins the program folder only together with the files it names.
  const std::string listFolder = m_staging->path() + "/.list";
  // The subfolder keeps this copy apart from the downloads, which are staged one level up under
  // the names the server gave.
  m_strStagedList = listFolder + "/" + kListName;
  if (!fs::CreateFolders(listFolder) || !WriteFileDurably(m_strStagedList, m_strList))
    return Fail(kApplyFailedText, "cannot write " + m_strStagedList);
  // m_nLineIndex is the index of the next file: with three files it is 1 after this call and 3
  // while the last one is running.
  StartDownload(m_files[m_nLineIndex++]);
}

void CUpdaterDialog::StartDownload(const std::string& name) {
  m_strCurrentFile = name;
  m_nFileSize = 0;
  m_lastMaximum = 0;
  m_pFileName->setText(Q(name));
  m_control.Reset();
  // No worker runs at this point, so the job may be replaced. The previous thread has been joined
  // too; assigning to a joinable m_worker would end the program.
  m_job = DownloadJob{};
  m_job.host = this;
  m_job.control = &m_control;
  m_job.url = m_settings.server + kDataUpdateFolder + net::EncodePathSegment(name);
  m_job.cacheTarget = m_staging->path() + "/" + name;
  m_job.options = m_settings.options;
  m_job.pace = true;
  m_job.sleep = m_sleep;
  try {
    m_worker = std::thread([this] { DownloadWorker(m_job); });
  } catch (const std::system_error& e) {
    Fail(kDownloadFailedText, name + ": " + e.what());
  }
}

void CUpdaterDialog::OnDownloadProgress(const DownloadProgressReport* report) {
  if (!report || report->maximum == m_lastMaximum.exchange(report->maximum)) return;
  const uint64_t maximum = report->maximum;
  QMetaObject::invokeMethod(this, [this, maximum] { HandleDownloadProgress(maximum); }, Qt::QueuedConnection);
}

void CUpdaterDialog::OnDownloadPacing(const PacingReport& report) {
  // This runs on the worker thread, where widgets may not be touched, so the call is queued. The
  // report is captured by value because the worker's own may be gone before the dialog's thread
  // gets to it.
  QMetaObject::invokeMethod(this, [this, report] { HandleDownloadPacing(report); }, Qt::QueuedConnection);
}

void CUpdaterDialog::OnDownloadDone() {
  // Queued rather than blocking: StopWorker joins from the dialog's thread, and a worker waiting
  // there for this call to run would never finish.
  QMetaObject::invokeMethod(this, [this] { HandleDownloadDone(); }, Qt::QueuedConnection);
}

void CUpdaterDialog::HandleDownloadProgress(uint64_t maximum) {
  if (m_nFileSize <= 0) m_nFileSize = int64_t(maximum);
}

void CUpdaterDialog::HandleDownloadPacing(const PacingReport& report) {
  if (!m_worker.joinable()) return;  // stopped meanwhile
  if (m_pProgress->maximum() != int(report.count)) m_pProgress->setRange(0, int(report.count));
  m_pFileName->setText(Q(m_strCurrentFile));
  m_pByteText->setText(BytesText(report.done, report.size));
  m_pProgress->setValue(int(report.position));
  Refresh();
}

void CUpdaterDialog::HandleDownloadDone() {
  if (!m_worker.joinable()) return;  // stopped meanwhile
  if (m_bAsking) {
    // The stop question is open; its answer decides.
    m_bDonePending = true;
    return;
  }
  // OnDownloadDone is the worker's last call, so the wait is short; after it the job's fields can
  // be read without a race.
  m_worker.join();
  if (m_bListPending) return HandleListFetched();
  // The worker has paced a complete file already; a failed one ends the update at once.
  if (m_job.cachePath.empty()) return Fail(kDownloadFailedText, m_strCurrentFile + ": " + m_job.result.error);
  if (!VerifyStaged(m_strBlock, m_strCurrentFile, m_job.cachePath)) return;
  m_staged.push_back({m_job.cachePath, m_strProgramFolder + m_strCurrentFile});
  StartNextDownload();
}

// Hashes the staged file from disk and looks it up under its own block, since the same name may
// have another digest in another block. When this returns false, Fail has already run and the
// caller just leaves.
bool CUpdaterDialog::VerifyStaged(const std::string& block, const std::string& name, const std::string& path) {
  auto expected = m_manifest->find(ManifestKey(block, name));
  if (expected == m_manifest->end()) {
    Fail(kFileCorruptText, name + ": not in " + kManifestName);
    return false;
  }
  auto actual = net::Sha256HexOfFile(path);
  if (!actual || *actual != expected->second) {
    Fail(kFileCorruptText, name + ": SHA-256 does not match " + kManifestName);
    return false;
  }
  return true;
}

void CUpdaterDialog::StartNextDownload() {
  Sleep(300);
  if (m_nLineIndex < m_files.size())
    StartDownload(m_files[m_nLineIndex++]);
  else
    ApplyUpdate();
}

void CUpdaterDialog::ApplyUpdate() {
  // Every file of the block, verified, or nothing at all.
  if (m_staged.size() != m_files.size()) return Fail(kApplyFailedText, "not every file of the block arrived");
  // update.lst and current.dat go in with the files, so the new version is marked installed
  // exactly when every file of its block is in place. current.dat copies the new update.dat.
  std::string updateDat = m_strProgramFolder + "update.dat";
  // The block may carry a new update.dat; then the staged copy, not the old one in the folder,
  // decides what current.dat says.
  for (const Replacement& r : m_staged)
    if (r.target == updateDat) updateDat = r.staged;
  const std::string stagedCurrent = fs::ParentFolder(m_strStagedList) + "/current.dat";
  if (!MarkInstalledVersion(updateDat, stagedCurrent))
    return Fail(kApplyFailedText, "cannot copy " + updateDat + " to current.dat");
  m_staged.push_back({m_strStagedList, m_strProgramFolder + kListName});
  // Last in the list, and ReplaceFiles works in order, so a run killed midway has not yet marked
  // the version installed.
  m_staged.push_back({stagedCurrent, m_strProgramFolder + "current.dat"});
  const std::string backups = m_staging->path() + "/.old";
  std::string error;
  if (!fs::CreateFolders(backups) || !ReplaceFiles(m_staged, backups, &error))
    return Fail(kApplyFailedText, error.empty() ? "cannot make " + backups : error);
  // Deletes the staging folder with the backups of the old files; from here on there is no
  // rollback.
  m_staging.reset();
  m_staged.clear();
  m_bUpdating = false;
  m_outcome = Outcome::Updated;
  FinalPhase();
}

void CUpdaterDialog::FinalPhase() {
  for (QWidget* w : {static_cast<QWidget*>(m_pFileLabel), static_cast<QWidget*>(m_pSizeLabel),
                     static_cast<QWidget*>(m_pByteText), static_cast<QWidget*>(m_pFileName)})
    w->hide();
  m_pStatus->setText(Q(kApplyingText));
  m_pStatus->show();
  m_pProgress->setRange(0, 70);
  m_pProgress->setValue(0);
  // The files are in place by now: 70 steps of 20 ms and a 500 ms rest make about 1.9 seconds of
  // display before the dialog ends.
  for (int i = 0; i < 70; ++i) {
    m_pProgress->setValue(i);
    Refresh();
    Sleep(20);
  }
  m_pProgress->setValue(70);
  Sleep(500);
  EndDialog(IDOK);
}

void CUpdaterDialog::RefreshWin9xFiles() {
  m_staging = std::make_unique<StagingFolder>(m_strProgramFolder);
  if (!m_staging->ok()) return Fail(kApplyFailedText, "cannot make a folder in " + m_strProgramFolder);
  m_staged.clear();
  for (const char* name : {"Kestrel.exe", "kest7z.exe", "KestGz.dll"}) {
    DownloadJob job;
    job.url = m_settings.server + kWin9xUpdateFolder + net::EncodePathSegment(name);
    job.cacheTarget = m_staging->path() + "/" + name;
    job.options = m_settings.options;
    // Called directly on the dialog's thread with no host and no control, so the result is in the
    // job on return and no queued Handle call follows.
    DownloadWorker(job);
    m_pFileName->setText(Q(name));
    m_pByteText->clear();
    Refresh();
    m_pProgress->setRange(0, 100);
    for (int i = 0; i < 100; ++i) {
      m_pProgress->setValue(i);
      Sleep(10);
    }
    if (job.cachePath.empty()) return Fail(kDownloadFailedText, std::string(name) + ": " + job.result.error);
    if (!VerifyStaged(kWin9xBlock, name, job.cachePath)) return;
    m_staged.push_back({job.cachePath, m_strProgramFolder + name});
  }
  const std::string backups = m_staging->path() + "/.old";
  std::string error;
  if (!fs::CreateFolders(backups) || !ReplaceFiles(m_staged, backups, &error))
    return Fail(kApplyFailedText, error);
  m_staging.reset();
  m_staged.clear();
  // Written after the files are in place: from then on CheckSetupFlag returns 1 and the refresh is
  // not repeated, while a failure before this point leaves setup=off for the next start.
  if (!WriteFileDurably(m_strProgramFolder + "kestrel.dat", "setup=on"))
    return Fail(kApplyFailedText, "cannot write " + m_strProgramFolder + "kestrel.dat");
  Sleep(1000);
  // The refresh covered just the three fixed names; the dated block of the list is installed next,
  // with a staging folder of its own.
  UseList();
}

void CUpdaterDialog::StopWorker() {
  if (!m_worker.joinable()) return;
  // Abort comes first, since join alone would wait for the whole transfer; it also ends a paused
  // one, which is the state OnStopUpdate leaves the worker in.
  m_control.Abort();
  m_worker.join();
  m_bListPending = false;
}

void CUpdaterDialog::Fail(const char* text, const std::string& detail) {
  // The worker writes into the staging folder, so it has to be gone before the folder is removed.
  // The run lock stays held until the dialog ends.
  StopWorker();
  m_staging.reset();
  m_staged.clear();
  m_bUpdating = false;
  m_outcome = Outcome::Failed;
  Ask(detail.empty() ? std::string(text) : std::string(text) + "\n" + detail, kErrorCaption, MB_OK | MB_ICONERROR);
  // The window stays open and idle; closing it ends the program.
  if (m_bCloseOnFailure) EndDialog(IDCANCEL);
}

void CUpdaterDialog::OnStopUpdate() {
  // The question may keep handling events while it is open, so a second click would otherwise
  // stack another question on it.
  if (m_bEnded || m_bAsking) return;
  const bool worker = m_worker.joinable();
  if (worker) m_control.SetPaused(true);
  m_bAsking = true;
  const int answer = Ask(kStopQuestionText, kStopQuestionCaption, MB_YESNO | MB_ICONQUESTION);
  m_bAsking = false;
  if (answer == IDYES) {
    m_bUpdating = false;
    m_bDonePending = false;
    StopWorker();
    m_staging.reset();
    m_staged.clear();
    if (m_outcome == Outcome::Running) m_outcome = Outcome::Stopped;
    EndDialog(IDCANCEL);
    return;
  }
  m_control.SetPaused(false);
  if (m_bDonePending) {
    // HandleDownloadDone returned early while the question was open and left just this flag. The
    // worker sends its done message once, so without this call the run would wait for good.
    m_bDonePending = false;
    HandleDownloadDone();
  }
}

void CUpdaterDialog::OnCloseBox() {
  if (m_worker.joinable())
    OnStopUpdate();
  else
    EndDialog(m_outcome == Outcome::Updated || m_outcome == Outcome::NotNeeded ? IDOK : IDCANCEL);
}

void CUpdaterDialog::EndDialog(int result) {
  // The result is kept here because OnOK is called for a cancelled run too; DoModal returns this
  // value.
  m_nResult = result;
  m_bEnded = true;
  ReleaseRunLock();
  KDialog::OnOK();
}

int CUpdaterDialog::Ask(const std::string& text, const std::string& caption, unsigned flags) {
  return m_showMessage ? m_showMessage(text, caption, flags) : kestrel::ShowMessage(text, caption, flags);
}

void CUpdaterDialog::Sleep(int ms) {
  if (m_sleep)
    m_sleep(ms);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void CUpdaterDialog::Refresh() {
  // repaint draws at once; update() would wait for the event loop, which the sleeping loops above
  // do not return to between steps.
  if (isVisible()) repaint();
}
