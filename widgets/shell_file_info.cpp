#include "widgets/shell_file_info.h"

#include <QApplication>
#include <QMimeDatabase>
#include <QStyle>

namespace {

QMimeType MimeOfName(const QString& name) {
  static QMimeDatabase db;
  return db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
}

}  // namespace

QIcon CShellFileInfo::GetIcon(const QString& name) {
  QMimeType mime = MimeOfName(name);
  QIcon icon = QIcon::fromTheme(mime.iconName());
  if (icon.isNull()) icon = QIcon::fromTheme(mime.genericIconName());
  // Without an icon theme the style's plain file picture stands in.
  if (icon.isNull() && qApp) icon = qApp->style()->standardIcon(QStyle::SP_FileIcon);
  return icon;
}

QIcon CShellFileInfo::GetFolderIcon() {
  QIcon icon = QIcon::fromTheme(QStringLiteral("folder"));
  if (icon.isNull() && qApp) icon = qApp->style()->standardIcon(QStyle::SP_DirIcon);
  return icon;
}

QString CShellFileInfo::GetTypeName(const QString& name) {
  QMimeType mime = MimeOfName(name);
  if (mime.isDefault()) {
    // Like the shell: an unknown extension is "<EXT> File", no extension just "File".
    int dot = name.lastIndexOf('.');
    if (dot > 0 && dot + 1 < name.size()) return name.mid(dot + 1).toUpper() + QStringLiteral(" File");
    return QStringLiteral("File");
  }
  return mime.comment();
}
