// The contents of the selected image (lower right pane): the image as the one top row and its
// folders and files below it, with name, type, size and date. The document fills it level by
// level; presses in the tree ask for the deeper levels.
#pragma once
#include <QHash>
#include <QIcon>
#include <QWidget>
#include <string>

#include "common/wintime.h"

class QTreeWidgetItem;

namespace kestrel::platter {

class CPlatterDoc;
class CTreeListCtrl;

class CFileView : public QWidget {
  Q_OBJECT
 public:
  enum Column { kName, kType, kSize, kDate };
  static constexpr const char* kFolderType = "Folder";

  CFileView(CPlatterDoc* doc, QWidget* parent = nullptr);
  ~CFileView() override;

  // File name and full path of the image shown; the document sets them before it fills the view.
  std::string m_strImageName;
  std::string m_strImagePath;
  // Set by the document while it adds entries: the view calls nothing back meanwhile.
  bool m_bBusy = false;
  // Left-button presses in the tree since the root row was set.
  int m_nPressCount = 0;

  QTreeWidgetItem* SetRootItem(const std::string& label, const std::string& imagePath);
  QTreeWidgetItem* AddTopEntry(const std::string& lookupName, const std::string& name, uint32_t attributes,
                               uint64_t size, const SYSTEMTIME& time);
  QTreeWidgetItem* AddChildEntry(QTreeWidgetItem* parent, const std::string& lookupName, const std::string& name,
                                 uint32_t attributes, uint64_t size, const SYSTEMTIME& time);
  void ClearContents();
  // The selected entry's path ("\" between levels) into the document's chosen entry path; false
  // with nothing selected (the path is emptied) or the root row selected (the path stays).
  bool GetSelectedEntryPath();

  // From the tree.
  void OnTreePress();
  void OnEntryDoubleClick();
  void OnHeaderClick(int column);

  CTreeListCtrl* Tree() const { return m_pTree; }
  QTreeWidgetItem* RootItem() const { return m_pRoot; }

 private:
  struct TypeInfo {
    QIcon icon;
    QString name;
  };
  const TypeInfo& TypeOf(const std::string& lookupName);
  void FillRow(QTreeWidgetItem* row, const std::string& lookupName, const std::string& name, uint32_t attributes,
               uint64_t size, const SYSTEMTIME& time);

  CPlatterDoc* m_pDoc;
  CTreeListCtrl* m_pTree;
  QTreeWidgetItem* m_pRoot = nullptr;
  QIcon m_folderIcon;
  // Icons and type names depend on the name's extension only: looked up once per extension.
  QHash<QString, TypeInfo> m_types;
};

}  // namespace kestrel::platter
