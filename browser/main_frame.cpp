/*
 * Builds the main window and ties its commands, the folder tree, the list and the document
 * together. The arguments are parsed while the window is built, and a short timer then either
 * shows it, with or without an archive to open, or runs a shell action instead. Listing goes on in
 * another thread, which reaches the window through the IDocViews methods near the end; these pass
 * their work to the GUI thread. Commands that need the listing call WaitForListing first, and
 * whatever replaces or ends it calls LeaveListing. m_bArchiveOpen, m_bArchiveEditable and
 * m_bListingOk hold the state from which UpdateCommands enables the actions.
 */
#include "browser/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <sys/stat.h>

#include <cstring>

#include "browser/extract_options_dialog.h"
#include "browser/kestrel_doc.h"
#include "browser/kestrel_view.h"
#include "browser/left_view.h"
#include "browser/logo_button.h"
#include "browser/make_exe_dialog.h"
#include "browser/open_scratch.h"
#include "browser/progress_bar.h"
#include "browser/toolbar_art.h"
#include "common/folders.h"
#include "formats/format_table.h"
#include "platform/fs.h"
#include "platform/gui/gui_bridge.h"
#include "platform/gui/path_text.h"
#include "platform/gui/window_placement.h"
#include "platform/message.h"
#include "platform/opener.h"
#include "platform/program_args.h"
#include "platform/registry.h"
#include "widgets/extract_progress_window.h"
#include "widgets/password_dialog.h"

namespace {

// The profile's "MainFrame" section of the program.
constexpr const char* kPlacementKey = "Software\\Kestrel\\Kestrel\\MainFrame";
// The message pane starts with this text, and the progress bar is given the same one.
constexpr const char* kIdleText = "준비";

// The part after the last slash: /data/a.zip gives a.zip. A name without a slash comes back whole,
// and a path ending in a slash gives an empty name.
std::string FileNameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

CKestrelAboutDialog::CKestrelAboutDialog(QWidget* parent) : KDialog(parent) {
  setWindowTitle(QStringLiteral("Kestrel 정보"));
  auto* v = new QVBoxLayout(this);
  // As large as its contents and no larger: nothing is cut and no empty band is left.
  v->setSizeConstraint(QLayout::SetFixedSize);
  auto* logo = new QLabel(this);
  logo->setPixmap(CLogoButton::DrawPicture(0));
  v->addWidget(logo, 0, Qt::AlignHCenter);
  v->addSpacing(6);
  v->addWidget(new QLabel(QString::fromUtf8(CMainFrame::kTitle), this));
  v->addWidget(new QLabel(QStringLiteral("만든 곳: Kestrel 개발팀"), this));
  auto* ok = new QPushButton(QStringLiteral("확인"), this);
  // A push button in a dialog is auto-default unless told otherwise, and Enter would then press
  // it.
  ok->setAutoDefault(false);
  v->addSpacing(6);
  v->addWidget(ok, 0, Qt::AlignRight);
  connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
}

CMainFrame::CMainFrame(CKestrelDoc* doc, const QStringList& args) : m_pDoc(doc), m_args(args) {
  // Scratch folders of double-click opens whose run was killed go at the next start.
  COpenScratchFolder::RemoveStale();
  m_pPlatterTimer = new QTimer(this);
  // Single-shot, so each check has to start the next one itself; OnPlatterTimer does so while the
  // other program runs.
  m_pPlatterTimer->setSingleShot(true);
  connect(m_pPlatterTimer, &QTimer::timeout, this, &CMainFrame::OnPlatterTimer);
  // QCoreApplication::exit only tells the event loop to end and then returns, so code after a call
  // of m_endProcess still runs.
  m_endProcess = [](int code) { QCoreApplication::exit(code); };
  m_startKest7z = [] { return kestrel::handoff::StartKest7z(); };
  m_pKest7zTimer = new QTimer(this);
  m_pKest7zTimer->setSingleShot(true);
  connect(m_pKest7zTimer, &QTimer::timeout, this, &CMainFrame::OnKest7zTimer);
  // Comes last because it parses m_args and starts the timer that leads to OnStartTimer.
  OnCreate();
}

CMainFrame::~CMainFrame() {
  // The listing has to end while the panes still exist, since its thread calls into them. Only
  // then is the document told that it has no views.
  LeaveListing();
  if (m_pDoc) m_pDoc->SetViews(nullptr);
  delete m_pProgressBar;
}

void CMainFrame::OnCreate() {
  // The actions come first: the toolbar copies their prompts and enabled states and connects to
  // them.
  CreateActions();
  CreateToolBar();

  m_pMessagePane = new QLabel(QString::fromUtf8(kIdleText), this);
  statusBar()->addWidget(m_pMessagePane, 1);

  // The splitter: the folder tree left, the list right.
  m_pSplitter = new QSplitter(Qt::Horizontal, this);
  m_pLeftView = new CLeftView(m_pDoc, m_pSplitter);
  m_pListView = new CKestrelView(m_pDoc, m_pSplitter);
  // Only file rows open; folder rows and ".." navigate on their click.
  connect(m_pListView, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    // The row is looked up again in the model and its index checked, because a click on a folder
    // may have replaced the rows in the meantime.
    auto* model = qobject_cast<CArchiveListModel*>(m_pListView->model());
    if (model && index.row() >= 0 && size_t(index.row()) < model->Rows().size() &&
        model->Rows()[size_t(index.row())].kind == CArchiveListModel::kFile)
      OpenEntryInTemp();
  });
  m_pSplitter->addWidget(m_pLeftView);
  m_pSplitter->addWidget(m_pListView);
  m_pSplitter->setSizes({200, 600});
  // Width gained when the window grows goes to the list; the tree keeps its own.
  m_pSplitter->setStretchFactor(1, 1);
  setCentralWidget(m_pSplitter);
  // Only now may the document call back, because ShowTree and RefreshList use the two panes made
  // above.
  if (m_pDoc) m_pDoc->SetViews(this);
  // F6 goes between the two panes.
  auto* f6 = new QShortcut(QKeySequence(Qt::Key_F6), this);
  connect(f6, &QShortcut::activated, this, [this] {
    (m_pLeftView->hasFocus() ? static_cast<QWidget*>(m_pListView) : m_pLeftView)->setFocus();
  });

