/*
 * Shows the kest7z window and ties it to a job that works on its own thread. DoModal reads the job
 * and opens the window, a short timer starts the worker, and the worker's RunEnded leads to
 * OnCloseTimer, which joins it, writes the result and closes. Status and progress travel from the
 * worker as queued signals, while questions and messages are run on the window's thread and their
 * answers handed back.
 */
#include "sevenzip/tool/sevenzip_main_dialog.h"

#include <unistd.h>

#include <QContextMenuEvent>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>

#include "platform/gui/gui_bridge.h"
#include "platform/message.h"
#include "platform/process.h"
#include "platform/program_args.h"
#include "widgets/overwrite_dialog.h"
#include "widgets/password_dialog.h"
#include "widgets/text_progress.h"

using namespace kestrel;

namespace {
constexpr const char* kPauseCaption = "중 지";
constexpr const char* kResumeCaption = "시 작";

QString Q(const std::string& s) { return QString::fromStdString(s); }

int BoxMessage(QWidget* owner, const std::string& text, const std::string& caption, unsigned flags) {
  QMessageBox box(owner);
  box.setWindowTitle(Q(caption));
  box.setText(Q(text));
  // The icon kind sits in bits 4 to 7 of the flags; a value not listed here shows the information
  // icon.
  unsigned icon = flags & 0xF0;
  box.setIcon(icon == MB_ICONERROR ? QMessageBox::Critical
              : icon == MB_ICONWARNING ? QMessageBox::Warning
              : icon == MB_ICONQUESTION ? QMessageBox::Question
              : QMessageBox::Information);
  box.exec();
  return 1;  // IDOK
}
}  // namespace

// Starts the first executable xdg-open found along PATH, or in /usr/bin and /bin when PATH is
// unset. False when none is found or the start fails.
bool OpenFolderInFileManager(const std::string& folder) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/xdg-open";
    // The folder is one argument of a program started without a shell, absolute so that
    // xdg-open (which knows no "--") never reads it as an option.
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return proc::StartDetached({candidate, AbsolutePath(folder)});
    start = end + 1;
  }
  return false;
}

CSevenZipMainDialog::CSevenZipMainDialog(QWidget* parent) : KDialog(parent) {
  setWindowTitle(QStringLiteral("풀기"));
  // A small window of its own on the taskbar, kept above the others while it works.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("경과 시간 :")), 0, 0);
  grid->addWidget(m_pElapsed = new QLabel, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("예상 시간 :")), 1, 0);
  grid->addWidget(m_pEstimate = new QLabel, 1, 1);
  m_pStatus = new QLabel;
  m_pProgress = new QProgressBar;
  m_pProgress->setRange(0, 100);
  m_pProgress->setValue(0);
  m_pProgress->setTextVisible(false);
  m_pPause = new QPushButton(QString::fromUtf8(kPauseCaption));
  m_pCancel = new QPushButton(QStringLiteral("취 소"));
  // QDialog makes its buttons auto-default, which would let the Enter key press pause or cancel.
  for (QPushButton* b : {m_pPause, m_pCancel}) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_pPause);
  buttons->addWidget(m_pCancel);
  // Setting this layout on the dialog makes it the parent of the widgets inside, so those created
  // without one are freed with the window.
  auto* box = new QVBoxLayout(this);
  box->addLayout(grid);
  box->addWidget(m_pStatus);
  box->addWidget(m_pProgress);
  box->addLayout(buttons);
  m_pElapsed->setText(QStringLiteral("0 : 0 : 0"));
  m_pEstimate->setText(QStringLiteral("0 : 0 : 0"));
  setMinimumWidth(300);

  connect(m_pPause, &QPushButton::clicked, this, [this] { OnPauseResume(); });
  connect(m_pCancel, &QPushButton::clicked, this, [this] { OnCancel(); });
  // Only created here; the clock starts together with the worker in OnStartTimer.
  m_pClockTimer = new QTimer(this);
  m_pClockTimer->setInterval(1000);
  connect(m_pClockTimer, &QTimer::timeout, this, [this] { OnClockTimer(); });
  // Worker -> window, queued: the worker never waits on the window for these.
  connect(this, &CSevenZipMainDialog::statusChanged, this, [this](const QString& t) { m_pStatus->setText(t); },
          Qt::QueuedConnection);
  connect(
      this, &CSevenZipMainDialog::progressChanged, this,
      [this](int p) {
        m_pProgress->setValue(p);
        // The small progress display does not exist until the window is first minimised.
        if (m_pMiniProgress) m_pMiniProgress->SetPercent(p);
      },
      Qt::QueuedConnection);
  // Queued so that OnCloseTimer runs on the window's thread: it joins the worker, and a thread
  // cannot join itself.
  connect(this, &CSevenZipMainDialog::runEndedSignal, this, [this] { OnCloseTimer(); }, Qt::QueuedConnection);

  // What the user gets to see is reached through these four function members, so the callbacks
  // below need not know which dialog or program answers.
  m_openFolder = [](const std::string& folder) { OpenFolderInFileManager(folder); };
  m_showMessage = [this](const std::string& text, const std::string& caption, unsigned flags) {
    return BoxMessage(this, text, caption, flags);
  };
  m_askPassword = [this](const std::string& entry) {
    CArchivePasswordDialog dlg(this, CArchivePasswordDialog::Wording::Kest7z);
    dlg.m_strFileName = entry;
    dlg.DoModal();
    return dlg.m_strPassword;
  };
  m_askOverwrite = [this](const OverwriteQuestion& q) { return COverwriteConfirmDialog::Ask(this, q); };
}

