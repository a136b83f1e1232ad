/*
 * Copies a disc to an image file on a worker thread while the dialog shows progress. DoModal fills
 * the drive list and proposes a name, OnStartCopy starts the worker, and the worker reports back
 * through queued signals, the last of which joins it and closes the dialog. The caller then reads
 * m_bCancelled and m_strOutputPath. Widgets are touched only on the dialog's thread, and m_copyRun
 * carries the stop request to the worker.
 */
#include "isotool/ui/make_iso_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include "extract/output/driver_messages.h"
#include "isotool/core/disc_copy.h"
#include "isotool/core/drive_names.h"
#include "platform/drive_table.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "widgets/browse_edit.h"

namespace kestrel::platter {

CMakeIsoDialog::CMakeIsoDialog(QWidget* parent) : KDialog(parent) {
  setWindowTitle(QStringLiteral("ISO 파일 만들기"));
  m_pDrives = new QComboBox(this);
  m_pBrowse = new CBrowseEditCtrl(this, CBrowseEditCtrl::kDefaultStyle | CBrowseEditCtrl::kEditable);
  m_pProgress = new QProgressBar(this);
  m_pProgress->setTextVisible(false);
  m_pOk = new QPushButton(QStringLiteral("확 인"), this);
  m_pCancel = new QPushButton(QStringLiteral("취 소"), this);
  // Otherwise Enter in the path field could press one of these buttons and start or cancel a copy.
  for (QPushButton* b : {m_pOk, m_pCancel}) b->setAutoDefault(false);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("CD / DVD 드라이브"), this), 0, 0);
  grid->addWidget(m_pDrives, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("생성 파일(ISO)"), this), 1, 0);
  grid->addWidget(m_pBrowse, 1, 1);
  grid->setColumnStretch(1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_pOk);
  buttons->addWidget(m_pCancel);
  auto* v = new QVBoxLayout(this);
  v->addLayout(grid);
  v->addWidget(m_pProgress);
  v->addLayout(buttons);
  resize(460, 160);

  connect(m_pOk, &QPushButton::clicked, this, [this] { OnStartCopy(); });
  connect(m_pCancel, &QPushButton::clicked, this, [this] { OnCancelCopy(); });
  connect(m_pBrowse, &CBrowseEditCtrl::clicked, this, [this] { OnOutputPicked(); });
  // The copy reads the drive chosen in the list, and an unedited name follows its label.
  connect(m_pDrives, &QComboBox::currentIndexChanged, this, [this](int i) {
    // The index is -1 when nothing is selected. Rows match m_driveTable one to one, because
    // OnInitDialog adds them in that order.
    if (i < 0 || size_t(i) >= m_driveTable.size()) return;
    m_chDrive = m_driveTable[size_t(i)].letter;
    // The name follows the drive only while the field still shows the last proposal; typed or
    // browsed text differs from it and is kept.
    if (m_pBrowse->Edit()->text().toStdString() == m_strProposedPath) ProposeOutputFor(m_driveTable[size_t(i)]);
  });
  // The signal is emitted on the worker; the queued connection moves the update to the dialog's
  // thread.
  connect(this, &CMakeIsoDialog::progressChanged, this, [this](int done, int count) {
    m_pProgress->setRange(0, count);
    m_pProgress->setValue(done);
  }, Qt::QueuedConnection);
  // This has to be queued: a direct call would run on the worker, which would then try to join
  // itself. Closing follows 50 ms later from the event loop, and not at all if the dialog is gone
  // by then.
  connect(this, &CMakeIsoDialog::copyEnded, this, [this] {
    if (m_worker.joinable()) m_worker.join();
    QTimer::singleShot(50, this, [this] { OnOK(); });
  }, Qt::QueuedConnection);
}

// The worker uses `this`, so it must end before the members go. Events are processed during the
// wait so that work passed to this thread can still run. The join is needed even after
// m_bWorkerDone, since the worker emits copyEnded after setting it.
CMakeIsoDialog::~CMakeIsoDialog() {
  m_copyRun.RequestStop();
  while (!m_bWorkerDone) QApplication::processEvents(QEventLoop::AllEvents, 20);
  if (m_worker.joinable()) m_worker.join();
}

// Valid only once m_strDocumentsFolder is set; before OnInitDialog it could give just "/Kestrel".
std::string CMakeIsoDialog::KestrelFolder() const { return m_strDocumentsFolder + "/Kestrel"; }

// Points into m_driveTable, so refilling the table invalidates the result. Null when m_chDrive is
// still 0, as with no drives found.
const CMakeIsoDialog::DriveEntry* CMakeIsoDialog::ChosenDrive() const {
  for (const DriveEntry& d : m_driveTable)
    if (d.letter == m_chDrive) return &d;
  return nullptr;
}

void CMakeIsoDialog::FillCdDriveTable() {
  drives::DriveTable table = drives::DriveTable::Current();
  m_driveTable.clear();
  for (const drives::Drive& d : table.Drives()) {
    if (m_driveTable.size() >= 5) break;
    // An empty letter list means no filter. Otherwise 'E' is accepted when an entry such as "E:"
    // contains it, and it must still be a CD-ROM drive below.
    if (!m_arrDriveLetters.empty()) {
      bool listed = false;
      for (const std::string& l : m_arrDriveLetters) listed |= l.find(d.letter) != std::string::npos;
      if (!listed) continue;
    }
    if (d.type != drives::kDriveCdRom) continue;
    std::string root = std::string(1, d.letter) + ":\\";
    m_driveTable.push_back({d.letter, GetDriveDisplayName(table, root), d.backing});
  }
}

