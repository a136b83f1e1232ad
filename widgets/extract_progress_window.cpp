#include "widgets/extract_progress_window.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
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
    : KDialog(parent), m_engine(makeEngine(this)) {
  setWindowTitle(QStringLiteral("풀기"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  auto* v = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("경과 시간 :"), this), 0, 0);
  m_pElapsed = new QLabel(this);
  grid->addWidget(m_pElapsed, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("예상 시간 :"), this), 1, 0);
  m_pEstimate = new QLabel(this);
  grid->addWidget(m_pEstimate, 1, 1);
  grid->setColumnStretch(1, 1);
  v->addLayout(grid);
  m_pStatus = new QLabel(this);
  m_pStatus->setMinimumWidth(300);
  m_pStatus->setMaximumWidth(420);
  v->addWidget(m_pStatus);
  m_pProgress = new QProgressBar(this);
  m_pProgress->setRange(0, 100);
  m_pProgress->setValue(0);
  m_pProgress->setTextVisible(false);
  v->addWidget(m_pProgress);
  auto* h = new QHBoxLayout;
  m_pPause = new QPushButton(QStringLiteral("중 지"), this);
  m_pStop = new QPushButton(QStringLiteral("취 소"), this);
  for (QPushButton* b : {m_pPause, m_pStop}) {
    b->setAutoDefault(false);
    b->setMinimumWidth(110);
    h->addWidget(b);
  }
  v->addLayout(h);
  connect(m_pPause, &QPushButton::clicked, this, &CExtractProgressWindow::OnPauseResume);
  connect(m_pStop, &QPushButton::clicked, this, &CExtractProgressWindow::OnStopButton);

  m_pClockTimer = new QTimer(this);
  connect(m_pClockTimer, &QTimer::timeout, this, &CExtractProgressWindow::OnClockTimer);

  // The worker reaches the window only through queued signals and blocking GUI-thread calls.
  connect(this, &CExtractProgressWindow::showRequested, this, [this] {
    m_bShown = true;
    show();
    raise();
  }, Qt::QueuedConnection);
  connect(this, &CExtractProgressWindow::statusChanged, this, [this](const QString& t) {
    m_pStatus->setText(m_pStatus->fontMetrics().elidedText(t, Qt::ElideMiddle, m_pStatus->maximumWidth()));
    m_pStatus->setToolTip(t);
  }, Qt::QueuedConnection);
  connect(this, &CExtractProgressWindow::progressChanged, this, [this](int percent) {
    m_pProgress->setValue(percent);
    if (m_pMiniProgress) m_pMiniProgress->SetPercent(percent);
  }, Qt::QueuedConnection);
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
  delete m_pMiniProgress;
  m_pMiniProgress = nullptr;
}

// The worker may be waiting for the GUI thread (a question): keep serving it until it has ended,
// then join it. Nothing it uses is freed before.
void CExtractProgressWindow::FinishWorker() {
  if (!m_bStarted) return;
  if (!m_engine->IsWorkerDone()) m_engine->RequestStop();
  while (!m_engine->IsWorkerDone()) QApplication::processEvents(QEventLoop::AllEvents, 20);
  m_engine->JoinWorker();
  m_pClockTimer->stop();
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
  QEventLoop loop;
  m_pLoop = &loop;
  loop.exec(QEventLoop::DialogExec);
  m_pLoop = nullptr;
  return result();
}

void CExtractProgressWindow::OnStartTimer() {
  if (m_bStopBeforeStart || m_engine->m_arrArchiveNames.empty()) {
    // Nothing to run: close the way the end of a run does.
    m_engine->m_bRunning = 0;
    QTimer::singleShot(50, this, &CExtractProgressWindow::OnCloseTimer);
    return;
  }
  m_pClockTimer->start(m_nClockIntervalMs);
  m_bStarted = true;
  m_engine->StartWorker();
}

void CExtractProgressWindow::OnCloseTimer() {
  FinishWorker();
  if (isVisible())
    OnOK();
  else
    setResult(QDialog::Accepted);
  m_bShown = false;
  if (m_pLoop) m_pLoop->exit();
}

void CExtractProgressWindow::OnPauseResume() {
  bool pause = !m_engine->m_bPaused;
  m_engine->SetPaused(pause);
  m_pPause->setText(pause ? QStringLiteral("시 작") : QStringLiteral("중 지"));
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
  m_pElapsed->setText(QString::fromStdString(m_engine->m_clock.ElapsedText()));
  m_pEstimate->setText(QString::fromStdString(m_engine->m_clock.EstimateText()));
}

QString CExtractProgressWindow::ElapsedText() const { return m_pElapsed->text(); }
QString CExtractProgressWindow::EstimateText() const { return m_pEstimate->text(); }
QString CExtractProgressWindow::StatusText() const { return m_pStatus->toolTip(); }
int CExtractProgressWindow::BarValue() const { return m_pProgress->value(); }

void CExtractProgressWindow::changeEvent(QEvent* event) {
  KDialog::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || !m_bShown) return;
  if (isMinimized()) {
    if (m_engine->m_bMainWindowMode && s_pMainWindow) s_pMainWindow->showMinimized();
    if (m_engine->m_bOpenFolder) {
      const kestrel::formats::FormatRow* row = kestrel::formats::FormatFor(m_engine->m_nArchiveType);
      if (!m_pMiniProgress && row && row->miniProgress)
        m_pMiniProgress = new CTaskbarProgress(this);
      if (m_pMiniProgress) {
        m_pMiniProgress->SetExtractMode(true);
        m_pMiniProgress->SetPercent(m_pProgress->value());
        m_pMiniProgress->Show(true);
      }
    }
  } else {
    if (m_engine->m_bMainWindowMode && s_pMainWindow) s_pMainWindow->showNormal();
    if (m_engine->m_bOpenFolder && m_pMiniProgress) m_pMiniProgress->Show(false);
  }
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
    COverwriteConfirmDialog dlg(isVisible() ? this : nullptr);
    dlg.m_strFilePath = q.targetPath;
    dlg.m_nNewSize = q.entrySize;
    dlg.m_strNewDate = q.dateText;
    dlg.m_bApplyToAllDefault = q.applyToAllIn ? 1 : 0;
    dlg.DoModal();
    answer.overwrite = dlg.m_bOverwrite != 0;
    answer.applyToAll = dlg.m_bApplyToAll != 0;
    answer.cancelled = dlg.m_bCancel != 0;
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
