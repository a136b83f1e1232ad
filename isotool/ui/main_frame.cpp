/*
 * Builds the main window around one CPlatterDoc and turns menu and toolbar actions into document
 * calls or dialogs. The constructor creates the actions first, since menus and toolbar look them
 * up by id, then the panes. A 50 ms timer then loads the library and takes in a handed-over image.
 * Handlers that add or delete images change the document and then call SaveLibrary, so a new
 * handler of that sort must save as well.
 */
#include "isotool/ui/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <unistd.h>

#include "common/folders.h"
#include "common/os_version.h"
#include "common/strings.h"
#include "isotool/ui/burn_dialog.h"
#include "isotool/ui/file_view.h"
#include "isotool/ui/convert_image_dialog.h"
#include "isotool/ui/image_extract_dialog.h"
#include "isotool/ui/make_iso_dialog.h"
#include "isotool/ui/left_view.h"
#include "isotool/ui/multi_pane_splitter.h"
#include "isotool/ui/platter_art.h"
#include "isotool/ui/platter_doc.h"
#include "isotool/ui/platter_view.h"
#include "platform/drive_table.h"
#include "platform/fs.h"
#include "platform/gui/window_placement.h"
#include "platform/message.h"
#include "platform/opener.h"

namespace kestrel::platter {

namespace {
constexpr const char* kIdleText = "준비";
}  // namespace

// The position in this table is also the image number given to PlatterToolbarImage: ID_MOUNT_IMAGE
// at 0 gets image 0, ID_BURN_DISC at 7 gets image 7. Reordering the commands without the images
// would mismatch them, and the loop in CreateToolBar counts to the same eight.
const int CMainFrame::kToolbarCommands[8] = {ID_MOUNT_IMAGE,   ID_EJECT_IMAGE,   ID_MAKE_ISO,      ID_ADD_IMAGE,
                                             ID_DELETE_IMAGE,  ID_EXTRACT_IMAGE, ID_CONVERT_IMAGE, ID_BURN_DISC};

CPlatterAboutDialog::CPlatterAboutDialog(QWidget* parent) : KDialog(parent) {
  setWindowTitle(QStringLiteral("플래터 정보"));
  auto* v = new QVBoxLayout(this);
  // The dialog keeps the size its layout asks for, so the user cannot resize it.
  v->setSizeConstraint(QLayout::SetFixedSize);
  auto* icon = new QLabel(this);
  icon->setPixmap(PlatterAppIcon().pixmap(32, 32));
  v->addWidget(icon, 0, Qt::AlignHCenter);
  v->addWidget(new QLabel(QStringLiteral("플래터 Version 3.0"), this));
  v->addWidget(new QLabel(QStringLiteral("만든 곳: Kestrel 개발팀"), this));
  auto* ok = new QPushButton(QStringLiteral("확인"), this);
  ok->setAutoDefault(false);
  v->addWidget(ok, 0, Qt::AlignRight);
  connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
}

// The default file picker is installed before OnCreate but is called only from OnAddImage, so it
// can be replaced any time after construction. `doc` must outlive the window, since the pointer is
// kept and used by most handlers.
CMainFrame::CMainFrame(CPlatterDoc* doc, QWidget* parent) : QMainWindow(parent), m_pDoc(doc) {
  m_pickImages = [this] {
    std::vector<std::string> out;
    for (const QString& f :
         QFileDialog::getOpenFileNames(this, QString(), QString(), QStringLiteral("Iso Files (*.iso)")))
      out.push_back(f.toStdString());
    // A cancelled file dialog gives an empty list, which OnAddImage takes as nothing to do.
    return out;
  };
  OnCreate();
}

CMainFrame::~CMainFrame() = default;

// The order matters: menus, toolbar and UpdateCommands dereference or insert what Action() finds,
// and that is null until CreateActions has filled m_actions.
void CMainFrame::OnCreate() {
  CreateActions();
  CreateMenus();
  CreateToolBar();
  m_pMessagePane = new QLabel(QString::fromUtf8(kIdleText), this);
  statusBar()->addWidget(m_pMessagePane, 1);
  OnCreateClient();
  setWindowTitle(QString::fromUtf8(kTitle));
  setWindowIcon(PlatterAppIcon());
  resize(760, 560);
  // Must be set before UpdateCommands, which derives the burn action's enabled state from it.
  m_bBurnDisabled = GetOsVersionCode() == 4;
  UpdateCommands();
  // Runs from the event loop, so the constructor has returned by then. With `this` as context the
  // timer does not fire once the window is destroyed.
  QTimer::singleShot(50, this, &CMainFrame::OnStartTimer);
}

void CMainFrame::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Only the first show restores the placement. Without the flag, hiding and showing the window
  // again would throw it back to the stored position.
  if (m_bFirstShow) {
    m_bFirstShow = false;
    gui::RestoreWindowPlacement(this, kPlacementKey);
  }
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // A window that was never shown has no placement of its own to store, and saving it would
  // overwrite the stored one. The second flag keeps repeated close events from saving again.
  if (!m_bPlacementSaved && !m_bFirstShow) {
    gui::SaveWindowPlacement(this, kPlacementKey);
    m_bPlacementSaved = true;
  }
  QMainWindow::closeEvent(event);
}

