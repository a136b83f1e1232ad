/*
 * Converts a disc image into an .iso file on a worker thread and shows its progress. OnConvert
 * checks the two paths and starts the thread, which leaves its outcome in m_result, sets m_bEnded
 * and emits workerEnded. The signals are queued, so the bar and OnWorkerEnded run on the window's
 * thread. Cancelling and destroying the dialog both request a stop and then wait in WaitForWorker.
 * The caller reads the result from m_bConverted, m_bCancelledConversion and m_strOutputPath.
 */
#include "isotool/ui/convert_image_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "extract/output/driver_messages.h"
#include "platform/fs.h"
#include "platform/message.h"

namespace kestrel::platter {

CConvertImageDialog::CConvertImageDialog(QWidget* parent) : KDialog(parent) {
  setWindowTitle(QStringLiteral("LCD, NRG 파일을 ISO 파일로 변환"));
  m_pInput = new QLineEdit(this);
  m_pOutput = new QLineEdit(this);
  m_pPickInput = new QPushButton(QStringLiteral(".."), this);
  m_pPickOutput = new QPushButton(QStringLiteral(".."), this);
  m_pConvert = new QPushButton(QStringLiteral("변 환"), this);
  m_pCancel = new QPushButton(QStringLiteral("취 소"), this);
  // With auto-default off, Qt does not pick one of these buttons to be pressed when Enter is typed
  // in a path field.
  for (QPushButton* b : {m_pPickInput, m_pPickOutput, m_pConvert, m_pCancel}) b->setAutoDefault(false);
  for (QPushButton* b : {m_pPickInput, m_pPickOutput}) b->setFixedWidth(28);
  m_pProgress = new QProgressBar(this);
  m_pProgress->setRange(0, 100);
  m_pProgress->setTextVisible(false);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("대상 파일(LCD, NRG...)"), this), 0, 0, 1, 2);
  grid->addWidget(m_pInput, 1, 0);
  grid->addWidget(m_pPickInput, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("생성 파일(ISO)"), this), 2, 0, 1, 2);
  grid->addWidget(m_pOutput, 3, 0);
  grid->addWidget(m_pPickOutput, 3, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_pConvert);
  buttons->addWidget(m_pCancel);
  auto* v = new QVBoxLayout(this);
  v->addLayout(grid);
  v->addWidget(m_pProgress);
  v->addLayout(buttons);
  resize(380, 220);

  connect(m_pConvert, &QPushButton::clicked, this, [this] { OnConvert(); });
  connect(m_pCancel, &QPushButton::clicked, this, [this] { OnCancelButton(); });
  connect(m_pPickInput, &QPushButton::clicked, this, [this] { OnSelectInput(); });
  connect(m_pPickOutput, &QPushButton::clicked, this, [this] { OnSelectOutput(); });
  // SetProgress emits from the worker, and widgets may be touched only on the window's thread, so
  // the value must travel through the event queue.
  connect(this, &CConvertImageDialog::progressChanged, m_pProgress, &QProgressBar::setValue, Qt::QueuedConnection);
  connect(this, &CConvertImageDialog::workerEnded, this, &CConvertImageDialog::OnWorkerEnded, Qt::QueuedConnection);
}

CConvertImageDialog::~CConvertImageDialog() {
  m_state.run.RequestStop();
  WaitForWorker();
}

// Keeps processing events while the worker runs, so the window stays alive and queued calls are
// still delivered. The join is still needed afterwards, because m_bEnded is set shortly before the
// thread really ends.
void CConvertImageDialog::WaitForWorker() {
  while (!m_bEnded) QApplication::processEvents(QEventLoop::AllEvents, 20);
  if (m_worker.joinable()) m_worker.join();
}

// Asks for the output when the flag is true, else for the input. An empty result means that
// nothing was chosen.
std::string CConvertImageDialog::PickFile(bool output) {
  if (m_pickFile) return m_pickFile(output);
  QFileDialog dlg(this, output ? QStringLiteral("Select Output Archive File") : QStringLiteral("Select Input Archive File"));
  dlg.setOption(QFileDialog::DontUseNativeDialog, true);
  dlg.setOption(QFileDialog::DontResolveSymlinks, true);
  if (output) {
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
    dlg.setNameFilter(QStringLiteral("Iso Files (*.iso)"));
  } else {
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setNameFilter(QStringLiteral("Iso Files (*.lcd *.nrg)"));
  }
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
  return dlg.selectedFiles().first().toStdString();
}

// A cancelled choice leaves m_strInputPath as it was, and the field is then filled from that
// member.
void CConvertImageDialog::OnSelectInput() {
  std::string chosen = PickFile(false);
  if (!chosen.empty()) m_strInputPath = chosen;
  m_pInput->setText(QString::fromStdString(m_strInputPath));
}

