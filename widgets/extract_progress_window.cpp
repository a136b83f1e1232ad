#include "widgets/extract_progress_window.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include "formats/format_table.h"
#include "platform/gui/gui_bridge.h"
#include "platform/message.h"
#include "platform/opener.h"
#include "widgets/overwrite_dialog.h"
#include "widgets/password_dialog.h"
#include "widgets/text_progress.h"

QPointer<QWidget> CExtractProgressWindow::s_pMainWindow;

void CExtractProgressWindow::SetMainWindow(QWidget* mainWindow) { s_pMainWindow = mainWindow; }

CExtractProgressWindow::CExtractProgressWindow(QWidget* parent)
    : CExtractProgressWindow(parent, [](IExtractHost* host) { return std::make_unique<CExtractProgressDialog>(host); }) {}

CExtractProgressWindow::CExtractProgressWindow(QWidget* parent, const EngineFactory& makeEngine)
    : KDialog(parent), m_engine(makeEngine(this)), m_panel(this) {
  setWindowTitle(QStringLiteral("풀기"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  connect(m_panel.m_pPause, &QPushButton::clicked, this, &CExtractProgressWindow::OnPauseResume);
  connect(m_panel.m_pStop, &QPushButton::clicked, this, &CExtractProgressWindow::OnStopButton);
  connect(m_panel.m_pClockTimer, &QTimer::timeout, this, &CExtractProgressWindow::OnClockTimer);

  // The worker reaches the window only through queued signals and blocking GUI-thread calls.
  connect(this, &CExtractProgressWindow::showRequested, this, [this] {
    m_bShown = true;
    show();
    raise();
  }, Qt::QueuedConnection);
  connect(this, &CExtractProgressWindow::statusChanged, this, [this](const QString& t) { m_panel.ShowStatus(t); }, Qt::QueuedConnection);
  connect(this, &CExtractProgressWindow::progressChanged, this, [this](int percent) { m_panel.ShowPercent(percent); }, Qt::QueuedConnection);
  connect(this, &CExtractProgressWindow::openRequested, this, [this](const QString& path, bool folder) {
    if (m_openPath) {
      m_openPath(path.toStdString());
      return;
    }
    // The folder is shown after every run unless switched off: a missing opener is told once a
    // session. The double-click open asked for this file: it is told every time.
    static bool toldFolder = false;
    kestrel::desktop::OpenOrTell(path.toStdString(), folder ? &toldFolder : nullptr);
  }, Qt::QueuedConnection);
  connect(this, &CExtractProgressWindow::runEndedSignal, this, [this] {
    QTimer::singleShot(50, this, &CExtractProgressWindow::OnCloseTimer);
  }, Qt::QueuedConnection);
}

CExtractProgressWindow::~CExtractProgressWindow() {
  FinishWorker();
}

// The worker may be waiting for the GUI thread (a question): keep serving it until it has ended,
// then join it. Nothing it uses is freed before.
void CExtractProgressWindow::FinishWorker() {
  if (!m_bStarted) return;
  if (!m_engine->IsWorkerDone()) m_engine->RequestStop();
  while (!m_engine->IsWorkerDone()) QApplication::processEvents(QEventLoop::AllEvents, 20);
  m_engine->JoinWorker();
  m_panel.m_pClockTimer->stop();
}

// Nothing shows the window before the worker asks for it: exec() neither.
void CExtractProgressWindow::setVisible(bool visible) {
  if (visible && !m_bShown) return;
  KDialog::setVisible(visible);
}

void CExtractProgressWindow::OnInitDialog() {
  QString first = m_engine->m_arrArchiveNames.empty() ? QString() : QString::fromStdString(m_engine->m_arrArchiveNames[0]);
  setWindowTitle(QStringLiteral("압축풀기 - %1").arg(first));
  m_engine->m_clock.Reset();
  m_engine->m_nTotalBytes = 0;
  m_engine->m_nDoneBytes = 0;
  m_engine->m_bPaused = 0;
  m_engine->m_bRunning = 1;
  UpdateClockTexts();
  QTimer::singleShot(50, this, &CExtractProgressWindow::OnStartTimer);
}

// Not QDialog::exec(): exec() shows the window at once, and a window that was never shown
// cannot end exec() by hiding. A local loop runs until the run has ended.
int CExtractProgressWindow::DoModal() {
  setWindowModality(Qt::ApplicationModal);
  OnInitDialog();
  return RunLocalLoop(*this, m_pLoop);
}

void CExtractProgressWindow::OnStartTimer() {
  if (m_bStopBeforeStart || m_engine->m_arrArchiveNames.empty()) {
    // Nothing to run: close the way the end of a run does.
    m_engine->m_bRunning = 0;
    QTimer::singleShot(50, this, &CExtractProgressWindow::OnCloseTimer);
    return;
  }
  m_panel.m_pClockTimer->start(m_nClockIntervalMs);
  m_bStarted = true;
  m_engine->StartWorker();
}

void CExtractProgressWindow::OnCloseTimer() {
  FinishWorker();
  EndLocalRun(m_pLoop);
  m_bShown = false;
}

void CExtractProgressWindow::OnPauseResume() {
  bool pause = !m_engine->m_bPaused;
  m_engine->SetPaused(pause);
  m_panel.ShowPaused(pause);
}

// The stop button and the close box only ask: the window closes when the worker has ended.
void CExtractProgressWindow::OnStopButton() {
  if (!m_bStarted) m_bStopBeforeStart = true;
  m_engine->RequestStop();
}

void CExtractProgressWindow::OnClockTimer() {
  m_engine->TickClock();
  UpdateClockTexts();
}

void CExtractProgressWindow::UpdateClockTexts() {
  m_panel.ShowClock(m_engine->m_clock.ElapsedText(), m_engine->m_clock.EstimateText());
}


void CExtractProgressWindow::changeEvent(QEvent* event) {
  KDialog::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || !m_bShown) return;
  if (m_engine->m_bMainWindowMode && s_pMainWindow) {
    if (isMinimized())
      s_pMainWindow->showMinimized();
    else
      s_pMainWindow->showNormal();
  }
  // Only a run that shows its folder at the end has the small window, and only some types.
  const kestrel::formats::FormatRow* row = kestrel::formats::FormatFor(m_engine->m_nArchiveType);
  m_panel.Minimised(isMinimized(), m_engine->m_bOpenFolder && row && row->miniProgress, true);
}

// --- IExtractHost: the worker thread ---

void CExtractProgressWindow::ShowDialog() { emit showRequested(); }
void CExtractProgressWindow::SetStatus(const std::string& fileName) { emit statusChanged(QString::fromStdString(fileName)); }
void CExtractProgressWindow::SetProgress(int percent) { emit progressChanged(percent); }
void CExtractProgressWindow::OpenFolder(const std::string& folder) { emit openRequested(QString::fromStdString(folder), true); }
void CExtractProgressWindow::OpenFile(const std::string& file) { emit openRequested(QString::fromStdString(file), false); }
void CExtractProgressWindow::RunEnded() { emit runEndedSignal(); }

OverwriteAnswer CExtractProgressWindow::AskOverwrite(const OverwriteQuestion& q) {
  OverwriteAnswer answer;
  kestrel::gui::RunOnGuiThread([&] {
    answer = COverwriteConfirmDialog::Ask(isVisible() ? this : nullptr, q);
  });
  return answer;
}

std::string CExtractProgressWindow::AskPassword(const std::string& entryName) {
  std::string password;
  kestrel::gui::RunOnGuiThread([&] {
    CArchivePasswordDialog dlg(isVisible() ? this : nullptr);
    dlg.m_strFileName = entryName;
    dlg.DoModal();
    password = dlg.m_strPassword;
  });
  return password;
}

int CExtractProgressWindow::ShowMessage(const std::string& text, const std::string& caption, unsigned flags) {
  return kestrel::ShowMessage(text, caption, flags);
}