  setWindowTitle(QString::fromUtf8(kTitle));
  resize(800, 560);

  m_nShellMode = 0;
  m_arrCommandFiles.clear();
  m_nShellMode = ParseShellCommandLine(m_args);

  // Started from the event loop rather than called here, so the constructor has returned before
  // the window is shown or an archive opened.
  QTimer::singleShot(50, this, &CMainFrame::OnStartTimer);
  m_nLogoFrame = 0;
  auto* logoTimer = new QTimer(this);
  connect(logoTimer, &QTimer::timeout, this, &CMainFrame::OnLogoTimer);
  logoTimer->start(5000);
  UpdateCommands();
}

void CMainFrame::CreateActions() {
  struct Def { int id; const char* text; const char* prompt; };
  const Def defs[] = {
      {ID_FILE_NEW_ARCHIVE, "새 파일압축", "새 압축 파일"},
      {ID_FILE_OPEN_ARCHIVE, "압축파일 열기", "압축열기"},
      {ID_APP_EXIT, "종료", "프로그램을 끝냅니다"},
      {ID_EXTRACT, "압축풀기", "압축 풀기"},
      {ID_ADD_FILES, "추가하기", "압축파일에 추가"},
      {ID_TOOLS_PASSWORD, "패스워드", ""},
      {ID_TOOLS_MAKE_SFX, "자동풀림 파일 만들기", ""},
      {ID_APP_ABOUT, "Kestrel 정보", ""},
      {ID_HELP_CONTENTS, "도움말", ""},
      {ID_VIRTUAL_CD, "가상시디", "가상 시디롬"},
      {ID_BURN_CD, "시디굽기", "시디 굽기"},
  };
  // The window owns the actions and m_actions finds them by id. An id that is used with Action()
  // but has no row in the table above would give a null pointer.
  for (const Def& d : defs) {
    auto* a = new QAction(QString::fromUtf8(d.text), this);
    a->setStatusTip(QString::fromUtf8(d.prompt));
    m_actions[d.id] = a;
  }
  Action(ID_FILE_OPEN_ARCHIVE)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  connect(Action(ID_FILE_OPEN_ARCHIVE), &QAction::triggered, this, &CMainFrame::OnOpenArchive);
  // Exit goes through close(), so closeEvent still stops the listing and saves the placement.
  connect(Action(ID_APP_EXIT), &QAction::triggered, this, &QWidget::close);
  connect(Action(ID_EXTRACT), &QAction::triggered, this, &CMainFrame::OnExtract);
  connect(Action(ID_FILE_NEW_ARCHIVE), &QAction::triggered, this, &CMainFrame::OnNewArchive);
  connect(Action(ID_ADD_FILES), &QAction::triggered, this, &CMainFrame::OnAddFiles);
  connect(Action(ID_TOOLS_MAKE_SFX), &QAction::triggered, this, &CMainFrame::OnMakeSelfExtractor);
  connect(Action(ID_VIRTUAL_CD), &QAction::triggered, this, &CMainFrame::OnPlatter);
  connect(Action(ID_BURN_CD), &QAction::triggered, this, &CMainFrame::OnPlatter);
  connect(Action(ID_APP_ABOUT), &QAction::triggered, this, &CMainFrame::OnAppAbout);
  connect(Action(ID_HELP_CONTENTS), &QAction::triggered, this, &CMainFrame::OnHelpContents);

  QMenu* file = menuBar()->addMenu(QStringLiteral("파일"));
  file->addAction(Action(ID_FILE_NEW_ARCHIVE));
  file->addAction(Action(ID_FILE_OPEN_ARCHIVE));
  file->addSeparator();
  file->addAction(Action(ID_APP_EXIT));
  QMenu* run = menuBar()->addMenu(QStringLiteral("실행"));
  run->addAction(Action(ID_EXTRACT));
  run->addAction(Action(ID_ADD_FILES));
  QMenu* tools = menuBar()->addMenu(QStringLiteral("도구"));
  tools->addAction(Action(ID_TOOLS_PASSWORD));
  tools->addAction(Action(ID_TOOLS_MAKE_SFX));
  QMenu* help = menuBar()->addMenu(QStringLiteral("도움말"));
  help->addAction(Action(ID_APP_ABOUT));
  help->addAction(Action(ID_HELP_CONTENTS));
}

