/*
 * Collects the target folder and options in a window and passes them to kestrel::StartExtraction.
 * The folder box, the tree and the new-folder button all write into m_request, and folderTextTyped
 * records whether the user typed the folder. OnInitDialog must run before the controls are used,
 * since it loads the saved options and sizes the target list. Show mode 3 takes the same
 * extraction path without showing this dialog.
 */
#include "browser/extract_options_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "extract/cab_extract_dialog.h"
#include "widgets/extract_progress_window.h"
#include "widgets/new_folder_dialog.h"
#include "widgets/shell_folder_tree.h"

namespace {

// The engine the logic filled (hostless) handed to a window's own engine.
void CopyRun(const CExtractProgressDialog& from, CExtractProgressDialog& to) {
  to.m_arrArchiveNames = from.m_arrArchiveNames;
  to.m_arrArchivePaths = from.m_arrArchivePaths;
  to.m_arrTargetFolders = from.m_arrTargetFolders;
  to.m_arrSelectedNames = from.m_arrSelectedNames;
  to.m_bSilent = from.m_bSilent;
  to.m_bOverwriteAll = from.m_bOverwriteAll;
  to.m_bOpenFolder = from.m_bOpenFolder;
  to.m_bSelectedOnly = from.m_bSelectedOnly;
  to.m_bMainWindowMode = from.m_bMainWindowMode;
  to.m_nArchiveType = from.m_nArchiveType;
}

}  // namespace

CExtractOptionsDialog::CExtractOptionsDialog(QWidget* parent) : KDialog(parent) {
  setWindowTitle(QStringLiteral("압축 풀기"));
  // Left: the folder box and the tree, which takes whatever room there is. Right: the buttons,
  // then the options, packed at the top.
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(QStringLiteral("압축 풀 디렉토리:"), this));
  m_pFolder = new QLineEdit(this);
  left->addWidget(m_pFolder);
  left->addSpacing(4);
  left->addWidget(new QLabel(QStringLiteral("드라이브 / 폴더"), this));
  m_pTree = new CShellFolderTree(this);
  m_pTree->setMinimumSize(300, 260);
  left->addWidget(m_pTree, 1);

  m_pExtract = new QPushButton(QStringLiteral("압축 풀기"), this);
  m_pCancel = new QPushButton(QStringLiteral("취 소"), this);
  m_pNewFolder = new QPushButton(QStringLiteral("새 폴더"), this);
  m_pOverwrite = new QCheckBox(QStringLiteral("겹쳐 쓰기"), this);
  m_pUpdate = new QCheckBox(QStringLiteral("업데이트"), this);
  m_pExpandDir = new QCheckBox(QStringLiteral("폴더 이름 사용"), this);
  m_pOpenFolder = new QCheckBox(this);
  auto* right = new QVBoxLayout;
  for (QPushButton* b : {m_pExtract, m_pCancel, m_pNewFolder}) {
    // Push buttons in a QDialog are auto-default, so without this Enter in the folder box could
    // press one of them.
    b->setAutoDefault(false);
    right->addWidget(b);
  }
  right->addSpacing(12);
  right->addWidget(m_pOverwrite);
  right->addWidget(m_pUpdate);
  right->addWidget(m_pExpandDir);
  auto* openRow = new QHBoxLayout;
  // The label is a separate widget, so the style's own check box spacing is used to place it as
  // the built-in text of the other boxes.
  openRow->setSpacing(style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing));
  openRow->addWidget(m_pOpenFolder);
  auto* openLabel = new QLabel(QStringLiteral("압축 푼후 보여주기"), this);
  openRow->addWidget(openLabel, 1);
  right->addLayout(openRow);
  right->addStretch(1);

  auto* columns = new QHBoxLayout(this);
  columns->addLayout(left, 1);
  columns->addLayout(right);
  resize(sizeHint());

  connect(m_pExtract, &QPushButton::clicked, this, [this] { OnExtractButton(); });
  connect(m_pCancel, &QPushButton::clicked, this, [this] { OnCancelButton(); });
  connect(m_pNewFolder, &QPushButton::clicked, this, [this] { OnNewFolder(); });
  // Typed text is honoured as the base folder.
  connect(m_pFolder, &QLineEdit::textEdited, this, [this](const QString& t) {
    // textEdited fires for the user's edits but not for setText, so filling the box from code does
    // not mark the folder as typed.
    m_request.folderText = t.toStdString();
    m_request.folderTextTyped = true;
  });
  connect(m_pTree, &CShellFolderTree::pathClicked, this, [this](const QString& p) {
    // The flag follows every click, even one without a path; in that case the targets and the box
    // keep their folder.
    m_request.specialFolder = m_pTree->m_bSpecialFolder;
    if (!p.isEmpty()) SetTargetsTo(p.toStdString());
  });
}

CExtractOptionsDialog::~CExtractOptionsDialog() = default;

// Sends all archives to one folder and clears the typed mark, so ComputeTargets goes by the
// targets again instead of a typed base.
void CExtractOptionsDialog::SetTargetsTo(const std::string& folder) {
  for (auto& t : m_request.targets) t = folder;
  m_request.folderText = folder;
  m_request.folderTextTyped = false;
  m_pFolder->setText(QString::fromStdString(folder));
}