CSevenZipMainDialog::~CSevenZipMainDialog() {
  // The worker calls back into this window, so it has to be gone before the window's members and
  // base are taken down.
  m_job.Cancel();
  m_job.JoinWorker();
}

int CSevenZipMainDialog::DoModal() {
  // The writer's messages too come through this window's message function.
  kestrel::SetMessageHandler([this](const std::string& text, const std::string& caption, unsigned flags) {
    return ShowMessage(text, caption, flags);
  });
  // The message handler is in place by now, as reading a damaged job file already reports to the
  // user.
  if (!m_job.ReadJobFile()) {
    // Nothing to run: close at once; the result says nothing was cancelled.
    m_job.Finish();
    return 1;
  }
  setWindowTitle(Q(m_job.Title()));
  // The timer fires only once exec runs the event loop, so the worker starts with the window
  // already able to answer its signals and questions.
  QTimer::singleShot(m_nStartDelayMs, this, [this] { OnStartTimer(); });
  exec();
  return 1;
}

void CSevenZipMainDialog::OnStartTimer() {
  // Also true after a cancel that came before the start, in which case no worker may be launched.
  if (m_bWorkerStarted) return;
  m_bWorkerStarted = true;
  m_pClockTimer->start();
  m_job.StartWorker();
}

void CSevenZipMainDialog::OnClockTimer() {
  m_job.TickClock();
  m_pElapsed->setText(Q(m_job.ElapsedText()));
  m_pEstimate->setText(Q(m_job.EstimateText()));
}

// The new state comes from the job and not from the button's text. The button names what the next
// press does, so it shows the resume caption while paused.
void CSevenZipMainDialog::OnPauseResume() {
  bool pause = !m_job.IsPaused();
  m_job.SetPaused(pause);
  m_pPause->setText(QString::fromUtf8(pause ? kResumeCaption : kPauseCaption));
}

void CSevenZipMainDialog::OnCancel() {
  // Only a request: the window closes when the worker has ended.
  m_job.Cancel();
  // With no worker yet, nobody would send RunEnded, so the window closes from here. Setting the
  // flag first makes a start timer still pending do nothing.
  if (!m_bWorkerStarted) {
    m_bWorkerStarted = true;
    OnCloseTimer();
  }
}

void CSevenZipMainDialog::OnOK() {
  // Closing goes only through the worker's end.
  if (m_bEnded) KDialog::OnOK();
}