void CMainFrame::CreateToolBar() {
  m_pToolBar = new QToolBar(this);
  m_pToolBar->setObjectName("toolbar");
  m_pToolBar->setMovable(false);
  m_pToolBar->setFloatable(false);
  m_pToolBar->setIconSize(QSize(40, 35));
  m_pToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  m_pToolBar->setContextMenuPolicy(Qt::PreventContextMenu);
  // Command ids, texts and the images from DrawToolbarImage share one index, so a change of order
  // has to be made in all of them.
  const int order[6] = {ID_FILE_NEW_ARCHIVE, ID_FILE_OPEN_ARCHIVE, ID_ADD_FILES, ID_EXTRACT, ID_VIRTUAL_CD, ID_BURN_CD};
  const char* const texts[6] = {"새 압축", "압축열기", "추가하기", "압축풀기", "가상시디", "시디굽기"};
  for (int i = 0; i < 6; ++i) {
    // The toolbar has its own short texts; the menus keep theirs.
    auto* a = new QAction(QIcon(DrawToolbarImage(i)), QString::fromUtf8(texts[i]), this);
    QAction* cmd = Action(order[i]);
    a->setStatusTip(cmd->statusTip());
    // The state is copied once here, since enabledChanged reports only later changes; the
    // connection below then keeps the button in step with its command.
    a->setEnabled(cmd->isEnabled());
    connect(a, &QAction::triggered, cmd, &QAction::trigger);
    connect(cmd, &QAction::enabledChanged, a, &QAction::setEnabled);
    m_pToolBar->addAction(a);
    if (QWidget* w = m_pToolBar->widgetForAction(a)) {
      w->setFixedSize(70, 55);
      w->installEventFilter(this);  // no tooltips: the status bar shows the prompt
    }
  }
  addToolBar(Qt::TopToolBarArea, m_pToolBar);
  m_pLogo = new CLogoButton(m_pToolBar);
  connect(m_pLogo, &QAbstractButton::clicked, this, &CMainFrame::OnHomePage);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  // Returning true ends the event here. The filter is installed on the toolbar's command buttons
  // only, so the logo keeps its tooltip.
  if (event->type() == QEvent::ToolTip) return true;
  return QMainWindow::eventFilter(watched, event);
}

