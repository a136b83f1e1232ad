/*
 * Runs one extraction on a worker thread while the window stays on the GUI thread. OnExtract fixes
 * the target folder, sets the shared state and starts the thread; the run then calls back into the
 * dialog as its host. Questions and messages go through RunOnGuiThread and the run gets the
 * answers back, while progress is posted without waiting. The end of the run is posted too:
 * OnWorkerEnded joins the thread and closes the window through OnOK, the same way out as Cancel.
 */
#include "sfx/sfx_main_dialog.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "platform/gui/gui_bridge.h"
#include "platform/message.h"
#include "sfx/sfx_overwrite_dialog.h"
#include "widgets/password_dialog.h"

using namespace kestrel::sfx;

CSfxMainDialog::CSfxMainDialog(const std::string& ownPath, QWidget* parent)
    : KDialog(parent), m_strOwnPath(ownPath), m_extractor(*this, m_state) {
  setWindowTitle(QStringLiteral("Kestrel SFX"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  m_pFolder = new QLineEdit(QString::fromStdString(DefaultTargetFolder(ownPath)), this);
  m_pProgress = new QProgressBar(this);
  m_pProgress->setTextVisible(false);
  // With value 0 this shows an empty bar; Qt draws a range of 0 to 0 as a busy indicator.
  m_pProgress->setRange(0, 1);
  m_pProgress->setValue(0);
  m_pBrowse = new QPushButton(QStringLiteral("Browse"), this);
  m_pExtract = new QPushButton(QStringLiteral("Extract"), this);
  m_pCancel = new QPushButton(QStringLiteral("Cancel"), this);
  // Qt would otherwise let Enter press one of these buttons.
  for (QPushButton* b : {m_pBrowse, m_pExtract, m_pCancel}) b->setAutoDefault(false);
  auto* bar = new QHBoxLayout;
  bar->addWidget(m_pProgress, 1);
  bar->addWidget(m_pBrowse);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_pExtract);
  buttons->addWidget(m_pCancel);
  buttons->addStretch();
  auto* top = new QVBoxLayout(this);
  top->addWidget(m_pFolder);
  top->addLayout(bar);
  top->addLayout(buttons);
  setMinimumWidth(320);
  connect(m_pExtract, &QPushButton::clicked, this, &CSfxMainDialog::OnExtract);
  connect(m_pBrowse, &QPushButton::clicked, this, &CSfxMainDialog::OnBrowse);
  connect(m_pCancel, &QPushButton::clicked, this, &CSfxMainDialog::OnOK);
}

// Destroying a std::thread that is still joinable calls std::terminate, so the thread is either
// joined or detached here. It is joined only once done is set, so closing does not wait for a run
// that is still working.
CSfxMainDialog::~CSfxMainDialog() {
  m_state.running = 0;
  if (m_worker.joinable()) {
    if (WorkerFinished())
      m_worker.join();
    else
      m_worker.detach();  // the program ends right after; see main()
  }
}

void CSfxMainDialog::OnExtract() {
  // A started thread stays joinable until it is joined; after that the disabled button blocks a
  // second run, since this class does not enable it again.
  if (m_worker.joinable() || !m_pExtract->isEnabled()) return;
  QString folder = m_pFolder->text().trimmed();
  if (folder.isEmpty()) {
    ShowMessage("Choose the folder to extract into.", kExtractErrorCaption, kestrel::MB_ICONWARNING);
    return;
  }
  // A relative folder is taken relative to the home folder.
  if (QDir::isRelativePath(folder)) folder = QDir::home().filePath(folder);
  m_pExtract->setEnabled(false);
  // The run reads both paths without a lock, so they are set before the thread starts; later edits
  // of the folder field do not reach it.
  m_extractor.m_strOwnPath = m_strOwnPath;
  m_extractor.m_strTargetFolder = QDir::cleanPath(folder).toStdString();
  // Both flags are set before the thread exists. With done still 1, OnOK would take the run for
  // finished and block in join while the run may be waiting for this thread to answer a question.
  m_state.running = 1;
  m_state.done = 0;
  m_worker = std::thread([this] {
    m_bSucceeded = m_extractor.Run();
    // Queued so that the join happens on the GUI thread, as a thread cannot join itself. Progress
    // posted earlier is handled first, so it cannot move the bar back once OnWorkerEnded has
    // filled it.
    QMetaObject::invokeMethod(this, [this] { OnWorkerEnded(); }, Qt::QueuedConnection);
  });
}

void CSfxMainDialog::OnWorkerEnded() {
  // OnOK may have joined the thread already.
  if (m_worker.joinable()) m_worker.join();
  // The bar is filled after a failed run as well. The maximum is still 1 if no progress was
  // posted, otherwise 1000.
  m_pProgress->setValue(m_pProgress->maximum());
  QTimer::singleShot(50, this, [this] { OnOK(); });
}

void CSfxMainDialog::OnBrowse() {
  QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("Current folder is:"), m_pFolder->text());
  if (!dir.isEmpty()) m_pFolder->setText(dir);
}

