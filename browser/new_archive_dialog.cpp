/*
 * Lets the user pick files and folders for a new archive or for adding to an open one. Both
 * dialogs embed the same picker, which lists one folder at a time and joins that folder with the
 * selected names into full paths. On confirmation a dialog copies the picker's folder and paths
 * and its own options into members, which the caller reads once DoModal returns. DoModal gives
 * IDOK however the dialog ended, so its return value does not report a cancel.
 */
#include "browser/new_archive_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "browser/archive_options_dialog.h"
#include "common/archive_type.h"
#include "create/archive_names.h"
#include "create/create_messages.h"
#include "create/write_workers.h"
#include "platform/fs.h"
#include "platform/message.h"

using namespace kestrel;

namespace {

std::string DocumentsFolder() {
  std::string docs = QDir::homePath().toStdString() + "/Documents";
  // Without a Documents folder in the home directory, the home directory itself is used, so the
  // picker still has a place to start.
  return fs::IsFolder(docs) ? docs : QDir::homePath().toStdString();
}

}  // namespace

// --- CSourcePicker ---

CSourcePicker::CSourcePicker(const QString& selectionLabel, QWidget* parent) : QWidget(parent) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("찾는 위치:"), this));
  m_pFolderEdit = new QLineEdit(this);
  m_pUp = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogToParent), QString(), this);
  // Enter in the folder field must only go to the typed folder; an auto-default button could be
  // pressed by the same key and climb one level up.
  m_pUp->setAutoDefault(false);
  top->addWidget(m_pFolderEdit, 1);
  top->addWidget(m_pUp);
  v->addLayout(top);
  m_pList = new QListWidget(this);
  m_pList->setObjectName("sourceList");
  m_pList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_pList->setMinimumSize(460, 220);
  v->addWidget(m_pList, 1);
  auto* sel = new QHBoxLayout;
  sel->addWidget(new QLabel(selectionLabel, this));
  m_pSelection = new QComboBox(this);
  m_pSelection->setEditable(true);
  m_pSelection->setEditText(QStringLiteral("*.*"));
  sel->addWidget(m_pSelection, 1);
  v->addLayout(sel);
  connect(m_pUp, &QPushButton::clicked, this, [this] {
    std::string parent = fs::ParentFolder(m_strFolder);
    // An empty or unchanged parent means there is nothing further up, and the list stays as it is.
    if (!parent.empty() && parent != m_strFolder) SetFolder(parent);
  });
  connect(m_pFolderEdit, &QLineEdit::returnPressed, this, [this] {
    std::string typed = m_pFolderEdit->text().toStdString();
    // Text that names no folder is ignored: the list and m_strFolder stay on the previous folder.
    if (fs::IsFolder(typed)) SetFolder(typed);
  });
  connect(m_pList, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    // The root already ends in its slash: "/" and "etc" give "/etc", while "/home" and "a" give
    // "/home/a". Double-clicking a plain file does nothing.
    std::string path = m_strFolder == "/" ? "/" + item->text().toStdString() : m_strFolder + "/" + item->text().toStdString();
    if (fs::IsFolder(path)) SetFolder(path);
  });
  connect(m_pList, &QListWidget::itemSelectionChanged, this, &CSourcePicker::OnSelectionChanged);
}

void CSourcePicker::SetFolder(const std::string& folder) {
  // Cleaning drops a trailing slash and resolves dots, so "/home/a/../b/" becomes "/home/b". The
  // path joins below rely on this: the root is the one absolute folder that still ends in a slash.
  m_strFolder = QDir::cleanPath(QString::fromStdString(folder)).toStdString();
  m_pFolderEdit->setText(QString::fromStdString(m_strFolder));
  Fill();
}