// Gives null for an id that CreateActions did not register; the callers here use the result
// without a test.
QAction* CMainFrame::Action(int id) const {
  auto it = m_actions.find(id);
  return it == m_actions.end() ? nullptr : it->second;
}

void CMainFrame::FlagsForType(int type, int* open, int* editable) {
  *open = 1;
  *editable = kestrel::IsEditableType(type) ? 1 : 0;
}

// Commands whose work lands with later changes stay disabled: nothing pretends to work.
void CMainFrame::UpdateCommands() {
  // Without a document the type counts as none, which disables extracting and adding. This has to
  // run again after each change of the open, editable or listing flags.
  int type = m_pDoc ? m_pDoc->m_nArchiveType : kTypeNone;
  // Cabinets and 7z archives are routed to their own runs by the extract-options dialog.
  Action(ID_EXTRACT)->setEnabled(m_bArchiveOpen && m_bListingOk && type != kTypeNone);
  // Adding needs what extracting needs and also a type that can be edited.
  Action(ID_ADD_FILES)->setEnabled(m_bArchiveOpen && m_bArchiveEditable && m_bListingOk && type != kTypeNone);
  Action(ID_FILE_NEW_ARCHIVE)->setEnabled(true);
  Action(ID_TOOLS_PASSWORD)->setEnabled(false);
  Action(ID_TOOLS_MAKE_SFX)->setEnabled(m_bArchiveOpen && m_bListingOk && m_pDoc && m_pDoc->OnUpdateMakeSelfExtractor());
  Action(ID_VIRTUAL_CD)->setEnabled(true);
  Action(ID_BURN_CD)->setEnabled(true);
}

// Returns 0 for no request, 1 for a single archive to open, left in m_strCurrentArchive, and 2 to
// 9 for a shell verb, with its files in m_arrCommandFiles. OnStartTimer acts on the number.
int CMainFrame::ParseShellCommandLine(const QStringList& given) {
  // The shell has expanded patterns already: a name is tested as it is, '*', '?' and '[' included.
  // Names go to the file system as the bytes they were given.
  auto fullPath = [](const QString& token) {
    const std::string bytes = kestrel::gui::QStringToPath(token);
    struct stat st;
    // A name that does not exist is passed on unchanged. lstat does not follow links, so a link
    // whose target is gone still counts as existing.
    if (::lstat(bytes.c_str(), &st) != 0) return bytes;
    return kestrel::gui::QStringToPath(QDir::cleanPath(kestrel::gui::PathToQString(kestrel::AbsolutePath(bytes))));
  };
  // After "--" every token is a name: a verb counts only before it.
  QStringList args = given;
  // The search starts at 1 to pass over the program's own name. Only the first "--" is removed; a
  // later one is a name like any other.
  qsizetype end = args.indexOf(QStringLiteral("--"), 1);
  if (end >= 0) args.removeAt(end);
  // With "--" directly after the program name, the first token is a file even if it reads like a
  // verb.
  bool verbAllowed = end != 1;
  int n = int(args.size());
  if (n < 2) return 0;
  // One token is an archive to open, also in "prog -- a.zip", where end is 1. In "prog verb --"
  // end is 2, so the token goes on to the verb test and gets its mode with no files.
  if (n == 2 && end != 2) {
    m_strCurrentArchive = fullPath(args[1]);
    return 1;
  }
  static const char* const kVerbs[] = {"Extarct|Select", "Extarct|Direct", "Send|Archive", "Compress|Select",
                                       "Comress|Direct", "Comress|Email", "Comress|All", "Send|All"};
  int mode = 0;
  for (int i = 0; verbAllowed && i < 8; ++i)
    if (args[1].contains(QString::fromUtf8(kVerbs[i]), Qt::CaseSensitive)) {
      // The mode is the place in kVerbs plus 2: "Send|Archive" stands at 2 and gives 4. Reordering
      // the table would change what the modes mean.
      mode = i + 2;
      break;
    }
  // Names start after the verb, or at 1 when "--" ruled a verb out.
  for (int i = verbAllowed ? 2 : 1; i < n; ++i) m_arrCommandFiles.push_back(fullPath(args[i]));
  return mode;
}