void CSfxMainDialog::AddSystemMenuItems(QMenu& menu) {
  menu.addAction(QStringLiteral("&About kestsfx..."), this, &CSfxMainDialog::OnAbout);
}

void CSfxMainDialog::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  AddSystemMenuItems(menu);
  menu.exec(event->globalPos());
}

// Modal on the window's thread; the extraction thread goes on meanwhile.
void CSfxMainDialog::OnAbout() {
  CSfxAboutDialog about(this);
  about.exec();
}

CSfxAboutDialog::CSfxAboutDialog(QWidget* parent) : KDialog(parent) {
  setWindowTitle(QStringLiteral("About kestsfx"));
  auto* icon = new QLabel;
  icon->setPixmap(style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(32, 32));
  auto* text = new QVBoxLayout;
  text->addWidget(new QLabel(QStringLiteral("kestsfx Version 1.0")));
  text->addWidget(new QLabel(QStringLiteral("Copyright (C) The Kestrel developers")));
  auto* ok = new QPushButton(QStringLiteral("OK"));
  ok->setObjectName(QStringLiteral("ok"));
  connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
  auto* row = new QHBoxLayout(this);
  row->addWidget(icon, 0, Qt::AlignTop);
  row->addLayout(text);
  row->addWidget(ok, 0, Qt::AlignTop);
}

void CSfxMainDialog::OnOK() {
  m_state.running = 0;
  // The run stops within one buffer of the entry it writes; its questions still need this thread.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  // Handling events here may also deliver OnWorkerEnded, which joins the thread, so joinable is
  // tested on each pass.
  while (m_worker.joinable() && !WorkerFinished() && std::chrono::steady_clock::now() < until)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // The thread stores m_bSucceeded after done is set; joining makes sure the result is there
  // before the program picks its exit status.
  if (m_worker.joinable() && WorkerFinished()) m_worker.join();
  KDialog::OnOK();
}

OverwriteAnswer CSfxMainDialog::AskOverwrite(const OverwriteQuestion& question) {
  OverwriteAnswer answer;
  // The lambda fills a local by reference, so this relies on RunOnGuiThread returning only after
  // the lambda has run.
  kestrel::gui::RunOnGuiThread([&] {
    if (m_overwriteScript) {
      answer = m_overwriteScript(question.targetPath);
      return;
    }
    CSfxOverwriteDialog dlg(question.targetPath, question.entrySize, question.dateText, question.applyToAllIn, this);
    dlg.exec();
    answer.overwrite = dlg.m_bOverwrite;
    answer.applyToAll = dlg.m_bApplyToAll;
    answer.cancelled = dlg.m_bCancel;
  });
  return answer;
}

std::string CSfxMainDialog::AskPassword(const std::string& fileName) {
  std::string password;
  kestrel::gui::RunOnGuiThread([&] {
    if (m_passwordScript) {
      password = m_passwordScript(fileName);
      return;
    }
    CArchivePasswordDialog dlg(this, CArchivePasswordDialog::Wording::Sfx);
    dlg.m_strFileName = fileName;
    dlg.DoModal();
    password = dlg.m_strPassword;
  });
  return password;
}

int CSfxMainDialog::ShowMessage(const std::string& text, const std::string& caption, unsigned /*flags*/) {
  kestrel::gui::RunOnGuiThread([&] {
    if (m_messageScript) return m_messageScript(text, caption);
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok, this);
    box.exec();
  });
  return kestrel::IDOK;
}

void CSfxMainDialog::SetTotalBytes(uint64_t total) {
  m_nTotalBytes = total;
  m_nDoneBytes = 0;
  ShowProgress(0);
}

void CSfxMainDialog::AddDoneBytes(uint64_t bytes) {
  const uint64_t total = m_nTotalBytes;
  // With no total the bar stays where it is, and the division below is never reached with zero.
  if (total == 0) return;
  // Bytes beyond the announced total count as the total, so the bar stops at 1000. For example,
  // 1500 of 6000 bytes give 250; the product is taken as double because a large count times 1000
  // could overflow 64 bits.
  const uint64_t done = std::min(m_nDoneBytes += bytes, total);
  ShowProgress(int(double(done) * 1000 / double(total)));
}

void CSfxMainDialog::ShowProgress(int permille) {
  // Posted only when the bar moves: the run reports every buffer it writes.
  if (permille == m_nPermille.exchange(permille)) return;
  SetProgress(permille, 1000);
}

void CSfxMainDialog::SetProgress(int64_t position, int64_t count) {
  // Scaled so that any count fits the bar's int range.
  int max = count > 1000000 ? 1000000 : int(count);
  // For example, position 3000000 of 4000000 becomes 750000 of 1000000; smaller counts are used as
  // they are.
  int value = count > 1000000 ? int(position * 1000000 / count) : int(position);
  QMetaObject::invokeMethod(
      this, [this, max, value] {
        m_pProgress->setRange(0, max > 0 ? max : 1);
        m_pProgress->setValue(value);
      },
      Qt::QueuedConnection);
}
