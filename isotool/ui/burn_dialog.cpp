/*
 * Runs the disc burning dialog: it collects a source, checks it against the disc in the chosen
 * drive and burns or erases on a worker thread. OnInitDialog, OnSelectFolder and OnSelectFiles
 * fill the source members, and OnBurn copies them into a BurnJob for the worker. The worker
 * reports through DialogHost, whose queued calls reach the progress methods on the window's
 * thread, and ends with a queued OnWorkerEnded. m_state is shared by both threads, so the ways of
 * closing stop and join the worker before the dialog goes.
 */
#include "isotool/ui/burn_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>

#include "common/os_version.h"
#include "common/wintime.h"
#include "isotool/core/drive_names.h"
#include "isotool/ui/column_fit.h"
#include "isotool/ui/sort_list_ctrl.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "widgets/shell_file_info.h"

namespace kestrel::platter {
namespace {

// Gives the last part of a path: "/a/b" gives "b", "/a" gives "a", and a text without a slash
// comes back whole. "/" gives an empty text, which the callers handle as a root without a name.
std::string AfterLastSlash(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? (slash == 0 ? path.substr(1) : path) : path.substr(slash + 1);
}

std::string Upper(const std::string& s) { return QString::fromStdString(s).toUpper().toStdString(); }

// Compares in lower case, so "DISC.ISO" counts as an image too.
bool IsImageName(const std::string& path) {
  QString lower = QString::fromStdString(path).toLower();
  return lower.contains(".iso") || lower.contains(".nrg") || lower.contains(".lcd");
}

// Hands the worker's reports to the window's thread without waiting for it, so a close that
// waits for the worker can never wait on the worker waiting for the window.
class DialogHost : public IBurnHost {
 public:
  DialogHost(CBurnDiscDialog* dialog, BurnState& state) : d_(dialog), state_(state) {}
  void ShowBurnProgress(const std::string& text, int64_t a, int64_t b) override {
    // The text and numbers are captured by value because the lambda runs later, when the worker's
    // own strings may be gone.
    QMetaObject::invokeMethod(d_, [d = d_, text, a, b] { d->ShowBurnProgress(text, a, b); }, Qt::QueuedConnection);
  }
  void ShowCopyProgress(uint64_t bytes) override {
    QMetaObject::invokeMethod(d_, [d = d_, bytes] { d->ShowCopyProgress(bytes); }, Qt::QueuedConnection);
  }
  void ShowMessage(const std::string& text, const std::string& caption) override {
    // Once a stop is requested, further messages are dropped, so a cancelled job does not open a
    // box over a closing dialog.
    if (state_.Stopped()) return;
    QMetaObject::invokeMethod(
        d_, [text, caption] { kestrel::ShowMessage(text, caption, MB_ICONEXCLAMATION); }, Qt::QueuedConnection);
  }

 private:
  CBurnDiscDialog* d_;
  BurnState& state_;
};

}  // namespace

// Builds the date without zero padding and with a 12-hour clock: hour 23 is above 12, so it
// becomes "오후 11", while hour 9 stays "오전 9".
std::string CBurnDiscDialog::DateText(int year, int month, int day, int hour, int minute, int second) {
  bool pm = hour > 12;
  return std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day) + "  " +
         (pm ? "오후" : "오전") + " " + std::to_string(pm ? hour - 12 : hour) + ":" + std::to_string(minute) + ":" +
         std::to_string(second);
}