void CMainFrame::OnStartTimer() {
  // Modes 0 and 1 show the window. From 2 on the shell action runs and the window is not shown
  // here.
  if (m_nShellMode < 2) show();
  if (m_nShellMode > 1)
    RunShellAction();
  else if (m_nShellMode == 1)
    OpenCommandLineArchive();
}

void CMainFrame::OpenCommandLineArchive() { OpenArchiveFile(m_strCurrentArchive); }

// Handles events while it waits, because the listing thread may itself be waiting for the GUI
// thread to show rows or ask for a password; a plain wait would then never end. Other handlers can
// run in the meantime, so callers test the document's state again afterwards.
void CMainFrame::WaitForListing() {
  if (!m_pDoc) return;
  while (!m_pDoc->IsListingDone()) QApplication::processEvents(QEventLoop::AllEvents, 20);
  // Waits on the document itself once its listing counts as done.
  m_pDoc->WaitForListing();
}

// Asks a running listing to stop and returns when it has ended. The wait is needed because the
// reader notices the request only at its next progress report or member.
void CMainFrame::LeaveListing() {
  if (m_pDoc && !m_pDoc->IsListingDone()) m_pDoc->StopListing();
  WaitForListing();
}

void CMainFrame::OpenArchiveFile(const std::string& path) {
  if (!m_pDoc || path.empty()) return;
  // The archive asked for now wins over one still being listed: one listing at a time.
  LeaveListing();
  m_strCurrentArchive = path;
  // Cleared before the document starts, so extracting and adding stay disabled until
  // ListingFinished reports success for this archive.
  m_bListingOk = false;
  // The flags are taken from the type only when the document accepts the file.
  if (m_pDoc->OpenArchive(FileNameOf(path), path)) FlagsForType(m_pDoc->m_nArchiveType, &m_bArchiveOpen, &m_bArchiveEditable);
  UpdateCommands();
}

QStringList CMainFrame::OpenFilters() {
  QStringList filters;
  for (const std::string& f : kestrel::ArchiveOpenFilters()) filters << QString::fromStdString(f);
  return filters;
}

void CMainFrame::OnOpenArchive() {
  // ListWithReader writes the code page it settles on back into this field, so without the reset
  // the last archive's choice would be the starting point for the next.
  if (m_pDoc) m_pDoc->m_nCodePage = 949;
  QFileDialog dlg(this);
  dlg.setObjectName("openArchiveDialog");
  dlg.setFileMode(QFileDialog::ExistingFile);
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  // Our own dialog: the same on every desktop, and with filters that keep "*.Z" and "*.z" apart.
  dlg.setOption(QFileDialog::DontUseNativeDialog, true);
  dlg.setOption(QFileDialog::HideNameFilterDetails, false);
  dlg.setNameFilters(OpenFilters());
  dlg.selectNameFilter(OpenFilters().first());
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
  OpenArchiveFile(kestrel::gui::QStringToPath(dlg.selectedFiles().first()));
}

void CMainFrame::OnMakeSelfExtractor() {
  if (!m_bArchiveOpen || !m_pDoc) return;
  WaitForListing();
  // Asked again after the wait, as the listing may have failed or the archive changed while events
  // were handled.
  if (!m_pDoc->OnUpdateMakeSelfExtractor()) return;
  // The callback gets the suggested folder and name, lets the user edit them and writes them back.
  // It returns false on cancel and then leaves both unchanged.
  m_pDoc->OnMakeSelfExtractor([this](std::string& folder, std::string& name) {
    CMakeExeDialog dlg(this);
    dlg.m_strFolder = folder;
    dlg.m_strFileName = name;
    dlg.DoModal();
    if (dlg.m_bCancelled) return false;
    folder = dlg.m_strFolder;
    name = dlg.m_strFileName;
    return true;
  });
}