void CSourcePicker::Fill() {
  m_pList->clear();
  QDir dir(QString::fromStdString(m_strFolder));
  // Hidden and System also bring in dot files and, on Unix, entries such as broken links, so these
  // can be packed too. Leaving out "." and ".." keeps the folder itself and its parent from being
  // selected as sources.
  for (const QFileInfo& fi : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                               QDir::DirsFirst | QDir::Name)) {
    // Giving the list as parent appends the item and hands it over; the next clear() deletes it.
    new QListWidgetItem(style()->standardIcon(fi.isDir() ? QStyle::SP_DirIcon : QStyle::SP_FileIcon), fi.fileName(),
                        m_pList);
  }
}

void CSourcePicker::SelectNames(const std::vector<std::string>& names) {
  m_pList->clearSelection();
  // Names that the current folder lacks are skipped, so SetFolder has to come first.
  for (const std::string& n : names)
    for (QListWidgetItem* item : m_pList->findItems(QString::fromStdString(n), Qt::MatchExactly)) item->setSelected(true);
}

std::vector<std::string> CSourcePicker::SelectedPaths() const {
  std::vector<std::string> out;
  // Walking the rows yields the paths in list order, folders first, whatever order they were
  // clicked in.
  for (int i = 0; i < m_pList->count(); ++i) {
    QListWidgetItem* item = m_pList->item(i);
    if (!item->isSelected()) continue;
    out.push_back((m_strFolder == "/" ? std::string() : m_strFolder) + "/" + item->text().toStdString());
  }
  return out;
}

void CSourcePicker::OnSelectionChanged() {
  std::vector<std::string> paths = SelectedPaths();
  // Clearing the selection leaves the last text in place.
  if (paths.empty()) return;
  QString text;
  if (paths.size() < 2) {
    text = QString::fromStdString(paths.front());
  } else {
    // Two files give "/a/x" "/a/y" with each path quoted and followed by a space; a single path
    // stands unquoted. The dialogs take their sources from SelectedPaths, not from this text.
    for (const std::string& p : paths) text += "\"" + QString::fromStdString(p) + "\" ";
  }
  m_pSelection->setEditText(text);
}

// --- CCustomFileDialog ---

CCustomFileDialog::CCustomFileDialog(QWidget* parent)
    : CArchiveOptionsDialog(parent, {"압축 파일 이름", "압축", nullptr, "압축후 원본파일 삭제"}) {
  setObjectName("newArchiveDialog");
  setWindowTitle(QStringLiteral("새 압축하기"));
  m_pPicker = new CSourcePicker(QStringLiteral("압축할 파일 :"), this);
  auto* buttons = new QVBoxLayout;
  // The base class supplies these buttons and the options grid; here they are only arranged around
  // the picker.
  for (QPushButton* b : {CompressButton(), CancelButton(), PasswordButton()}) {
    b->setMinimumWidth(93);
    buttons->addWidget(b);
  }
  buttons->addStretch(1);
  auto* lower = new QHBoxLayout;
  lower->addLayout(OptionsGrid(), 1);
  lower->addLayout(buttons);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  auto* v = new QVBoxLayout(this);
  v->addWidget(m_pPicker, 1);
  v->addWidget(line);
  v->addLayout(lower);
  OnInitDialog();
  // A starting folder only: SetInitialFolder replaces it when called before DoModal.
  m_pPicker->SetFolder(DocumentsFolder());
}

void CCustomFileDialog::SetInitialFolder(const std::string& folder) { m_pPicker->SetFolder(folder); }

void CCustomFileDialog::OnInitDialog() {
  m_bIncludeSubfolders = 1;
  m_bDeleteSources = 0;
  FillChoices(create::TypeList::NewArchive);
  PasswordButton()->setEnabled(true);
  m_bInitialised = true;
}

int CCustomFileDialog::DoModal() {
  exec();
  return IDOK;
}