CBurnDiscDialog::CBurnDiscDialog(QWidget* parent) : KDialog(parent) {
  setWindowTitle(QStringLiteral("시디 굽기"));
  m_cmbDrives = new QComboBox(this);
  m_btnBurn = new QPushButton(QStringLiteral("CD 굽기"), this);
  m_btnCancel = new QPushButton(QStringLiteral("취 소"), this);
  m_ctlProgress = new QProgressBar(this);
  m_ctlProgress->setRange(0, 100);
  m_ctlProgress->setValue(0);
  m_btnFolder = new QPushButton(QStringLiteral("폴더 선택"), this);
  m_ctlFileList = new CSortListCtrl(this);
  m_btnErase = new QPushButton(QStringLiteral("시디 지우기"), this);
  m_lblStatus = new QLabel(this);
  m_btnFiles = new QPushButton(QStringLiteral("파일 선택"), this);
  m_chkEject = new QCheckBox(QStringLiteral("구운후 드라이브 열기"), this);

  auto* top = new QHBoxLayout;
  top->addWidget(m_cmbDrives, 1);
  top->addWidget(m_btnFolder);
  top->addWidget(m_btnFiles);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(m_chkEject);
  bottom->addStretch(1);
  bottom->addWidget(m_btnErase);
  bottom->addWidget(m_btnBurn);
  bottom->addWidget(m_btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(m_ctlFileList, 1);
  layout->addWidget(m_lblStatus);
  layout->addWidget(m_ctlProgress);
  layout->addLayout(bottom);
  resize(480, 360);

  connect(m_btnBurn, &QPushButton::clicked, this, [this] { OnBurn(); });
  connect(m_btnCancel, &QPushButton::clicked, this, [this] { OnCancelBurn(); });
  connect(m_btnFolder, &QPushButton::clicked, this, [this] { OnSelectFolder(); });
  connect(m_btnFiles, &QPushButton::clicked, this, [this] { OnSelectFiles(); });
  connect(m_btnErase, &QPushButton::clicked, this, [this] { OnEraseDisc(); });
  // The 5000 ms must match the 5 seconds that OnCountdownTick takes off at each tick, or the shown
  // countdown drifts from real time.
  m_countdownTimer.setInterval(5000);
  connect(&m_countdownTimer, &QTimer::timeout, this, [this] { OnCountdownTick(); });
  // The bar keeps moving while a step of unknown length runs (closing, erasing).
  m_stepTimer.setInterval(500);
  // Adds 5 every half second and wraps past the maximum: 95 goes to 100, then 105 is above 100 and
  // the bar restarts at 0. It stops itself when the worker sets finished, even before
  // OnWorkerEnded has run.
  connect(&m_stepTimer, &QTimer::timeout, this, [this] {
    if (m_state.finished) {
      m_stepTimer.stop();
      return;
    }
    int v = m_ctlProgress->value() + 5;
    m_ctlProgress->setValue(v > m_ctlProgress->maximum() ? 0 : v);
  });
}

// The worker uses m_state and m_master, so it must end before they are destroyed. Destroying a
// std::thread that is still joinable would also terminate the program.
CBurnDiscDialog::~CBurnDiscDialog() {
  m_state.Stop();
  if (m_worker.joinable()) m_worker.join();
}

std::string CBurnDiscDialog::Status() const { return m_lblStatus->text().toStdString(); }

void CBurnDiscDialog::SetStatus(const std::string& text) { m_lblStatus->setText(QString::fromStdString(text)); }

bool CBurnDiscDialog::OnInitDialog(const drives::DriveTable& table) {
  m_nBytesTotal = 0;
  m_ctlFileList->SetColumnsFromLayout(kColumnLayout);
  // The sample has two digits in each field after the year and an afternoon hour, giving
  // "2000-12-28  오후 11:58:58", so column 3 is wide enough for long dates.
  FitColumnToText(m_ctlFileList, 3, QString::fromStdString(DateText(2000, 12, 28, 23, 58, 58)));
  m_drives.clear();
  for (const drives::Drive& d : table.Drives()) {
    if (d.type != drives::kDriveCdRom) continue;
    // m_drives and the combo box are filled in step, so the index of the selected entry is also
    // the index into m_drives. OnBurn and OnEraseDisc rely on this.
    m_drives.push_back(d);
    std::string root = std::string(1, d.letter) + ":\\";
    m_cmbDrives->addItem(QString::fromStdString(GetDriveDisplayName(table, root)));
    if (int(m_drives.size()) == kMaxDrives) break;
  }
  if (m_drives.empty()) {
    ShowMessage(kNoDriveText, kErrorCaption, MB_ICONEXCLAMATION);
    return false;
  }
  m_cmbDrives->setCurrentIndex(0);
  // An image path set before this call becomes the source only if it exists; otherwise the dialog
  // opens with an empty list.
  if (!m_strSourcePath.empty() && fs::Exists(m_strSourcePath)) {
    m_bImageSource = true;
    m_nSourceKind = SourceKind::kImage;
    AddSourceRow(m_strSourcePath);
    m_nCheckBytes = m_nBytesTotal;
  }
  m_chkEject->setChecked(false);
  return true;
}

// Resets what depends on the former source but leaves m_strFolderPath, m_arrFiles and
// m_nCheckBytes to the callers, which set them after a new choice.
void CBurnDiscDialog::ClearSource(SourceKind kind) {
  m_ctlFileList->DeleteAllRows();
  m_nBytesTotal = 0;
  m_bImageSource = false;
  m_nSourceKind = kind;
  m_strSourcePath.clear();
}

// The old source is cleared before the user chooses, so a cancelled choice leaves an empty list
// and an empty folder path, and OnBurn then returns without starting.
void CBurnDiscDialog::OnSelectFolder() {
  ClearSource(SourceKind::kFolder);
  m_strFolderPath = m_pickFolder ? m_pickFolder()
                                 : QFileDialog::getExistingDirectory(this, QStringLiteral("선택한 폴더 :")).toStdString();
  while (m_strFolderPath.size() > 1 && m_strFolderPath.back() == '/') m_strFolderPath.pop_back();
  if (m_strFolderPath.empty()) return;
  // The volume takes the folder's name in capitals: "/home/Photos" gives "PHOTOS". The root has no
  // name and gives an empty one.
  m_strVolumeName = m_strFolderPath == "/" ? std::string() : Upper(AfterLastSlash(m_strFolderPath));
  AddSourceRow(m_strFolderPath);
  // AddSourceRow counts a folder as 0 bytes, so its contents are added here, before the total is
  // copied for the capacity check.
  AddFolderSize(m_strFolderPath);
  m_nCheckBytes = m_nBytesTotal;
}

void CBurnDiscDialog::OnSelectFiles() {
  m_arrFiles.clear();
  ClearSource(SourceKind::kFiles);
  std::vector<std::string> chosen;
  if (m_pickFiles) {
    chosen = m_pickFiles();
  } else {
    for (const QString& f : QFileDialog::getOpenFileNames(this, QStringLiteral("파일만 선택하기"), QString(),
                                                          QStringLiteral("All Files (*)")))
      chosen.push_back(f.toStdString());
  }
  // A cancelled choice leaves the list empty, and OnBurn refuses an empty list even if
  // m_strFolderPath still holds an earlier folder.
  if (chosen.empty()) return;
  m_arrFiles = chosen;
  size_t slash = chosen.front().find_last_of('/');
  // Files at the root have the root as their folder, and no name for the volume.
  m_strFolderPath = slash == std::string::npos ? chosen.front() : slash == 0 ? "/" : chosen.front().substr(0, slash);
  std::string name = AfterLastSlash(m_strFolderPath);
  // Files in "/" leave no folder name, so the volume becomes "TEMP".
  m_strVolumeName = Upper(name.empty() ? "temp" : name);
  for (const std::string& p : m_arrFiles) AddSourceRow(p);
  m_nCheckBytes = m_nBytesTotal;
  // A single image file is burned as an image rather than as a file on a data disc. m_nCheckBytes
  // was taken before the total is zeroed here, so the capacity check still sees the image's
  // length.
  if (m_arrFiles.size() == 1 && IsImageName(m_arrFiles.front())) {
    m_bImageSource = true;
    m_nSourceKind = SourceKind::kImage;
    m_nBytesTotal = 0;
    m_strSourcePath = m_arrFiles.front();
  }
}

void CBurnDiscDialog::AddSourceRow(const std::string& path) {
  bool folder = fs::IsFolder(path);
  // A file whose size cannot be read counts as 0 bytes and still gets its row.
  uint64_t length = folder ? 0 : fs::FileSize(path).value_or(0);
  std::string name = AfterLastSlash(path);
  m_nBytesTotal += length;
  int row = m_ctlFileList->InsertRow(m_ctlFileList->RowCount(), name);
  m_ctlFileList->SetCell(row, 1, folder ? "폴더" : CShellFileInfo::GetTypeName(QString::fromStdString(name)).toStdString());
  if (!folder) {
    m_ctlFileList->SetCell(row, 2, std::to_string(length));
    if (auto t = fs::ModTime(path)) {
      SYSTEMTIME st = wintime::FileTimeToLocalSystemTime(wintime::UnixToFileTime(*t));
      m_ctlFileList->SetCell(row, 3, DateText(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond));
    }
  }
}

// Adds the sizes of the regular files at any depth to m_nBytesTotal. The walk ends early on a stop
// request or when the iterator reports an error, and the bytes counted so far remain.
void CBurnDiscDialog::AddFolderSize(const std::string& folder) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (m_state.Stopped()) return;
    // The entry has its own error code, so one whose type cannot be read is skipped without ending
    // the walk, which depends on ec.
    std::error_code fe;
    if (it->is_regular_file(fe)) m_nBytesTotal += it->file_size(fe);
  }
}

