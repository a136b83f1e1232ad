// The folder tree of the main window: the root item carries the archive's file name, the other
// items are its folders in the order the document found them (never sorted).
#pragma once
#include <QTreeWidget>
#include <string>
#include <vector>

class CKestrelDoc;
struct FolderNode;

class CLeftView : public QTreeWidget {
  Q_OBJECT
 public:
  CLeftView(CKestrelDoc* doc, QWidget* parent = nullptr);

  // Rebuilds the tree from the document's nodes (parents come before their children).
  void ShowTree(const std::string& rootText, const std::vector<FolderNode>& nodes);
  void ResetTree(const QString& rootText);
  QTreeWidgetItem* InsertFolder(QTreeWidgetItem* parent, const QString& name);
  // Expands and selects a node's item; -1 is the root item.
  void SelectNode(int nodeIndex);
  void SelectItem(QTreeWidgetItem* item);
  // The item's text after those of its ancestors, joined with '\' (the root's text first).
  QString GetItemPath(QTreeWidgetItem* item) const;
  QTreeWidgetItem* RootItem() const { return m_pRootItem; }
  QTreeWidgetItem* NodeItem(int index) const;

  bool m_bBuilding = false;

 private:
  void OnSelChanged(QTreeWidgetItem* current);
  CKestrelDoc* m_pDoc;
  QTreeWidgetItem* m_pRootItem = nullptr;
  std::vector<QTreeWidgetItem*> m_nodeItems;
  QIcon m_folderIcon;
};
