#include "widgets/compress_progress_window.h"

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

#include "platform/message.h"
#include "widgets/text_progress.h"

QPointer<QWidget> CCompressProgressWindow::s_pMainWindow;

void CCompressProgressWindow::SetMainWindow(QWidget* mainWindow) { s_pMainWindow = mainWindow; }

CCompressProgressWindow::CCompressProgressWindow(QWidget* parent)
    : KDialog(parent), m_engine(std::make_unique<CCompressProgressDialog>(this)) {
  setWindowTitle(QStringLiteral("압축"));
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
  connect(m_pPause, &QPushButton::clicked, this, &CCompressProgressWindow::OnPauseResume);
  connect(m_pStop, &QPushButton::clicked, this, &CCompressProgressWindow::OnStopButton);

  m_pClockTimer = new QTimer(this);
  connect(m_pClockTimer, &QTimer::timeout, this, &CCompressProgressWindow::OnClockTimer);

  // The worker reaches the window only through queued signals.
  connect(
      this, &CCompressProgressWindow::statusChanged, this,
      [this](const QString& t) {
        m_pStatus->setText(m_pStatus->fontMetrics().elidedText(t, Qt::ElideMiddle, m_pStatus->maximumWidth()));
        m_pStatus->setToolTip(t);
      },
      Qt::QueuedConnection);
  connect(
      this, &CCompressProgressWindow::progressChanged, this,
      [this](int percent) {
        m_pProgress->setValue(percent);
        if (m_pMiniProgress) m_pMiniProgress->SetPercent(percent);
      },
      Qt::QueuedConnection);
  connect(
      this, &CCompressProgressWindow::runEndedSignal, this,
      [this] { QTimer::singleShot(50, this, &CCompressProgressWindow::OnCloseTimer); }, Qt::QueuedConnection);
}

CCompressProgressWindow::~CCompressProgressWindow() {
  FinishWorker();
  delete m_pMiniProgress;
  m_pMiniProgress = nullptr;
}

// A message the worker shows waits for the GUI thread: keep serving it until the worker has
// ended, then join it. Nothing it uses is freed before.
void CCompressProgressWindow::FinishWorker() {
  if (!m_bStarted) return;
  if (!m_engine->IsWorkerDone()) m_engine->RequestStop();
  while (!m_engine->IsWorkerDone()) QApplication::processEvents(QEventLoop::AllEvents, 20);
  m_engine->JoinWorker();
  m_pClockTimer->stop();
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
  QEventLoop loop;
  m_pLoop = &loop;
  loop.exec(QEventLoop::DialogExec);
  m_pLoop = nullptr;
  return result();
}

void CCompressProgressWindow::OnStartTimer() {
  if (m_bStopBeforeStart) {
    QTimer::singleShot(50, this, &CCompressProgressWindow::OnCloseTimer);
    return;
  }
  m_pClockTimer->start(m_nClockIntervalMs);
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
  m_pPause->setText(pause ? QStringLiteral("시 작") : QStringLiteral("중 지"));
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

void CCompressProgressWindow::UpdateClockTexts() {
  m_pElapsed->setText(QString::fromStdString(m_engine->m_clock.ElapsedText()));
  m_pEstimate->setText(QString::fromStdString(m_engine->m_clock.EstimateText()));
}

QString CCompressProgressWindow::ElapsedText() const { return m_pElapsed->text(); }
QString CCompressProgressWindow::EstimateText() const { return m_pEstimate->text(); }
QString CCompressProgressWindow::StatusText() const { return m_pStatus->toolTip(); }
int CCompressProgressWindow::BarValue() const { return m_pProgress->value(); }

// Minimised, the run shows its percent where the taskbar would (every type but the cabinet,
// whose bar counts files); main-window mode takes the main window along.
void CCompressProgressWindow::changeEvent(QEvent* event) {
  KDialog::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  if (isMinimized()) {
    if (m_engine->m_bMainWindowMode && s_pMainWindow) s_pMainWindow->showMinimized();
    if (!m_pMiniProgress && m_engine->m_nArchiveType != kTypeCab) m_pMiniProgress = new CTaskbarProgress(this);
    if (m_pMiniProgress) {
      m_pMiniProgress->SetExtractMode(false);
      m_pMiniProgress->SetPercent(m_pProgress->value());
      m_pMiniProgress->Show(true);
    }
  } else {
    if (m_engine->m_bMainWindowMode && s_pMainWindow) s_pMainWindow->showNormal();
    if (m_pMiniProgress) m_pMiniProgress->Show(false);
  }
}

// --- ICompressHost: the worker thread ---

void CCompressProgressWindow::SetStatus(const std::string& fileName) {
  emit statusChanged(QString::fromStdString(fileName));
}
void CCompressProgressWindow::SetProgress(int percent) { emit progressChanged(percent); }
void CCompressProgressWindow::RunEnded() { emit runEndedSignal(); }

int CCompressProgressWindow::ShowMessage(const std::string& text, const std::string& caption, unsigned flags) {
  return kestrel::ShowMessage(text, caption, flags);
}