void CMainFrame::OnExtract() {
  if (!m_bArchiveOpen || !m_pDoc) return;
  WaitForListing();
  // A failed listing or an empty path leaves nothing to extract.
  if (!m_pDoc->LastListingOk() || m_pDoc->m_strArchivePath.empty()) return;
  CExtractOptionsDialog dlg(this);
  CExtractProgressWindow::SetMainWindow(this);
  const std::string& path = m_pDoc->m_strArchivePath;
  dlg.m_request.names = {m_pDoc->m_strArchiveName};
  dlg.m_request.paths = {path};
  // The default target is the archive's own folder. For /data/a.zip this keeps "/data/", and the
  // next line drops the slash. For /a.zip it gives "/", whose length of 1 keeps that slash in
  // place.
  dlg.m_request.targets = {path.substr(0, path.find_last_of('/') + 1)};
  if (dlg.m_request.targets[0].size() > 1) dlg.m_request.targets[0].pop_back();
  dlg.m_request.archiveType = m_pDoc->m_nArchiveType;
  dlg.m_request.mainWindowMode = true;
  // With rows selected only those are extracted; without a selection the request covers the whole
  // archive.
  if (m_pDoc->CollectSelection() && !m_pDoc->m_saSelection.empty()) {
    dlg.m_request.selectedNames = m_pDoc->m_saSelection;
    dlg.m_request.selectedOnly = true;
  }
  dlg.m_nCodePage = m_pDoc->m_nCodePage;
  dlg.DoModal();
  // Emptied after the run, so the names do not stay behind in the document.
  m_pDoc->m_saSelection.clear();
}

// Empty until the first entry has been opened, because the folder is made only then.
std::string CMainFrame::OpenScratchFolder() const { return m_pOpenScratch ? m_pOpenScratch->path() : std::string(); }

// Extracts one entry into the scratch folder with a silent run of the extract dialog. With several
// rows selected only the first is used.
void CMainFrame::OpenEntryInTemp() {
  if (!m_bArchiveOpen || !m_pDoc) return;
  WaitForListing();
  if (!m_pDoc->LastListingOk() || m_pDoc->m_strArchivePath.empty()) return;
  // The one row of a compressed single file selects no entry: its run writes the one file.
  const bool single = m_pDoc->ShowsSingleFile();
  // An empty selection ends here, except for a single compressed file, whose request is built
  // without entry names.
  if (!m_pDoc->CollectSelection() || (m_pDoc->m_saSelection.empty() && !single)) return;
  std::string first = single ? std::string() : m_pDoc->m_saSelection.front();
  m_pDoc->m_saSelection.clear();
  for (const ArchiveEntry& e : m_pDoc->m_entries)
    if (e.m_szName == first && (e.m_nAttributes & kAttrFolder)) return;  // folders navigate instead
  // Made at the first open and shared by later ones. The window owns it, so it lasts as long as
  // the window does.
  if (!m_pOpenScratch) m_pOpenScratch = std::make_unique<COpenScratchFolder>();
  if (!m_pOpenScratch->ok()) return;
  CExtractOptionsDialog dlg(nullptr);
  dlg.m_request.names = {m_pDoc->m_strArchiveName};
  dlg.m_request.paths = {m_pDoc->m_strArchivePath};
  dlg.m_request.targets = {m_pOpenScratch->path()};
  dlg.m_request.selectedOnly = !single;
  dlg.m_request.silent = true;
  if (!single) dlg.m_request.selectedNames = {first};
  dlg.m_request.archiveType = m_pDoc->m_nArchiveType;
  dlg.m_nShowMode = 3;
  dlg.m_nCodePage = m_pDoc->m_nCodePage;
  // The silent run must not change the remembered options of the dialog.
  kestrel::ExtractOptions kept = kestrel::LoadLastState();
  dlg.DoModal();
  // Puts back the options read just before the run, whatever the run stored meanwhile.
  kestrel::SaveLastState(kept);
}