// The cancel button is left out on purpose of the list: it must stay usable while a worker runs.
void CBurnDiscDialog::SetBusy(bool busy) {
  for (QWidget* w : {static_cast<QWidget*>(m_btnFolder), static_cast<QWidget*>(m_btnFiles),
                     static_cast<QWidget*>(m_btnBurn), static_cast<QWidget*>(m_cmbDrives),
                     static_cast<QWidget*>(m_btnErase)})
    w->setEnabled(!busy);
}

// A finished thread stays joinable until joined, and assigning over a joinable std::thread
// terminates the program, hence the join first. The run state and finished are set before the
// thread starts; set afterwards, they could overwrite what a quick worker has already reported.
void CBurnDiscDialog::StartWorker(std::function<void()> work) {
  if (m_worker.joinable()) m_worker.join();
  m_state.run.Start();
  m_state.finished = 0;
  m_worker = std::thread(std::move(work));
}

void CBurnDiscDialog::OnBurn() {
  if (WorkerRunning()) return;
  // An image source needs its path, while folder and file sources need m_strFolderPath, which
  // OnSelectFiles derives from the first file.
  if ((m_bImageSource && m_strSourcePath.empty()) || (!m_bImageSource && m_strFolderPath.empty())) return;
  int chosen = m_cmbDrives->currentIndex();
  if (chosen < 0 || chosen >= int(m_drives.size())) return;
  const std::string address = drives::BurnAddress(m_drives[size_t(chosen)]);
  // The check happens before any control is disabled or any thread started, so a refusal leaves
  // the dialog ready for another disc or source.
  disc::DiscResult capacity = m_master.CheckCapacity(address, m_nCheckBytes);
  if (!capacity.ok()) {
    DiscMessage m = MessageFor(capacity);
    ShowMessage(m.text, m.caption, MB_ICONEXCLAMATION);
    return;
  }
  if (m_ctlFileList->RowCount() == 0) {
    ShowMessage(kNoSourceText, kErrorCaption, MB_ICONEXCLAMATION);
    return;
  }
  // The worker gets its own copy of the source, so it does not read members that the window's
  // thread may change.
  BurnJob job;
  if (IsImageName(m_strSourcePath)) {
    m_bImageSource = true;
    m_nSourceKind = SourceKind::kImage;
  }
  job.kind = m_nSourceKind;
  job.imagePath = m_strSourcePath;
  job.folderPath = m_strFolderPath;
  job.files = m_arrFiles;
  job.volumeName = m_strVolumeName;
  job.driveAddress = address;
  job.ejectAfter = m_chkEject->isChecked();
  // Without this reset a second burn in the same dialog would not start its countdown.
  m_bClosingShown = false;
  m_copyMeter.Reset(m_nBytesTotal);
  SetBusy(true);
  StartWorker([this, job] {
    DialogHost host(this, m_state);
    bool ok = RunBurn(job, m_state, host, m_master);
    // finished is set before the closing call is queued, so WorkerRunning is already false when
    // OnWorkerEnded runs.
    m_state.finished = 1;
    QMetaObject::invokeMethod(this, [this, ok] { OnWorkerEnded(ok, false); }, Qt::QueuedConnection);
  });
}