void CMakeIsoDialog::OnInitDialog() {
  // A folder injected beforehand is kept; the home folder serves when the desktop names no
  // Documents folder.
  if (m_strDocumentsFolder.empty()) {
    QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    m_strDocumentsFolder = (docs.isEmpty() ? QDir::homePath() : docs).toStdString();
  }
  m_strOutputPath = m_strDocumentsFolder;
  FillCdDriveTable();
  // Adding the first item would select it and fire currentIndexChanged. With signals blocked until
  // this function returns, the letter and the proposal are set by hand below.
  QSignalBlocker block(m_pDrives);
  for (const DriveEntry& d : m_driveTable) m_pDrives->addItem(QString::fromStdString(d.name));
  if (!m_driveTable.empty()) {
    m_pDrives->setCurrentIndex(0);
    m_chDrive = m_driveTable[0].letter;
    ProposeOutputFor(m_driveTable[0]);
    fs::CreateFolders(KestrelFolder());
  }
  m_pBrowse->SetStartFolder(QString::fromStdString(KestrelFolder()));
  m_pBrowse->SetNotifyMessage(0x8064);
  m_pBrowse->SetToolTipText(QStringLiteral("Click Here to Browse!"));
}

// Both paths get the same value, which is how the drive list's handler later recognises an
// unedited name.
void CMakeIsoDialog::ProposeOutputFor(const DriveEntry& drive) {
  m_strOutputPath = m_strProposedPath = CopyOutputPath(LabelFromDisplayName(drive.name), KestrelFolder());
  m_pBrowse->Edit()->setText(QString::fromStdString(m_strOutputPath));
}

// Initialisation happens here and not in exec(), so calling exec() directly would show an empty
// drive list.
int CMakeIsoDialog::DoModal() {
  OnInitDialog();
  return exec();
}

void CMakeIsoDialog::OnOutputPicked() {
  int pos = m_pBrowse->GetStartPosition();
  std::string path = m_pBrowse->GetNextPathName(pos).toStdString();
  if (path.empty()) return;
  // m_strProposedPath is left alone, so a picked file counts as edited and survives a change of
  // drive.
  m_strOutputPath = CopyOutputPath(path, KestrelFolder());
  m_pBrowse->Edit()->setText(QString::fromStdString(m_strOutputPath));
}

void CMakeIsoDialog::OnStartCopy() {
  if (m_copyRun.running) return;
  const DriveEntry* drive = ChosenDrive();
  // With no drive or no disc the dialog reports it and closes as cancelled, without starting a
  // worker.
  if (!drive || !drives::VolumeDevice::MediaPresentAt(drive->backing)) {
    m_bCancelled = true;
    ShowMessage(kInsertDiscText, kErrorCaption, MB_ICONEXCLAMATION);
    OnOK();
    return;
  }
  // A name without a folder goes under Documents/Kestrel; an existing file is never replaced.
  m_strOutputPath = CopyOutputPath(m_pBrowse->Edit()->text().toStdString(), KestrelFolder());
  m_pBrowse->Edit()->setText(QString::fromStdString(m_strOutputPath));
  m_bCancelled = false;
  m_pOk->setEnabled(false);
  m_copyRun.Start();
  // Cleared before the thread exists: done afterwards, it could overwrite the `true` of a worker
  // that had already finished, and the destructor would wait forever.
  m_bWorkerDone = false;
  // The device and output path are captured by value, so later changes to the dialog's members do
  // not reach the running copy.
  m_worker = std::thread([this, backing = drive->backing, output = m_strOutputPath] {
    CopyDiscThreadProc(backing, output);
    m_copyRun.running = 0;
    m_bWorkerDone = true;
    emit copyEnded();
  });
}

void CMakeIsoDialog::CopyDiscThreadProc(std::string backing, std::string output) {
  drives::VolumeDevice volume;
  // The disc or device may have gone since OnStartCopy checked it, so opening can still fail here.
  if (!volume.Open(backing)) {
    m_bCancelled = true;
    ShowMessage(kInsertDiscText, kErrorCaption, MB_ICONEXCLAMATION);
    return;
  }
  if (m_prepareVolume) m_prepareVolume(volume);
  volume.Lock(true);
  DiscCopyResult r = CopyVolumeToFile(volume, output, m_copyRun, [this](uint64_t done, uint64_t count) {
    // The signal carries int, so larger counts are capped: 3,000,000,000 is sent as 2,147,483,647.
    emit progressChanged(int(std::min<uint64_t>(done, INT32_MAX)), int(std::min<uint64_t>(count, INT32_MAX)));
  });
  volume.Close();  // unlocks the tray
  // The volume is already closed, so the tray is not held while an error message waits for an
  // answer. Copied is the one outcome that does not set m_bCancelled, leaving the caller free to
  // add the image.
  switch (r.outcome) {
    case DiscCopyOutcome::Copied: break;
    case DiscCopyOutcome::Cancelled: m_bCancelled = true; break;
    case DiscCopyOutcome::ReadFailed:
      m_bCancelled = true;
      ShowMessage(std::string(kDiscReadFailedText) + "\n(" + r.detail + ")", kErrorCaption, MB_ICONERROR);
      break;
    case DiscCopyOutcome::WriteFailed:
      m_bCancelled = true;
      ShowMessage(std::string(kWriteFailedText) + "\n(" + r.detail + ")", kErrorCaption, MB_ICONERROR);
      break;
  }
}

// While a copy runs it only asks the worker to stop: the worker ends the dialog.
void CMakeIsoDialog::OnCancelCopy() {
  m_bCancelled = true;
  if (m_copyRun.running) {
    m_copyRun.RequestStop();
    return;
  }
  // With no copy started this closes at once. If the worker is just finishing, nothing is done
  // here and copyEnded closes the dialog.
  if (m_bWorkerDone) OnOK();
}

}  // namespace kestrel::platter