void CMainFrame::OnCreateClient() {
  m_pSplitter = new CMultiPaneSplitter(this);
  m_pSplitter->SetPaneSize(1, QSize(200, 100));
  m_pSplitter->SetPaneSize(2, QSize(200, 190));
  m_pSplitter->SetPaneSize(3, QSize(100, 100));
  m_pSplitter->SetNestedFrame(true);
  // Each factory stores the view it builds in a member, which is what LeftView(), ImageList() and
  // Contents() return.
  m_pSplitter->Create(
      0, [this](QWidget* p) { return m_pLeftView = new CLeftView(m_pDoc, p); },
      [this](QWidget* p) { return m_pImageList = new CPlatterView(m_pDoc, p); },
      [this](QWidget* p) { return m_pContents = new CFileView(m_pDoc, p); });
  setCentralWidget(m_pSplitter);
}

void CMainFrame::CreateActions() {
  struct Def { int id; const char* text; void (CMainFrame::*handler)(); };
  const Def defs[] = {
      {ID_MOUNT_IMAGE, "삽입", &CMainFrame::OnMountImage},
      {ID_EJECT_IMAGE, "꺼내기", &CMainFrame::OnEjectImage},
      {ID_MAKE_ISO, "ISO 만들기", &CMainFrame::OnMakeIso},
      {ID_ADD_IMAGE, "ISO 추가", &CMainFrame::OnAddImage},
      {ID_DELETE_IMAGE, "ISO 삭제", &CMainFrame::OnDeleteImage},
      {ID_EXTRACT_IMAGE, "압축풀기", &CMainFrame::OnExtractImage},
      {ID_CONVERT_IMAGE, "ISO로 변환", &CMainFrame::OnConvertImage},
      {ID_BURN_DISC, "시디 굽기", &CMainFrame::OnBurnDisc},
      {ID_HELP_CONTENTS, "도움말", &CMainFrame::OnHelpContents},
      {ID_APP_ABOUT, "플래터 정보", &CMainFrame::OnAppAbout},
  };
  for (const Def& d : defs) {
    auto* a = new QAction(QString::fromUtf8(d.text), this);
    // The pointer is copied out because the lambda outlives `defs`; capturing `d` by reference
    // would leave it dangling once this function returns.
    auto handler = d.handler;
    connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    m_actions[d.id] = a;
  }
  auto* exit = new QAction(QStringLiteral("종료"), this);
  // Exit goes through close(), so closeEvent still saves the window placement.
  connect(exit, &QAction::triggered, this, &QWidget::close);
  m_actions[ID_APP_EXIT] = exit;
}