void CBurnDiscDialog::OnEraseDisc() {
  if (WorkerRunning()) return;
  int chosen = m_cmbDrives->currentIndex();
  if (chosen < 0 || chosen >= int(m_drives.size())) return;
  const std::string address = drives::BurnAddress(m_drives[size_t(chosen)]);
  SetBusy(true);
  SetStatus(kErasingText);
  StartWorker([this, address] {
    DialogHost host(this, m_state);
    bool ok = RunErase(address, host, m_master);
    m_state.finished = 1;
    QMetaObject::invokeMethod(this, [this, ok] { OnWorkerEnded(ok, true); }, Qt::QueuedConnection);
  });
  // The step timer moves the bar for the whole erase; OnWorkerEnded stops it and sets the final
  // value.
  m_stepTimer.start();
}

// Runs on the window's thread. The join is brief, as the worker queues this call as its last act,
// and it is skipped when a cancel or close has already joined.
void CBurnDiscDialog::OnWorkerEnded(bool ok, bool erase) {
  if (m_worker.joinable()) m_worker.join();
  m_countdownTimer.stop();
  m_stepTimer.stop();
  SetBusy(false);
  if (erase) {
    // Only an erase the layer confirms is reported as done.
    SetStatus(ok ? kDoneText : "");
    m_ctlProgress->setValue(ok ? 100 : 0);
    return;
  }
  if (ok) {
    SetStatus(kDoneText);
    m_ctlProgress->setValue(100);
    m_arrFiles.clear();
    // The short delay returns to the event loop first, so the full bar can be painted before the
    // dialog closes.
    QTimer::singleShot(50, this, [this] { OnOK(); });
  } else {
    // The message has told what went wrong; the bar does not keep the failed step's place.
    SetStatus("");
    m_ctlProgress->setValue(0);
    DeleteFolderTree(StagingFolder());
  }
}

