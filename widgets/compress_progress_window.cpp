#include "widgets/compress_progress_window.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "create/write_workers.h"
#include "platform/message.h"
#include "widgets/text_progress.h"

QPointer<QWidget> CCompressProgressWindow::s_pMainWindow;

void CCompressProgressWindow::SetMainWindow(QWidget* mainWindow) { s_pMainWindow = mainWindow; }

CCompressProgressWindow::CCompressProgressWindow(QWidget* parent)
    : KDialog(parent), m_engine(std::make_unique<CCompressProgressDialog>(this)), m_panel(this) {
  setWindowTitle(QStringLiteral("압축"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  connect(m_panel.m_pPause, &QPushButton::clicked, this, &CCompressProgressWindow::OnPauseResume);
  connect(m_panel.m_pStop, &QPushButton::clicked, this, &CCompressProgressWindow::OnStopButton);
  connect(m_panel.m_pClockTimer, &QTimer::timeout, this, &CCompressProgressWindow::OnClockTimer);

  // The worker reaches the window only through queued signals.
  connect(
      this, &CCompressProgressWindow::statusChanged, this,
      [this](const QString& t) { m_panel.ShowStatus(t); },
      Qt::QueuedConnection);
  connect(
      this, &CCompressProgressWindow::progressRangeChanged, this, [this](int maximum) { m_panel.m_pProgress->setRange(0, maximum); },
      Qt::QueuedConnection);
  connect(
      this, &CCompressProgressWindow::progressChanged, this,
      [this](int percent) { m_panel.ShowPercent(percent); },
      Qt::QueuedConnection);
  connect(
      this, &CCompressProgressWindow::runEndedSignal, this,
      [this] { QTimer::singleShot(50, this, &CCompressProgressWindow::OnCloseTimer); }, Qt::QueuedConnection);
}

CCompressProgressWindow::~CCompressProgressWindow() {
  FinishWorker();
}

// A message the worker shows waits for the GUI thread: keep serving it until the worker has
// ended, then join it. Nothing it uses is freed before.
void CCompressProgressWindow::FinishWorker() {
  if (!m_bStarted) return;
  if (!m_engine->IsWorkerDone()) m_engine->RequestStop();
  while (!m_engine->IsWorkerDone()) QApplication::processEvents(QEventLoop::AllEvents, 20);
  m_engine->JoinWorker();
  m_panel.m_pClockTimer->stop();
}

// Not QDialog::exec(): the window closes when the worker ends, and a local loop that the close
// timer ends keeps that one path.
int CCompressProgressWindow::DoModal() {
  setWindowTitle(QStringLiteral("압축 - %1").arg(QString::fromStdString(m_engine->ArchiveFileName())));
  m_engine->m_clock.Reset();
  UpdateClockTexts();
  setWindowModality(Qt::ApplicationModal);
  show();
  QTimer::singleShot(50, this, &CCompressProgressWindow::OnStartTimer);
  return RunLocalLoop(*this, m_pLoop);
}

void CCompressProgressWindow::OnStartTimer() {
  if (m_bStopBeforeStart) {
    QTimer::singleShot(50, this, &CCompressProgressWindow::OnCloseTimer);
    return;
  }
  m_panel.m_pClockTimer->start(m_nClockIntervalMs);
  m_bStarted = true;
  m_engine->StartWriteWorker();
}

void CCompressProgressWindow::OnCloseTimer() {
  FinishWorker();
  if (isVisible()) OnOK();
  if (m_pLoop) m_pLoop->exit();
}

void CCompressProgressWindow::OnPauseResume() {
  bool pause = !m_engine->m_bPaused;
  m_engine->SetPaused(pause);
  m_panel.ShowPaused(pause);
}

// The stop button and the close box only ask: the window closes when the worker has ended.
void CCompressProgressWindow::OnStopButton() {
  if (!m_bStarted) {
    m_bStopBeforeStart = true;
    m_engine->m_bCancelled = 1;
    return;
  }
  m_engine->RequestStop();
}

void CCompressProgressWindow::OnClockTimer() {
  m_engine->TickClock();
  UpdateClockTexts();
}

int CCompressProgressWindow::BarMaximum() const { return m_panel.m_pProgress->maximum(); }

void CCompressProgressWindow::UpdateClockTexts() {
  m_panel.ShowClock(m_engine->m_clock.ElapsedText(), m_engine->m_clock.EstimateText());
}


// Minimised, the run shows its percent where the taskbar would (every type but the cabinet,
// whose bar counts files); main-window mode takes the main window along.
void CCompressProgressWindow::changeEvent(QEvent* event) {
  KDialog::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  if (m_engine->m_bMainWindowMode && s_pMainWindow) {
    if (isMinimized())
      s_pMainWindow->showMinimized();
    else
      s_pMainWindow->showNormal();
  }
  const kestrel::create::WriterFacts* facts = kestrel::create::WriterFactsFor(m_engine->m_nArchiveType);
  m_panel.Minimised(isMinimized(), facts && facts->miniProgress, false);
}

// --- ICompressHost: the worker thread ---

void CCompressProgressWindow::SetStatus(const std::string& fileName) {
  emit statusChanged(QString::fromStdString(fileName));
}
void CCompressProgressWindow::SetProgressRange(int maximum) { emit progressRangeChanged(maximum); }
void CCompressProgressWindow::SetProgress(int percent) { emit progressChanged(percent); }
void CCompressProgressWindow::RunEnded() { emit runEndedSignal(); }

int CCompressProgressWindow::ShowMessage(const std::string& text, const std::string& caption, unsigned flags) {
  return kestrel::ShowMessage(text, caption, flags);
}