void CCustomFileDialog::OnCompress() {
  // Both checks return before OnOK, so a missing name or selection leaves the window open. The
  // options and the source list are taken over only after they pass.
  m_strArchivePath = NameEdit()->text().toStdString();
  if (m_strArchivePath.empty()) {
    ShowMessage("새 압축파일을 지정하여 주시기 바랍니다.", createui::kKestrelCaption, MB_ICONHAND);
    return;
  }
  // Nothing chosen: said here, and the window stays with the name, type and level as they are.
  if (m_pPicker->SelectedPaths().empty()) {
    ShowMessage(create::kNothingToPackText, kErrorCaption, MB_ICONWARNING);
    return;
  }
  OnArchiveTypeChange();
  m_strFolder = m_pPicker->Folder();
  m_listSelected = m_pPicker->SelectedPaths();
  // The typed path is resolved with m_strFolder, which therefore has to be set first.
  m_strArchivePath = create::ResolveTypedArchivePath(m_strArchivePath, m_strFolder);
  TakeChoices();
  OnOK();
}

// --- CAddFile ---

CAddFile::CAddFile(QWidget* parent) : KDialog(parent) {
  setObjectName("addFilesDialog");
  setWindowTitle(QStringLiteral("압축파일에 추가"));
  m_pPicker = new CSourcePicker(QStringLiteral("추가할 파일 :"), this);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("압축률"), this), 0, 0);
  m_pLevel = new QComboBox(this);
  createui::FillLevels(m_pLevel);
  grid->addWidget(m_pLevel, 0, 1);
  m_pSubfolders = new QCheckBox(QStringLiteral("하위 폴더 포함"), this);
  m_pSubfolders->setChecked(true);
  grid->addWidget(m_pSubfolders, 1, 1);
  auto* buttons = new QVBoxLayout;
  m_pAdd = new QPushButton(QStringLiteral("추가"), this);
  m_pCancel = new QPushButton(QStringLiteral("취소"), this);
  m_pPassword = new QPushButton(QStringLiteral("암호"), this);
  for (QPushButton* b : {m_pAdd, m_pCancel, m_pPassword}) {
    b->setAutoDefault(false);
    b->setMinimumWidth(88);
    buttons->addWidget(b);
  }
  auto* lower = new QHBoxLayout;
  lower->addLayout(grid, 1);
  lower->addLayout(buttons);
  auto* v = new QVBoxLayout(this);
  v->addWidget(m_pPicker, 1);
  v->addLayout(lower);
  connect(m_pAdd, &QPushButton::clicked, this, &CAddFile::OnAdd);
  connect(m_pCancel, &QPushButton::clicked, this, &CAddFile::OnCancelButton);
  connect(m_pPassword, &QPushButton::clicked, this, &CAddFile::OnPassword);
  m_pPicker->SetFolder(DocumentsFolder());
}

void CAddFile::SetInitialFolder(const std::string& folder) { m_pPicker->SetFolder(folder); }

int CAddFile::DoModal() {
  // Member and check box are set together, so every run starts with subfolders included, even
  // after an earlier run switched them off.
  m_bIncludeSubfolders = 1;
  m_pSubfolders->setChecked(true);
  // m_nOpenArchiveType must be set before this call. The password button works only for a type
  // whose writer facts exist and allow a password when adding; a type without facts leaves it
  // disabled.
  const create::WriterFacts* facts = create::WriterFactsFor(m_nOpenArchiveType);
  m_pPassword->setEnabled(facts && facts->passwordOnAdd);
  exec();
  return IDOK;
}

void CAddFile::OnAdd() {
  m_strFolder = m_pPicker->Folder();
  m_listSelected = m_pPicker->SelectedPaths();
  // The level is passed on as its displayed text, cut to 80 characters, not as an index.
  m_strLevel = m_pLevel->currentText().left(80).toStdString();
  m_bIncludeSubfolders = m_pSubfolders->isChecked() ? 1 : 0;
  OnOK();
}

void CAddFile::OnCancelButton() {
  // Only the flag marks a cancel: the other members keep what they held, so the caller has to test
  // it before using them.
  m_bCancelled = 1;
  OnOK();
}

// The answer is stored at once, before the add button is pressed, and asking again replaces it.
void CAddFile::OnPassword() { m_strPassword = createui::AskArchivePassword(); }
