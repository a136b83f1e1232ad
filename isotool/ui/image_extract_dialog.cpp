/*
 * Asks where and how to extract an image, works out the final folder and hands everything to the
 * progress dialog. A caller fills the public fields first; DoModal copies them into the controls,
 * and OnExtract reads the controls back before it builds the target. The two functions at the end
 * are such callers: one shows the dialog, the other runs it unseen in open-file mode and picks up
 * the extracted file through m_runProgress.
 */
#include "isotool/ui/image_extract_dialog.h"

#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "isotool/ui/image_extract_progress_dialog.h"
#include "platform/fs.h"
#include "widgets/shell_folder_tree.h"

namespace kestrel::platter {

namespace {

// The trailing slash goes so that ResolveTypedFolder can add its own and OnTreeChosen can compare
// the path as text; a lone "/" is kept.
std::string HomeFolder() {
  std::string home = QDir::homePath().toStdString();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

// Cuts at the last dot: "disc.v2.iso" gives "disc.v2". A name without a dot gives an empty string,
// and OnExtract then adds no folder for the image.
std::string WithoutExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

}  // namespace

CImageExtractDialog::CImageExtractDialog(QWidget* parent) : KDialog(parent) {
  setWindowTitle(QStringLiteral("압축 풀기"));
  m_pFolder = new QLineEdit(this);
  m_pExtract = new QPushButton(QStringLiteral("압축 풀기"), this);
  m_pCancel = new QPushButton(QStringLiteral("취 소"), this);
  m_pTree = new CShellFolderTree(this);
  m_pOverwriteBox = new QCheckBox(QStringLiteral("겹쳐 쓰기"), this);
  m_pFolderNamesBox = new QCheckBox(QStringLiteral("폴더 이름 사용"), this);
  m_pOpenAfterBox = new QCheckBox(this);
  for (QPushButton* b : {m_pExtract, m_pCancel}) b->setAutoDefault(false);

  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(QStringLiteral("압축 풀 디렉토리 :"), this));
  left->addWidget(m_pFolder);
  left->addWidget(new QLabel(QStringLiteral("폴더 / 파일"), this));
  left->addWidget(m_pTree, 1);
  auto* right = new QVBoxLayout;
  right->addWidget(m_pExtract);
  right->addWidget(m_pCancel);
  right->addSpacing(12);
  right->addWidget(m_pOverwriteBox);
  right->addWidget(m_pFolderNamesBox);
  auto* openRow = new QHBoxLayout;
  openRow->addWidget(m_pOpenAfterBox);
  openRow->addWidget(new QLabel(QStringLiteral("압축 푼후 보여주기"), this), 1);
  right->addLayout(openRow);
  right->addStretch(1);
  auto* columns = new QHBoxLayout(this);
  columns->addLayout(left, 1);
  columns->addLayout(right);
  resize(540, 440);