void CConvertImageDialog::OnSelectOutput() {
  std::string chosen = PickFile(true);
  if (!chosen.empty()) m_strOutputPath = chosen;
  m_pOutput->setText(QString::fromStdString(m_strOutputPath));
}

// The fields are checked here; a refused conversion keeps the buttons disabled, and a new one
// needs a new dialog.
void CConvertImageDialog::OnConvert() {
  if (!m_bEnded) return;
  for (QPushButton* b : {m_pPickInput, m_pPickOutput, m_pConvert}) b->setEnabled(false);
  // The fields are read again here, so paths typed by hand count as well as chosen ones.
  m_strInputPath = m_pInput->text().toStdString();
  m_strOutputPath = m_pOutput->text().toStdString();
  if (m_strInputPath.empty() || !fs::Exists(m_strInputPath)) {
    kestrel::ShowMessage(kNoInputImageText, kErrorCaption, MB_ICONEXCLAMATION);
    return;
  }
  if (m_strOutputPath.empty()) {
    kestrel::ShowMessage(kNoOutputImageText, "error", MB_ICONEXCLAMATION);
    return;
  }
  // ConvertOutputPath may return a different path from the one entered, so the field is updated to
  // show where the image will go.
  m_strOutputPath = ConvertOutputPath(m_strInputPath, m_strOutputPath);
  m_pOutput->setText(QString::fromStdString(m_strOutputPath));
  m_state.run.Start();
  // Must be set before the thread starts. Set afterwards, it could overwrite the worker's true,
  // and WaitForWorker would never end.
  m_bEnded = false;
  m_worker = std::thread([this] {
    ConvertThreadProc();
    m_bEnded = true;
    emit workerEnded();
  });
}

// The worker reads the path members directly; the disabled pick buttons keep them from changing
// meanwhile. m_result is written here and read on the window's thread once the worker has ended.
void CConvertImageDialog::ConvertThreadProc() { m_result = ConvertImage(m_strInputPath, m_strOutputPath, m_state, this); }

// Joins first, so m_result is complete before it is read. A cancel may already have joined the
// thread, hence the check.
void CConvertImageDialog::OnWorkerEnded() {
  if (m_worker.joinable()) m_worker.join();
  if (!m_state.run.running) return;  // Cancel closes the dialog itself
  switch (m_result.outcome) {
    case ConvertOutcome::Converted: {
      m_bConverted = true;
      m_pProgress->setValue(100);
      // The image was made, but some entries are missing from it. At most 20 are named, so with 25
      // left out the message lists the first 20.
      if (!m_result.leftOut.empty()) {
        std::string text = kWriteFailedText;
        for (size_t i = 0; i < m_result.leftOut.size() && i < 20; ++i) text += "\n  " + m_result.leftOut[i];
        kestrel::ShowMessage(text, kErrorCaption, MB_ICONWARNING);
      }
      QTimer::singleShot(50, this, [this] { OnOK(); });
      return;
    }
    case ConvertOutcome::Cancelled: return;
    // Shows no message here; it only falls through to clearing the output path, and the dialog
    // stays open.
    case ConvertOutcome::NothingStaged: break;
    case ConvertOutcome::Unreadable:
      kestrel::ShowMessage(m_result.detail.empty() ? kUnsupportedFormatText : m_result.detail, kErrorCaption,
                           MB_ICONERROR);
      break;
    case ConvertOutcome::BuildFailed:
      kestrel::ShowMessage(std::string(kWriteFailedText) + "\n(" + m_result.detail + ")", kErrorCaption, MB_ICONERROR);
      break;
  }
  // Nothing was made: the frame adds nothing.
  m_strOutputPath.clear();
}

// Stops a running conversion and waits for it; whatever it had written is gone with it.
void CConvertImageDialog::OnCancelButton() {
  // Taken before the stop request, because after the wait m_bEnded is true in either case.
  bool wasRunning = !m_bEnded;
  m_state.run.RequestStop();
  WaitForWorker();
  // A conversion that finished before the cancel reached it stands.
  if (wasRunning && m_result.outcome == ConvertOutcome::Converted) m_bConverted = true;
  // Without a finished image the output path is cleared, so the caller finds no file name.
  // m_bCancelledConversion becomes true only if a conversion was really running; closing an idle
  // dialog leaves it false.
  if (!m_bConverted) {
    m_bCancelledConversion = wasRunning;
    m_strOutputPath.clear();
  }
  OnOK();
}

void CConvertImageDialog::SetProgress(int percent) { emit progressChanged(percent); }

int CConvertImageDialog::ShowMessage(const std::string& text, const std::string& caption, unsigned flags) {
  // The namespace is needed: a plain ShowMessage would name this method and call itself without
  // end.
  return kestrel::ShowMessage(text, caption, flags);
}

}  // namespace kestrel::platter
