// The folder tree of the extract-options dialog: the file system from "/" and the home folder,
// filled as items are expanded. Items whose name holds ".zip" are never listed.
#pragma once
#include <QTreeWidget>
#include <string>
#include <vector>

class CShellFolderTree : public QTreeWidget {
  Q_OBJECT
 public:
  explicit CShellFolderTree(QWidget* parent = nullptr);

  // The top items (by default "/" and the home folder); clears the tree.
  void PopulateTree(const std::vector<std::string>& roots = {});
  // Expands the items down to the folder and selects the deepest one reached; false when the path
  // lies under no root or a level is missing.
  bool ExpandToPath(const std::string& path);
  bool SelectPath(const std::string& path) { return ExpandToPath(path); }
  std::string PathOf(const QTreeWidgetItem* item) const;
  QTreeWidgetItem* ItemFor(const std::string& path) const;

  // Set by a click: the folder clicked and whether it has a folder of its own.
  bool m_bPathChanged = false;
  bool m_bSpecialFolder = false;
  std::string m_strSelectedPath;

 signals:
  void pathClicked(const QString& path);

 private:
  void Fill(QTreeWidgetItem* item);
  QTreeWidgetItem* AddItem(QTreeWidgetItem* parent, const std::string& path, const QString& text);
  static bool Hidden(const std::string& name);
};