  connect(m_pExtract, &QPushButton::clicked, this, [this] { OnExtract(); });
  connect(m_pCancel, &QPushButton::clicked, this, [this] { OnCancelButton(); });
  connect(m_pTree, &CShellFolderTree::pathClicked, this, [this](const QString& p) { OnTreeChosen(p.toStdString()); });
}

CImageExtractDialog::~CImageExtractDialog() = default;

std::string CImageExtractDialog::ResolveTypedFolder(const std::string& typed) {
  // Linux has no drive of the Windows folder: the home folder stands for it.
  if (typed.empty()) return HomeFolder();
  if (typed[0] == '/') return typed;
  return HomeFolder() + "/" + typed;
}

void CImageExtractDialog::OnInitDialog() {
  std::string name = m_arrImageNames.empty() ? std::string() : m_arrImageNames[0];
  setWindowTitle(QStringLiteral("Extract - %1").arg(QString::fromStdString(name)));
  // The preset can only switch overwriting on; without it m_bOverwrite stays as the caller left
  // it.
  if (m_bPresetOverwrite) m_bOverwrite = true;
  m_strTargetFolder = m_arrTargetFolders.empty() ? std::string() : m_arrTargetFolders[0];
  // The controls are filled in open-file mode too, because OnExtract takes its values from them.
  m_pFolder->setText(QString::fromStdString(m_strTargetFolder));
  m_pOverwriteBox->setChecked(m_bOverwrite);
  m_pFolderNamesBox->setChecked(m_bUseFolderNames);
  m_pOpenAfterBox->setChecked(m_bOpenAfter);
  if (!m_bOpenFileMode) {
    m_pTree->PopulateTree();
    if (!m_strTargetFolder.empty()) m_pTree->SelectPath(m_strTargetFolder);
  }
}

// A folder chosen in the tree becomes the target; the home folder, standing for the desktop's
// special folders, is taken as it is, without the per-image folder. The check boxes keep the
// state the user gave them.
void CImageExtractDialog::OnTreeChosen(const std::string& path) {
  if (path.empty()) return;
  // Set anew on each click, so an ordinary folder chosen after the home folder gets the per-image
  // folder again if its box is checked.
  m_bSpecialFolder = m_pTree->m_bSpecialFolder || path == HomeFolder();
  for (auto& t : m_arrTargetFolders) t = path;
  m_strTargetFolder = path;
  m_pFolder->setText(QString::fromStdString(path));
}

int CImageExtractDialog::DoModal() {
  OnInitDialog();
  if (m_bOpenFileMode) {
    OnExtract();
    return Accepted;
  }
  return exec();
}

void CImageExtractDialog::OnExtract() {
  m_bOverwrite = m_pOverwriteBox->isChecked();
  m_bOpenAfter = m_pOpenAfterBox->isChecked();
  m_bUseFolderNames = m_pFolderNamesBox->isChecked();
  m_strTargetFolder = m_pFolder->text().toStdString();
  std::string folder = m_bOpenFileMode ? m_strTargetFolder : ResolveTypedFolder(m_strTargetFolder);
  if (m_bSpecialFolder) m_bUseFolderNames = false;
  std::string name = m_arrImageNames.empty() ? std::string() : m_arrImageNames[0];
  std::string target = folder;
  if (m_bUseFolderNames && !m_bOpenFileMode) {
    std::string sub = WithoutExtension(name);
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    // For "disc.iso", "/data/out/" becomes "/data/out/disc"; the root folder "/" already ends in
    // the separator and becomes "/disc".
    if (!sub.empty()) target = (target == "/" ? target : target + "/") + sub;
  }
  m_strResolvedTarget = target;
  // One level; the extraction makes whatever else is missing for each file.
  fs::CreateFolders(target);

  // This dialog hides before the run, so the progress window gets its parent instead, and none in
  // open-file mode.
  CImageExtractProgressDialog progress(m_bOpenFileMode ? nullptr : parentWidget());
  // Each list gets one element even if the caller's is empty: the progress dialog closes without a
  // run when a list is empty.
  progress.m_arrImagePaths = {m_arrImagePaths.empty() ? std::string() : m_arrImagePaths[0]};
  progress.m_arrDisplayNames = {name};
  progress.m_arrTargetFolders = {target};
  progress.m_bOverwriteAll = m_bOverwrite;
  progress.m_bOpenFolderAfter = m_bOpenAfter;
  progress.m_bOpenFileMode = m_bOpenFileMode;
  progress.m_bSingleItem = m_bSingleEntry;
  progress.m_nItemIndex = m_nEntryIndex;
  hide();
  if (m_runProgress)
    m_runProgress(progress);
  else
    progress.DoModal();
  OnOK();
}

// Closes like a finished run; only m_strResolvedTarget, still empty, shows that no run was
// started.
void CImageExtractDialog::OnCancelButton() { OnOK(); }

void RunImageExtractCommand(QWidget* parent, const std::string& imagePath, std::optional<size_t> entryIndex) {
  CImageExtractDialog dlg(parent);
  dlg.m_arrImagePaths = {imagePath};
  dlg.m_arrImageNames = {fs::FileName(imagePath)};
  // With m_bUseFolderNames on by default, "/data/disc.iso" goes to "/data/disc" unless the user
  // chooses otherwise.
  dlg.m_arrTargetFolders = {fs::ParentFolder(imagePath)};
  dlg.m_bPresetOverwrite = true;
  dlg.m_bSingleEntry = entryIndex.has_value();
  // The 0 is only a filler: without m_bSingleEntry the index is not used.
  dlg.m_nEntryIndex = entryIndex.value_or(0);
  dlg.DoModal();
}

std::string OpenImageEntry(const std::string& imagePath, size_t index, const std::string& scratchFolder,
                           const std::function<void(const std::string&)>& openPath) {
  CImageExtractDialog dlg(nullptr);
  dlg.m_arrImagePaths = {imagePath};
  dlg.m_arrImageNames = {fs::FileName(imagePath)};
  dlg.m_arrTargetFolders = {scratchFolder};
  dlg.m_bPresetOverwrite = true;
  dlg.m_bOpenFileMode = true;
  dlg.m_bSingleEntry = true;
  dlg.m_nEntryIndex = index;
  std::string written;
  // The progress dialog is local to OnExtract, so its result has to be copied out here before it
  // is gone. Its DoModal returns after the worker has ended, so m_result is complete by then.
  dlg.m_runProgress = [&](CImageExtractProgressDialog& progress) {
    progress.m_openPath = openPath;
    progress.DoModal();
    written = progress.m_result.lastWritten;
  };
  dlg.DoModal();
  return written;
}

}  // namespace kestrel::platter
