/*
 * Shows the document's folder nodes as a tree and turns a selection there into a call back to the
 * document. ShowTree rebuilds the items and keeps them in m_nodeItems in node order, so a node's
 * index finds its item later. A new current item, set by the user or through SelectNode, reaches
 * OnSelChanged, which asks the document for the root list or for one folder by its path.
 */
#include "browser/left_view.h"

#include <QApplication>
#include <QHeaderView>
#include <QStyle>

#include "browser/kestrel_doc.h"

CLeftView::CLeftView(CKestrelDoc* doc, QWidget* parent) : QTreeWidget(parent), m_pDoc(doc) {
  setHeaderHidden(true);
  setColumnCount(1);
  setRootIsDecorated(true);
  setSortingEnabled(false);
  setUniformRowHeights(true);
  // A closed folder, and an open one while selected.
  QStyle* st = style();
  m_folderIcon.addPixmap(st->standardIcon(QStyle::SP_DirClosedIcon).pixmap(16, 16), QIcon::Normal);
  m_folderIcon.addPixmap(st->standardIcon(QStyle::SP_DirOpenIcon).pixmap(16, 16), QIcon::Selected);
  connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* cur, QTreeWidgetItem*) { OnSelChanged(cur); });
}

void CLeftView::ResetTree(const QString& rootText) {
  clear();
  // clear() deletes the items, so the pointers kept to them must go at the same time.
  m_nodeItems.clear();
  m_pRootItem = nullptr;
  // An archive being opened shows nothing until its listing is done.
  if (rootText.isEmpty()) return;
  m_pRootItem = new QTreeWidgetItem(this, QStringList(rootText));
  m_pRootItem->setIcon(0, m_folderIcon);
}

QTreeWidgetItem* CLeftView::InsertFolder(QTreeWidgetItem* parent, const QString& name) {
  auto* item = new QTreeWidgetItem(parent, QStringList(name));
  item->setIcon(0, m_folderIcon);
  return item;
}

void CLeftView::ShowTree(const std::string& rootText, const std::vector<FolderNode>& nodes) {
  // While this is set, OnSelChanged ignores the changes of current item that clearing and filling
  // cause.
  m_bBuilding = true;
  setUpdatesEnabled(false);
  ResetTree(QString::fromStdString(rootText));
  if (m_pRootItem) {
    m_nodeItems.reserve(nodes.size());
    for (const FolderNode& node : nodes) {
      // Only items already made can be parents: with nodes (a, -1) and (b, 0), a goes under the
      // root and b under a. An index out of range falls back to the root.
      QTreeWidgetItem* parent = node.m_nParentIndex >= 0 && size_t(node.m_nParentIndex) < m_nodeItems.size()
                                    ? m_nodeItems[size_t(node.m_nParentIndex)]
                                    : m_pRootItem;
      m_nodeItems.push_back(InsertFolder(parent, QString::fromStdString(node.m_szName)));
    }
  }
  setCurrentItem(nullptr);
  setUpdatesEnabled(true);
  m_bBuilding = false;
}

QTreeWidgetItem* CLeftView::NodeItem(int index) const {
  if (index < 0) return m_pRootItem;
  return size_t(index) < m_nodeItems.size() ? m_nodeItems[size_t(index)] : nullptr;
}

void CLeftView::SelectNode(int nodeIndex) { SelectItem(NodeItem(nodeIndex)); }

void CLeftView::SelectItem(QTreeWidgetItem* item) {
  if (!item) return;
  item->setExpanded(true);
  if (currentItem() == item)
    OnSelChanged(item);  // selecting the current item again still shows its rows
  else
    setCurrentItem(item);
}

QString CLeftView::GetItemPath(QTreeWidgetItem* item) const {
  QString path;
  for (QTreeWidgetItem* it = item; it; it = it->parent()) path = path.isEmpty() ? it->text(0) : it->text(0) + "/" + path;
  return path;
}

void CLeftView::OnSelChanged(QTreeWidgetItem* current) {
  if (m_bBuilding || !current || !m_pDoc) return;
  if (current == m_pRootItem)
    m_pDoc->BuildRootList();
  else
    m_pDoc->ShowFolder(GetItemPath(current).toStdString());
}