void CMainFrame::OnPlatter() {
  // Without an open archive the other program is started with an empty path and no type.
  std::string image = m_bArchiveOpen && m_pDoc ? m_pDoc->m_strArchivePath : std::string();
  int type = m_bArchiveOpen && m_pDoc ? m_pDoc->m_nArchiveType : kTypeNone;
  // The window stays minimized while the other program runs; OnPlatterTimer brings it back.
  showMinimized();
  kestrel::handoff::StartPlatter(image, type);
  m_pPlatterTimer->start(m_nPlatterCheckMs);
}

void CMainFrame::OnPlatterTimer() {
  m_pPlatterTimer->stop();
  // Checks again after the same delay while the program runs. Once it is gone the timer stays
  // stopped, which is also what IsWatchingPlatter reports.
  if (kestrel::handoff::IsPlatterRunning())
    m_pPlatterTimer->start(m_nPlatterCheckMs);
  else
    showNormal();
}

bool CMainFrame::IsWatchingPlatter() const { return m_pPlatterTimer->isActive(); }
bool CMainFrame::IsWatchingKest7z() const { return m_pKest7zTimer->isActive(); }

// Keeps its own copy of the job for the later polls. The first poll has its own delay, and the
// repeated ones use m_nKest7zPollMs.
void CMainFrame::WatchKest7zJob(const kestrel::handoff::PendingKest7zJob& job) {
  m_kest7zJob = job;
  if (job.newArchive) m_strCurrentArchive = job.archivePath;
  m_pKest7zTimer->start(m_nKest7zFirstPollMs);
}

void CMainFrame::OnKest7zTimer() {
  m_pKest7zTimer->stop();
  if (!m_pDoc) return;
  // The poll is given the document and may open an archive in it, so no listing may still be
  // running.
  WaitForListing();
  bool opened = false;
  // Zero means there is no result yet and the watch goes on. Any other value ends it, with opened
  // telling whether the document now holds the archive.
  if (kestrel::handoff::PollKest7zResult(m_kest7zJob, *m_pDoc, &opened) == 0) {
    m_pKest7zTimer->start(m_nKest7zPollMs);
    return;
  }
  if (opened) {
    m_strCurrentArchive = m_kest7zJob.archivePath;
    // As in OpenArchiveFile, the commands wait for the new listing to report its end.
    m_bListingOk = false;
    FlagsForType(m_pDoc->m_nArchiveType, &m_bArchiveOpen, &m_bArchiveEditable);
    UpdateCommands();
  }
}

std::string CMainFrame::HelpPath() { return kestrel::ProgramPath(kHelpFile); }

void CMainFrame::OnHelpContents() {
  std::string help = HelpPath();
  // A missing help file is named with its full path in the message and nothing is opened.
  if (!kestrel::fs::Exists(help)) {
    kestrel::ShowMessage("도움말 파일이 없습니다.\n" + help, kestrel::kErrorCaption, kestrel::MB_ICONWARNING);
    return;
  }
  kestrel::desktop::OpenOrTell(help);
}

void CMainFrame::OnAppAbout() {
  CKestrelAboutDialog dlg(this);
  dlg.exec();
}

void CMainFrame::OnHomePage() { kestrel::desktop::OpenOrTell(kHomePage); }

void CMainFrame::OnLogoTimer() {
  ++m_nLogoFrame;
  // The counter goes 1, 2, 3 and is then set back to 0, so the pictures come in the order 1, 2, 0
  // and start over. r is taken before the reset.
  int r = m_nLogoFrame % 3;
  if (m_nLogoFrame > 2) m_nLogoFrame = 0;
  if (!m_pLogo) return;
  // The new picture is painted in place of the old one, with no empty frame between them, and
  // the button stays off the toolbar's buttons.
  m_pLogo->SetPicture(r);
  m_pLogo->RepositionInDockBar();
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // The logo is outside the toolbar's layout and has to follow the new width by hand. The test
  // covers resizes that come before the toolbar exists.
  if (m_pLogo) m_pLogo->RepositionInDockBar();
}

