// Icons and type names of file names, from the desktop's MIME database: the answer depends on
// the name only, the file need not exist.
#pragma once
#include <QIcon>
#include <QString>

class CShellFileInfo {
 public:
  virtual ~CShellFileInfo() = default;
  static QIcon GetIcon(const QString& name);
  static QIcon GetFolderIcon();
  static QString GetTypeName(const QString& name);
};