void CMainFrame::CreateMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("파일"));
  file->addAction(Action(ID_ADD_IMAGE));
  file->addAction(Action(ID_MAKE_ISO));
  file->addSeparator();
  file->addAction(Action(ID_APP_EXIT));
  QMenu* run = menuBar()->addMenu(QStringLiteral("실행"));
  run->addAction(Action(ID_MOUNT_IMAGE));
  run->addSeparator();
  run->addAction(Action(ID_EJECT_IMAGE));
  QMenu* view = menuBar()->addMenu(QStringLiteral("보기"));
  auto* toolbar = new QAction(QStringLiteral("툴바"), this);
  toolbar->setCheckable(true);
  // Checked before the connect on purpose: m_pToolBar is still null here, as CreateToolBar runs
  // after CreateMenus, and a toggled signal now would call setVisible on it.
  toolbar->setChecked(true);
  connect(toolbar, &QAction::toggled, this, [this](bool on) { m_pToolBar->setVisible(on); });
  m_actions[ID_VIEW_TOOLBAR] = toolbar;
  auto* status = new QAction(QStringLiteral("스테이터스 바"), this);
  status->setCheckable(true);
  status->setChecked(true);
  connect(status, &QAction::toggled, this, [this](bool on) { statusBar()->setVisible(on); });
  m_actions[ID_VIEW_STATUS_BAR] = status;
  view->addAction(toolbar);
  view->addAction(status);
  QMenu* help = menuBar()->addMenu(QStringLiteral("도움말"));
  help->addAction(Action(ID_HELP_CONTENTS));
  help->addAction(Action(ID_APP_ABOUT));
}

void CMainFrame::CreateToolBar() {
  m_pToolBar = new QToolBar(this);
  m_pToolBar->setObjectName("toolbar");
  m_pToolBar->setIconSize(QSize(35, 35));
  m_pToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  for (int i = 0; i < 8; ++i) {
    // This is the same QAction the menus use, so disabling it, as UpdateCommands does for burning,
    // shows in both places.
    QAction* a = Action(kToolbarCommands[i]);
    a->setIcon(QIcon(PlatterToolbarImage(i)));
    m_pToolBar->addAction(a);
    // The button exists only after addAction. The fixed size keeps all buttons equal whatever the
    // length of their captions.
    if (QWidget* w = m_pToolBar->widgetForAction(a)) w->setFixedSize(80, 55);
  }
  addToolBar(Qt::TopToolBarArea, m_pToolBar);
}

// Returns null for an id that has no action.
QAction* CMainFrame::Action(int id) const {
  auto it = m_actions.find(id);
  return it == m_actions.end() ? nullptr : it->second;
}

void CMainFrame::UpdateCommands() { Action(ID_BURN_DISC)->setEnabled(!m_bBurnDisabled); }

// The library is loaded first because TakeOverImage may add to it and save; in the other order it
// would be saved before it was loaded.
void CMainFrame::OnStartTimer() {
  LoadImageLibrary();
  TakeOverImage();
  m_bStarted = true;
}

void CMainFrame::LoadImageLibrary() {
  m_pDoc->LoadLibrary();
  m_pDoc->ShowMountedDrives(drives::DriveTable::Current());
}

// Consumes the hand-over file: once read it is deleted, before its content is judged, so even an
// empty or non-.iso hand-over is not taken again at the next start.
void CMainFrame::TakeOverImage() {
  std::string list = VcdListPath();
  if (list.empty() || !fs::Exists(list)) return;
  auto content = fs::ReadFile(list);
  if (!content) return;  // unreadable: it stays for the next start
  ::unlink(list.c_str());
  // The browser writes the path as the whole content, without a line end: a line break is part
  // of the name.
  const std::string& path = *content;
  if (path.empty()) return;
  // Only .iso images join the library; nrg and lcd images are kept as the burn source alone.
  std::string lower = AsciiLower(path);
  // The length test keeps size() - 4 from wrapping on short names and refuses a bare ".iso".
  // "a.ISO" is lowered to five characters and matches from position 1; "disc.nrg" fails here but
  // is still remembered below.
  if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".iso") == 0) {
    m_pDoc->AddImage(path);
    m_pDoc->SaveLibrary();
  }
  m_strHandedOverPath = path;
}


// OnMountImage and OnEjectImage: drive_commands.cpp.