// --- window placement in the profile ("MainFrame", "WP"): a 44-byte placement record ---

void CMainFrame::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The saved placement is used only for the first show, so later ones, such as the return from
  // OnPlatter, keep the place the user gave the window.
  if (m_bFirstShow) {
    m_bFirstShow = false;
    RestorePlacement();
  }
  // Put off to the next turn of the event loop, when the toolbar has its final size. With m_pLogo
  // as the context the call is dropped if the button is gone by then.
  if (m_pLogo) QTimer::singleShot(0, m_pLogo, &CLogoButton::RepositionInDockBar);
}

void CMainFrame::RestorePlacement() { kestrel::gui::RestoreWindowPlacement(this, kPlacementKey); }

void CMainFrame::SavePlacement() { kestrel::gui::SaveWindowPlacement(this, kPlacementKey); }

void CMainFrame::closeEvent(QCloseEvent* event) {
  // The listing thread calls into these views: it is stopped before the window goes.
  LeaveListing();
  // Saved once, and only if the window was ever shown: a shell action that never showed it must
  // not overwrite the stored placement.
  if (!m_bPlacementSaved && !m_bFirstShow) {
    SavePlacement();
    m_bPlacementSaved = true;
  }
  QMainWindow::closeEvent(event);
}

// --- IDocViews ---

void CMainFrame::ShowTree(const std::string& rootText, const std::vector<FolderNode>& nodes) {
  // Runs the work in the GUI thread, where widgets may be used. The lambda holds references to the
  // caller's data, so it has to finish before this returns.
  kestrel::gui::RunOnGuiThread([&] { m_pLeftView->ShowTree(rootText, nodes); });
}

void CMainFrame::RefreshList() {
  kestrel::gui::RunOnGuiThread([&] { m_pListView->RefreshList(); });
}

void CMainFrame::SelectTreeNode(int nodeIndex) {
  kestrel::gui::RunOnGuiThread([&] { m_pLeftView->SelectNode(nodeIndex); });
}

std::vector<std::string> CMainFrame::SelectedRowNames() {
  std::vector<std::string> names;
  // names is filled by reference in the GUI thread and is complete when the call returns.
  kestrel::gui::RunOnGuiThread([&] { names = m_pListView->SelectedRowNames(); });
  return names;
}

std::string CMainFrame::AskPassword(const std::string& archiveName) {
  std::string password;
  // The listing thread waits here while the dialog is open. An empty password makes ListWithReader
  // go on without a second read.
  kestrel::gui::RunOnGuiThread([&] {
    CArchivePasswordDialog dlg(this);
    dlg.m_strFileName = archiveName;
    dlg.DoModal();
    password = dlg.m_strPassword;
  });
  return password;
}

void CMainFrame::SetListingProgress(int percent) {
  // Queued, so the listing does not wait for the status bar to be drawn.
  QMetaObject::invokeMethod(this, [this, percent] { OnListingProgress(percent); }, Qt::QueuedConnection);
}

void CMainFrame::ListingFinished(bool ok) {
  // Also queued: calls posted from one thread arrive in order, so the end is handled after the
  // progress sent before it.
  QMetaObject::invokeMethod(this, [this, ok] { OnListingFinished(ok); }, Qt::QueuedConnection);
}

void CMainFrame::OnListingProgress(int percent) {
  // A negative percentage means the progress display is over; the bar is cleared but kept for the
  // next listing.
  if (percent < 0) {
    if (m_pProgressBar) m_pProgressBar->Clear();
    return;
  }
  // Made at the first progress report. The pointer stays with the window, whose destructor deletes
  // the bar.
  if (!m_pProgressBar) {
    m_pProgressBar = new CProgressBar;
    m_pProgressBar->Create(statusBar(), m_pMessagePane, QString::fromUtf8(kIdleText), 50, 100, false);
  }
  m_pProgressBar->SetPos(percent);
}

void CMainFrame::OnListingFinished(bool ok) {
  // From here on a successful listing lets UpdateCommands enable extracting, and adding where the
  // type allows it; a failed one keeps both disabled.
  m_bListingOk = ok;
  UpdateCommands();
}