void CSevenZipMainDialog::OnCloseTimer() {
  // Closing happens once, even if a cancel and a RunEnded both lead here.
  if (m_bEnded) return;
  m_bEnded = true;
  m_pClockTimer->stop();
  // The join comes before Finish, which may delete the archive the worker was writing and must see
  // its final state.
  m_job.JoinWorker();
  m_job.Finish();
  KDialog::OnOK();
}

// Every change of window state passes here; minimising shows the small progress display and any
// other state hides it again.
void CSevenZipMainDialog::changeEvent(QEvent* event) {
  KDialog::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  if (isMinimized()) {
    // No taskbar slot here: the minimised window's title carries the percent instead.
    if (!m_pMiniProgress) {
      m_pMiniProgress = new CTaskbarProgress(this);
      m_pMiniProgress->hide();
    }
    m_pMiniProgress->SetExtractMode(m_job.m_bExtractMode);
    // Start from the bar's present value, or the display would be out of date until the next
    // progress signal.
    m_pMiniProgress->SetPercent(m_pProgress->value());
    m_pMiniProgress->Show(true);
  } else if (m_pMiniProgress) {
    m_pMiniProgress->Show(false);
  }
}

void CSevenZipMainDialog::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(QStringLiteral("kest7z 정보(&A)..."), this, [this] { ShowAbout(); });
  menu.exec(event->globalPos());
}

void CSevenZipMainDialog::ShowAbout() {
  CSevenZipAboutDialog about(this);
  about.exec();
}

CSevenZipAboutDialog::CSevenZipAboutDialog(QWidget* parent) : KDialog(parent) {
  setWindowTitle(QStringLiteral("케스트렐 정보"));
  auto* icon = new QLabel;
  icon->setPixmap(style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(32, 32));
  auto* text = new QVBoxLayout;
  text->addWidget(new QLabel(QStringLiteral("케스트렐 버전 3.5")));
  text->addWidget(new QLabel(QStringLiteral("Kestrel 개발팀")));
  auto* ok = new QPushButton(QStringLiteral("확인"));
  // The object name lets the button be found with findChild, independent of its translated text.
  ok->setObjectName(QStringLiteral("ok"));
  connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
  auto* row = new QHBoxLayout;
  row->addWidget(icon);
  row->addLayout(text);
  row->addWidget(ok, 0, Qt::AlignTop);
  setLayout(row);
}

// These three read widgets directly and so belong on the window's thread.
QString CSevenZipMainDialog::ElapsedText() const { return m_pElapsed->text(); }
QString CSevenZipMainDialog::StatusText() const { return m_pStatus->text(); }
int CSevenZipMainDialog::BarValue() const { return m_pProgress->value(); }

// Called by the worker: the signal carries its own copy of the text, and the label changes later
// on the window's thread.
void CSevenZipMainDialog::SetStatus(const std::string& fileName) { emit statusChanged(Q(fileName)); }
void CSevenZipMainDialog::SetProgress(int percent) { emit progressChanged(percent); }

// The answer is written into a local by reference and returned straight after, so this relies on
// RunOnGuiThread coming back only when the user has answered. AskPassword and ShowMessage work the
// same way.
OverwriteAnswer CSevenZipMainDialog::AskOverwrite(const OverwriteQuestion& question) {
  OverwriteAnswer a;
  gui::RunOnGuiThread([&] { a = m_askOverwrite(question); });
  return a;
}

std::string CSevenZipMainDialog::AskPassword(const std::string& entryName) {
  std::string pw;
  gui::RunOnGuiThread([&] { pw = m_askPassword(entryName); });
  return pw;
}

// Serves both the job's host calls and the process-wide handler set in DoModal, so messages from
// either arrive in the same box.
int CSevenZipMainDialog::ShowMessage(const std::string& text, const std::string& caption, unsigned flags) {
  int r = 0;
  gui::RunOnGuiThread([&] { r = m_showMessage(text, caption, flags); });
  return r;
}

// Runs on the caller's thread, unlike the questions: the default function shows no widget and only
// starts a program.
void CSevenZipMainDialog::OpenFolder(const std::string& folder) { m_openFolder(folder); }

// The worker's last call to the window; the queued signal brings OnCloseTimer.
void CSevenZipMainDialog::RunEnded() { emit runEndedSignal(); }
