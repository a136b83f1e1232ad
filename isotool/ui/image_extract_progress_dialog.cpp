#include "isotool/ui/image_extract_progress_dialog.h"

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include "platform/gui/gui_bridge.h"
#include "platform/message.h"
#include "platform/opener.h"
#include "widgets/overwrite_dialog.h"

namespace kestrel::platter {

CImageExtractProgressDialog::CImageExtractProgressDialog(QWidget* parent) : KDialog(parent), m_panel(this) {
  setWindowTitle(QStringLiteral("압축풀기"));
  connect(m_panel.m_pPause, &QPushButton::clicked, this, &CImageExtractProgressDialog::OnPauseContinue);
  connect(m_panel.m_pStop, &QPushButton::clicked, this, &CImageExtractProgressDialog::OnCancelButton);
  connect(m_panel.m_pClockTimer, &QTimer::timeout, this, &CImageExtractProgressDialog::OnClockTimer);
  // The worker reaches the window only through queued signals and blocking GUI-thread calls.
  connect(this, &CImageExtractProgressDialog::showRequested, this, [this] {
    m_bShown = true;
    show();
    raise();
  }, Qt::QueuedConnection);
  connect(this, &CImageExtractProgressDialog::statusChanged, this, [this](const QString& t) { m_panel.ShowStatus(t); },
          Qt::QueuedConnection);
  connect(this, &CImageExtractProgressDialog::progressChanged, this, [this](int p) { m_panel.ShowPercent(p); },
          Qt::QueuedConnection);
  connect(this, &CImageExtractProgressDialog::workerEnded, this, &CImageExtractProgressDialog::OnWorkerEnded,
          Qt::QueuedConnection);
}

CImageExtractProgressDialog::~CImageExtractProgressDialog() {
  m_state.run.RequestStop();
  WaitForWorker();
}

// The worker may be waiting for the GUI thread (a question): keep serving it until it has ended.
void CImageExtractProgressDialog::WaitForWorker() {
  while (!m_bWorkerDone) QApplication::processEvents(QEventLoop::AllEvents, 20);
  if (m_worker.joinable()) m_worker.join();
}

// Nothing shows the window before the worker asks for it, and in open-file mode nothing does.
void CImageExtractProgressDialog::setVisible(bool visible) {
  if (visible && !m_bShown) return;
  KDialog::setVisible(visible);
}

void CImageExtractProgressDialog::OnInitDialog() {
  QString name = m_arrDisplayNames.empty() ? QString() : QString::fromStdString(m_arrDisplayNames[0]);
  setWindowTitle(QStringLiteral("압축 풀기 - %1").arg(name));
  m_state.run.clock.Reset();
  m_state.itemCount = 0;
  m_state.resumeIndex = 0;
  m_state.run.Start();
  UpdateClockTexts();
  QTimer::singleShot(50, this, [this] {
    if (m_bCancelled) return;
    if (m_arrDisplayNames.empty() || m_arrImagePaths.empty() || m_arrTargetFolders.empty()) {
      Close();
      return;
    }
    m_panel.m_pClockTimer->start(m_nClockIntervalMs);
    StartWorker();
  });
}

// Not QDialog::exec(): exec() shows the window at once. A local loop runs until the close.
int CImageExtractProgressDialog::DoModal() {
  setWindowModality(Qt::ApplicationModal);
  OnInitDialog();
  return RunLocalLoop(*this, m_pLoop);
}

void CImageExtractProgressDialog::StartWorker() {
  WaitForWorker();
  m_bWorkerDone = false;
  int run = ++m_nRun;
  m_worker = std::thread([this, run] {
    ExtractImageThreadProc();
    m_bWorkerDone = true;
    emit workerEnded(run);
  });
}

void CImageExtractProgressDialog::ExtractImageThreadProc() {
  if (!m_bOpenFileMode) ShowDialog();
  ImageExtractJob job;
  job.imagePath = m_arrImagePaths[0];
  job.targetFolder = m_arrTargetFolders[0];
  // The open-file mode replaces its own scratch copy without asking.
  job.overwriteAll = m_bOverwriteAll || m_bOpenFileMode;
  job.showNames = !m_bSingleItem;
  if (m_bSingleItem) job.singleItem = m_nItemIndex;
  m_result = ExtractImage(job, m_state, this);
  ReportImageExtractFailure(m_result, this);
}

void CImageExtractProgressDialog::OnWorkerEnded(int run) {
  // Continue may have started the next worker before this end was handled: that one ends on its own.
  if (run != m_nRun) return;
  if (m_worker.joinable()) m_worker.join();
  if (m_bClosing) return;
  // A paused run waits for Continue or Cancel.
  if (m_result.paused && !m_bCancelled) return;
  if (m_bCancelled || m_result.status.code() == io::StatusCode::kStopped) {
    Close();
    return;
  }
  auto open = [this](const std::string& path, bool folder) {
    if (m_openPath) {
      m_openPath(path);
      return;
    }
    static bool toldFolder = false;
    desktop::OpenOrTell(path, folder ? &toldFolder : nullptr);
  };
  if (m_bOpenFileMode) {
    if (!m_result.lastWritten.empty()) open(m_result.lastWritten, false);
  } else if (m_bOpenFolderAfter && m_result.status.code() != io::StatusCode::kUnsupported) {
    open(m_arrTargetFolders[0], true);
  }
  QTimer::singleShot(50, this, [this] { Close(); });
}

void CImageExtractProgressDialog::Close() {
  if (m_bClosing) return;
  m_bClosing = true;
  m_panel.m_pClockTimer->stop();
  WaitForWorker();
  EndLocalRun(m_pLoop);
  m_bShown = false;
}

void CImageExtractProgressDialog::OnPauseContinue() {
  if (m_bClosing) return;
  if (!m_state.run.paused) {
    m_state.run.SetPaused(true);
    m_panel.m_pPause->setText(QStringLiteral("Continue"));
    return;
  }
  m_panel.m_pPause->setEnabled(false);
  // The paused run finishes its current file first; only then does the next one start.
  WaitForWorker();
  if (m_bCancelled || m_bClosing) return;
  m_state.run.Start();
  StartWorker();
  m_panel.m_pPause->setEnabled(true);
  m_panel.m_pPause->setText(QStringLiteral("Pause"));
}

// Stops the worker (inside a large file too); the window closes once it has ended (at once when
// none runs), and nothing is opened. It may be pressed while the worker waits for a question.
void CImageExtractProgressDialog::OnCancelButton() {
  if (m_bCancelled) return;
  m_bCancelled = true;
  m_state.run.RequestStop();
  if (m_bWorkerDone) Close();
}

void CImageExtractProgressDialog::OnClockTimer() {
  // Stands still while paused, stopped or asking.
  m_state.run.Tick(m_state.meter.Done(), m_state.meter.Total());
  UpdateClockTexts();
}

void CImageExtractProgressDialog::UpdateClockTexts() {
  m_panel.ShowClock(m_state.run.clock.ElapsedText(), m_state.run.clock.EstimateText());
}

// --- the worker thread ---

void CImageExtractProgressDialog::ShowDialog() { emit showRequested(); }
void CImageExtractProgressDialog::SetStatus(const std::string& fileName) { emit statusChanged(QString::fromStdString(fileName)); }
void CImageExtractProgressDialog::SetProgress(int percent) { emit progressChanged(percent); }

OverwriteAnswer CImageExtractProgressDialog::AskOverwrite(const OverwriteQuestion& q) {
  OverwriteAnswer answer;
  gui::RunOnGuiThread([&] {
    answer = m_askOverwrite ? m_askOverwrite(q) : COverwriteConfirmDialog::Ask(isVisible() ? this : nullptr, q);
  });
  return answer;
}

int CImageExtractProgressDialog::ShowMessage(const std::string& text, const std::string& caption, unsigned flags) {
  return kestrel::ShowMessage(text, caption, flags);
}

}  // namespace kestrel::platter