void CMainFrame::OnMakeIso() {
  // The flag stays set while a message or the dialog runs, so each return after this point must
  // clear it, or later commands that test it would stay dead.
  if (m_bBusy) return;
  m_bBusy = true;
  // The real CD/DVD drives of the drive table.
  std::vector<std::string> letters;
  for (char letter : drives::DriveTable::Current().OpticalLetters()) letters.push_back(std::string(1, letter) + ":");
  if (letters.empty()) {
    ShowMessage("사용가능한 CD / DVD 드라이버가 없습니다.", kErrorCaption, MB_ICONINFORMATION);
    m_bBusy = false;
    return;
  }
  CMakeIsoDialog dlg(this);
  // Must be set before DoModal, which filters its drive list by these letters; an empty list would
  // switch the filter off.
  dlg.m_arrDriveLetters = letters;
  dlg.DoModal();
  // A cancelled or failed copy has left nothing behind, and never touched an existing file.
  if (!dlg.m_bCancelled) {
    // The dialog may have changed the name the user typed, so the path is read back from it after
    // the run.
    m_pDoc->AddImage(dlg.m_strOutputPath);
    m_pDoc->SaveLibrary();
  }
  m_bBusy = false;
}

void CMainFrame::OnAddImage() {
  std::vector<std::string> chosen = m_pickImages ? m_pickImages() : std::vector<std::string>{};
  if (chosen.empty()) return;
  // All chosen images are added first, so the library is saved once for the whole batch.
  for (const std::string& path : chosen) m_pDoc->AddImage(path);
  m_pDoc->SaveLibrary();
}

void CMainFrame::OnDeleteImage() {
  m_pDoc->DeleteSelectedImages();
  m_pDoc->SaveLibrary();
}

// The selected image, or only the entry chosen in the contents view (its item index).
void CMainFrame::OnExtractImage() {
  std::string image = m_pDoc->GetSelectedPath();
  if (image.empty()) return;
  // Left empty, it stands for the whole image. The index is converted to size_t only after
  // GetChosenEntry() has confirmed a choice.
  std::optional<size_t> entry;
  // An entry chosen in the contents of another image than the selected one does not count.
  if (m_pDoc->ShownImagePath() == image && m_pDoc->GetChosenEntry()) entry = size_t(m_pDoc->m_nChosenEntryIndex);
  RunImageExtractCommand(this, image, entry);
}

// A cancelled or failed conversion leaves no output (an existing file untouched): nothing to
// delete, nothing to add.
void CMainFrame::OnConvertImage() {
  CConvertImageDialog dlg(this);
  dlg.exec();
  // Closing the dialog without a conversion fails this test, so the library is neither changed nor
  // saved.
  if (dlg.m_bConverted && !dlg.m_strOutputPath.empty()) {
    m_pDoc->AddImage(dlg.m_strOutputPath);
    m_pDoc->SaveLibrary();
  }
}

void CMainFrame::OnBurnDisc() {
  // The action is already disabled in this case, but the handler is public and can be called
  // directly.
  if (m_bBurnDisabled) return;
  CBurnDiscDialog dialog(this);
  dialog.m_strSourcePath = BurnSourcePath();
  // The source path is set before this call and the hook runs after it, so the hook sees an
  // initialised dialog. On false the dialog is never shown.
  if (!dialog.OnInitDialog(drives::DriveTable::Current())) return;
  if (m_prepareBurnDialog) m_prepareBurnDialog(dialog);
  dialog.exec();
}

std::string CMainFrame::BurnSourcePath() const {
  std::string source = m_pDoc->GetBurnSource();
  // A selected image wins over the hand-over. A handed-over path of a single character is ignored,
  // and the result may be empty.
  if (source.empty() && m_strHandedOverPath.size() > 1) source = m_strHandedOverPath;
  return source;
}

std::string CMainFrame::HelpPath() { return ProgramPath("kestrel.html"); }

void CMainFrame::OnHelpContents() {
  std::string help = HelpPath();
  // Checked here so that a missing page gets a message naming the expected path instead of
  // reaching the opener.
  if (!fs::Exists(help)) {
    ShowMessage("도움말 파일이 없습니다.\n" + help, kErrorCaption, MB_ICONWARNING);
    return;
  }
  desktop::OpenOrTell(help);
}

void CMainFrame::OnAppAbout() {
  CPlatterAboutDialog dlg(this);
  dlg.exec();
}

}  // namespace kestrel::platter