void CExtractOptionsDialog::OnInitDialog() {
  std::string first = m_request.names.empty() ? std::string() : m_request.names[0];
  setWindowTitle(QStringLiteral("압축풀기 - %1").arg(QString::fromStdString(first)));
  m_options = kestrel::LoadLastState();
  m_pOverwrite->setChecked(m_options.overWrite);
  m_pUpdate->setChecked(m_options.update);
  m_pExpandDir->setChecked(m_options.expandDir);
  m_pOpenFolder->setChecked(m_options.openFolder);
  // SetTargetsTo only overwrites entries that exist, so each archive needs one before a folder can
  // be chosen.
  m_request.targets.resize(m_request.names.size());
  std::string folder = m_request.targets.empty() ? std::string() : m_request.targets[0];
  m_pFolder->setText(QString::fromStdString(folder));
  // Only the first target is shown. With "use folder name" on, this text is the base for all
  // archives; with it off, each archive keeps its own target until a folder is chosen or typed.
  m_request.folderText = folder;
  m_request.folderTextTyped = false;
  // Mode 3 shows no dialog, so the tree is not filled for it.
  if (m_nShowMode != 3) {
    m_pTree->PopulateTree();
    if (!folder.empty()) m_pTree->ExpandToPath(folder);
  }
}

void CExtractOptionsDialog::TakeChecks() {
  m_options.overWrite = m_pOverwrite->isChecked();
  m_options.update = m_pUpdate->isChecked();
  m_options.expandDir = m_pExpandDir->isChecked();
  m_options.openFolder = m_pOpenFolder->isChecked();
}

// In mode 3 the extraction has already run when this returns Accepted; no event loop is started
// for the dialog itself.
int CExtractOptionsDialog::DoModal() {
  OnInitDialog();
  if (m_nShowMode == 3) {
    OnExtractButton();
    return Accepted;
  }
  return exec();
}

// StartExtraction fills dialogs made without a host. When one is run, a window builds its own
// engine with itself as host and takes over the filled values, so the filled dialog never
// extracts.
kestrel::ExtractRunner CExtractOptionsDialog::WindowRunner(QWidget* parent, int codePage,
                                                           std::function<void(const std::string&)> openPath) {
  kestrel::ExtractRunner r;
  r.makeProgress = [] { return std::make_unique<CExtractProgressDialog>(nullptr); };
  r.makeCabinet = [] { return std::make_unique<CCabExtractDialog>(nullptr); };
  // Captured by value, so the runner stays usable after this function returns; the parent widget
  // must outlive it.
  auto run = [parent, codePage, openPath](CExtractProgressDialog& filled, bool cabinet) {
    CExtractProgressWindow::EngineFactory make;
    if (cabinet)
      make = [](IExtractHost* h) { return std::make_unique<CCabExtractDialog>(h); };
    else
      make = [](IExtractHost* h) { return std::make_unique<CExtractProgressDialog>(h); };
    CExtractProgressWindow win(parent, make);
    CopyRun(filled, win.Engine());
    // The code page is not part of the request, so it is set on the window's engine separately,
    // before DoModal starts the run.
    win.Engine().m_nCodePage = codePage;
    if (filled.m_bMainWindowMode && parent) CExtractProgressWindow::SetMainWindow(parent->window());
    if (openPath) win.m_openPath = openPath;
    win.DoModal();
  };
  r.runProgress = [run](CExtractProgressDialog& d) { run(d, false); };
  r.runCabinet = [run](CExtractProgressDialog& d) { run(d, true); };
  return r;
}

// The options are saved before the run, so they are remembered whatever the extraction does.
void CExtractOptionsDialog::OnExtractButton() {
  TakeChecks();
  kestrel::SaveLastState(m_options);
  m_bSaved = true;
  hide();
  // The extraction windows get this dialog's parent, not the dialog, which is already hidden. Each
  // member the caller supplied then replaces its default singly, so a caller can script one step
  // and keep the others.
  kestrel::ExtractRunner runner = WindowRunner(parentWidget(), m_nCodePage, m_openPath);
  if (m_runner.makeProgress) runner.makeProgress = m_runner.makeProgress;
  if (m_runner.makeCabinet) runner.makeCabinet = m_runner.makeCabinet;
  if (m_runner.runProgress) runner.runProgress = m_runner.runProgress;
  if (m_runner.runCabinet) runner.runCabinet = m_runner.runCabinet;
  if (m_runner.startKest7z) runner.startKest7z = m_runner.startKest7z;
  kestrel::StartExtraction(m_request, m_options, runner);
  // Set once StartExtraction returns, whatever its outcome: it tells that an extraction was
  // requested, not that it succeeded.
  m_bExtracted = true;
  if (m_nShowMode != 3) OnOK();
}

// Cancelling keeps the check boxes for next time too, unless they were already saved. It closes
// through OnOK, so m_bExtracted, not the dialog result, tells a cancel from an extraction.
void CExtractOptionsDialog::OnCancelButton() {
  TakeChecks();
  if (!m_bSaved) kestrel::SaveLastState(m_options);
  m_bSaved = true;
  OnOK();
}

void CExtractOptionsDialog::OnNewFolder() {
  CNewFolderDlg dlg(this);
  // Typed text may be relative and is resolved as the extraction would do it; a folder set by the
  // tree or the caller is used as it stands. An empty box means the home folder.
  std::string base = m_request.folderTextTyped ? kestrel::ResolveBaseFolder(m_request.folderText)
                                               : m_pFolder->text().toStdString();
  if (base.empty()) base = kestrel::ResolveBaseFolder("");
  dlg.m_strBaseFolder = base;
  dlg.DoModal();
  // An empty result means no folder was made, and the current choice stays.
  if (dlg.m_strNewFolder.empty()) return;
  SetTargetsTo(dlg.m_strNewFolder);
  // The new folder is a real one, so "use folder name" must apply again even if the tree item
  // chosen before had no folder.
  m_request.specialFolder = false;
  // The tree is refilled first so that the new folder can be found in it when it is expanded.
  m_pTree->PopulateTree();
  m_pTree->ExpandToPath(dlg.m_strNewFolder);
}
