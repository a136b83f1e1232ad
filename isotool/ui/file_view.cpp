/*
 * Shows the contents of one disc image as rows below a single root row. The document drives it:
 * SetRootItem starts a new image, then AddTopEntry and AddChildEntry add rows, and the row each
 * returns is the parent for the next level. Presses and double clicks go back to the document
 * unless m_bBusy is set. Row pointers hold only until the next SetRootItem or ClearContents, which
 * delete the rows.
 */
#include "isotool/ui/file_view.h"

#include <QHeaderView>
#include <QVBoxLayout>

#include "formats/iso_reader.h"
#include "isotool/core/image_contents.h"
#include "isotool/core/tree_list.h"
#include "isotool/ui/column_fit.h"
#include "isotool/ui/platter_doc.h"
#include "isotool/ui/tree_list_ctrl.h"
#include "widgets/shell_file_info.h"

namespace kestrel::platter {

CFileView::CFileView(CPlatterDoc* doc, QWidget* parent) : QWidget(parent), m_pDoc(doc) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_pTree = new CTreeListCtrl(this, this);
  layout->addWidget(m_pTree);
  m_pTree->InsertColumn(kName, QStringLiteral("이름"), 0, 200);
  m_pTree->InsertColumn(kType, QStringLiteral("종류"), 0, 110);
  m_pTree->InsertColumn(kSize, QStringLiteral("크기"), 0, 110);
  m_pTree->InsertColumn(kDate, QStringLiteral("날짜"), 0, 110);
  SYSTEMTIME widest;  // two-digit fields: the longest date text
  widest.wYear = 2000, widest.wMonth = 12, widest.wDay = 28, widest.wHour = 20, widest.wMinute = 58, widest.wSecond = 58;
  FitColumnToText(m_pTree, kDate, QString::fromStdString(ContentDateText(widest)));
  connect(m_pTree->header(), &QHeaderView::sectionClicked, this, &CFileView::OnHeaderClick);
  m_folderIcon = CShellFileInfo::GetFolderIcon();
  if (m_pDoc) m_pDoc->m_pFileView = this;
}

CFileView::~CFileView() {
  // Another view may have registered with the document since; its pointer must stay.
  if (m_pDoc && m_pDoc->m_pFileView == this) m_pDoc->m_pFileView = nullptr;
}

const CFileView::TypeInfo& CFileView::TypeOf(const std::string& lookupName) {
  QString name = QString::fromStdString(lookupName);
  int slash = name.lastIndexOf('\\');
  if (slash >= 0) name = name.mid(slash + 1);
  int dot = name.lastIndexOf('.');
  // The key is the lower-case extension with its dot: "DIR\README.TXT" gives ".txt". A name
  // without a dot, or with one only at its start such as ".profile", is its own key.
  QString key = dot > 0 ? name.mid(dot).toLower() : name;
  auto it = m_types.find(key);
  if (it == m_types.end())
    it = m_types.insert(key, {CShellFileInfo::GetIcon(name), CShellFileInfo::GetTypeName(name)});
  // The reference points into the hash, so use it before the next call, which may insert and move
  // the entries.
  return *it;
}

void CFileView::FillRow(QTreeWidgetItem* row, const std::string& lookupName, const std::string& name,
                        uint32_t attributes, uint64_t size, const SYSTEMTIME& time) {
  row->setText(kName, QString::fromStdString(name));
  if (attributes == ImageContents::kFolder) {
    row->setIcon(kName, m_folderIcon);
    row->setText(kType, QString::fromUtf8(kFolderType));
  } else {
    const TypeInfo& type = TypeOf(lookupName);
    row->setIcon(kName, type.icon);
    row->setText(kType, type.name);
  }
  row->setText(kSize, QString::number(size));
  row->setText(kDate, QString::fromStdString(ContentDateText(time)));
}

QTreeWidgetItem* CFileView::SetRootItem(const std::string& label, const std::string& imagePath) {
  m_pTree->clear();
  m_nPressCount = 0;
  m_pRoot = new TreeListRow(m_pTree);
  m_pRoot->setText(kName, QString::fromStdString(label));
  m_pRoot->setIcon(kName, CShellFileInfo::GetIcon(QString::fromStdString(imagePath)));
  m_pRoot->setExpanded(true);
  return m_pRoot;
}

QTreeWidgetItem* CFileView::AddTopEntry(const std::string& lookupName, const std::string& name, uint32_t attributes,
                                        uint64_t size, const SYSTEMTIME& time) {
  return m_pRoot ? AddChildEntry(m_pRoot, lookupName, name, attributes, size, time) : nullptr;
}

QTreeWidgetItem* CFileView::AddChildEntry(QTreeWidgetItem* parent, const std::string& lookupName,
                                          const std::string& name, uint32_t attributes, uint64_t size,
                                          const SYSTEMTIME& time) {
  if (!parent) return nullptr;
  auto* row = new TreeListRow(parent);
  FillRow(row, lookupName, name, attributes, size, time);
  return row;
}

void CFileView::ClearContents() {
  m_pTree->clear();
  // clear() has deleted the root row, and AddTopEntry tests this pointer before using it.
  m_pRoot = nullptr;
  m_strImageName.clear();
  m_strImagePath.clear();
}

bool CFileView::GetSelectedEntryPath() {
  QList<QTreeWidgetItem*> selected = m_pTree->selectedItems();
  if (selected.isEmpty()) {
    if (m_pDoc) m_pDoc->m_strChosenEntryPath.clear();
    return false;
  }
  QTreeWidgetItem* item = selected.front();
  if (item == m_pRoot || !item->parent()) return false;
  QString path = item->text(kName);
  // Puts the parents in front, leaving the root row out: file C in folder B in folder A gives
  // A\B\C.
  for (QTreeWidgetItem* up = item->parent(); up && up != m_pRoot; up = up->parent())
    path = up->text(kName) + QChar(CIsoReader::kSeparator) + path;
  if (m_pDoc) m_pDoc->m_strChosenEntryPath = path.toStdString();
  return true;
}

void CFileView::OnTreePress() {
  if (m_bBusy || !m_pDoc) return;
  if (m_strImageName.size() > 1) {
    // The count is tested before it is raised, so the first press after SetRootItem asks for
    // nothing, the second for level 2, the third for levels 3 to 4 and the fourth for the deep
    // ones. Presses while busy are not counted.
    if (m_nPressCount == 1) m_pDoc->AddContentsLevel2();
    else if (m_nPressCount == 2) m_pDoc->AddContentsLevels3To4();
    else if (m_nPressCount == 3) m_pDoc->AddDeepContentsLevels();
  }
  ++m_nPressCount;
}

void CFileView::OnEntryDoubleClick() {
  if (m_bBusy || !m_pDoc) return;
  m_pDoc->OpenChosenEntry();
}

void CFileView::OnHeaderClick(int column) {
  // Read before the loop resets the marks. Mark 0 stands for ascending, 1 for descending, -1 for
  // unsorted: a column at -1 sorts ascending and gets 0, and the next click on it finds 0 and
  // sorts descending.
  bool ascending = m_pTree->GetSortMark(column) != 0;
  for (int c = 0; c < m_pTree->columnCount(); ++c) m_pTree->SetSortMark(c, -1);
  m_pTree->SetSortMark(column, ascending ? 0 : 1);
  m_pTree->SortAllLevels(column, ascending);
}

}  // namespace kestrel::platter