// count is the size of the latest piece, not a running total; m_copyMeter adds the pieces up. With
// a total of 0 there is no percentage to show, so only the text changes.
void CBurnDiscDialog::ShowCopyProgress(uint64_t count) {
  SetStatus(kPreparingText);
  if (m_copyMeter.Total() == 0) return;
  m_copyMeter.Add(count);
  m_ctlProgress->setValue(m_copyMeter.Percent());
}

// The meaning of a and b depends on the text. Normally a is the whole and b the part done: a = 200
// and b = 50 give 25 percent. With the closing text, a is a number of seconds and b is unused.
void CBurnDiscDialog::ShowBurnProgress(const std::string& text, int64_t a, int64_t b) {
  SetStatus(text);
  if (text != kClosingText) {
    if (a > 0) {
      int64_t percent = b * 100 / a;
      // 100 is not shown here; OnWorkerEnded sets it once the burn has succeeded.
      if (percent < 100) m_ctlProgress->setValue(int(percent));
    }
    return;
  }
  if (!m_bClosingShown) {
    // Only the first closing report sets the countdown: 35 seconds for a version code of 6 or
    // more, else a + 1, so a = 20 starts at 21. Later reports just redraw the remaining time.
    m_nCountdown = GetOsVersionCode() >= 6 ? 35 : int(a) + 1;
    m_countdownTimer.start();
    m_bClosingShown = true;
    m_stepTimer.start();
  }
  // If closing takes longer than expected, the text stays at 0 seconds instead of going negative.
  if (m_nCountdown < 0) m_nCountdown = 0;
  SetStatus(std::string(kClosingText) + "  " + std::to_string(m_nCountdown) + "초 남았습니다.");
}

void CBurnDiscDialog::OnCountdownTick() {
  m_nCountdown -= 5;
  ShowBurnProgress(kClosingText, m_nCountdown, 0);
}

// Processes events rather than joining, because the queued OnWorkerEnded does the join and updates
// the controls. Returns false if the worker is still unjoined after timeoutMs.
bool CBurnDiscDialog::WaitForWorker(int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (m_worker.joinable() && t.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QCoreApplication::processEvents();
  return !m_worker.joinable();
}

void CBurnDiscDialog::OnCancelBurn() {
  m_state.Stop();
  // The worker's state lives in this dialog: it must end before the dialog does.
  if (m_worker.joinable()) m_worker.join();
  // The staging folder is deleted after the join, so the worker can no longer write into it.
  DeleteFolderTree(StagingFolder());
  OnOK();
}

void CBurnDiscDialog::OnCloseBox() {
  m_state.Stop();
  if (m_worker.joinable()) m_worker.join();
  OnOK();
}

// Also covers paths that arrive here with the worker unjoined. After OnWorkerEnded, OnCancelBurn
// or OnCloseBox the thread is already joined and the dialog simply closes.
void CBurnDiscDialog::OnOK() {
  if (m_worker.joinable()) {
    m_state.Stop();
    m_worker.join();
  }
  KDialog::OnOK();
}

}  // namespace kestrel::platter
