/*
 * Shows folders as a tree that reads the disk one level at a time. Each item carries its full path
 * and a flag telling whether its folder was read. Expanding an item, by hand or from PopulateTree,
 * emits itemExpanded, which leads to Fill, and Fill adds the children through AddItem.
 * ExpandToPath walks the same items downwards by comparing path prefixes, while a click records
 * the folder in the public members.
 */
#include "widgets/shell_folder_tree.h"

#include <QDir>
#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {
constexpr int kPathRole = Qt::UserRole;
constexpr int kFilledRole = Qt::UserRole + 1;
namespace stdfs = std::filesystem;

// "/srv/a//" becomes "/srv/a", while "/" and an empty path stay as they are, so paths can be
// compared as plain strings.
std::string Trimmed(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}
}  // namespace

CShellFolderTree::CShellFolderTree(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setRootIsDecorated(true);
  connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { Fill(item); });
  // The top items stay open.
  connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
    if (!item->parent()) item->setExpanded(true);
  });
  connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
    // The members are set before the signal, so a directly connected slot already sees the new
    // folder.
    m_strSelectedPath = PathOf(item);
    m_bSpecialFolder = m_strSelectedPath.empty();
    m_bPathChanged = true;
    emit pathClicked(QString::fromStdString(m_strSelectedPath));
  });
}

bool CShellFolderTree::Hidden(const std::string& name) {
  // Matches anywhere in the name and in either case: "Old.ZIP.d" is hidden too.
  return QString::fromStdString(name).toLower().contains(QStringLiteral(".zip"));
}

std::string CShellFolderTree::PathOf(const QTreeWidgetItem* item) const {
  return item ? item->data(0, kPathRole).toString().toStdString() : std::string();
}

QTreeWidgetItem* CShellFolderTree::AddItem(QTreeWidgetItem* parent, const std::string& path, const QString& text) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
  item->setText(0, text);
  item->setData(0, kPathRole, QString::fromStdString(path));
  item->setData(0, kFilledRole, false);
  // Shows the expand mark without reading the folder yet.
  item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  return item;
}

void CShellFolderTree::PopulateTree(const std::vector<std::string>& roots) {
  clear();
  std::vector<std::string> top = roots;
  if (top.empty()) top = {"/", Trimmed(QDir::homePath().toStdString())};
  for (const auto& r : top) {
    std::string p = Trimmed(r);
    auto* item = AddItem(nullptr, p, p == "/" ? QStringLiteral("/") : QString::fromStdString(p));
    item->setExpanded(true);
  }
}

void CShellFolderTree::Fill(QTreeWidgetItem* item) {
  if (item->data(0, kFilledRole).toBool()) return;
  // Marked before reading, so an empty or unreadable folder isn't read again; later disk changes
  // show only after PopulateTree rebuilds the tree.
  item->setData(0, kFilledRole, true);
  std::string base = PathOf(item);
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code overloads a failure ends the loop instead of throwing, and the names found
  // so far are kept.
  for (stdfs::directory_iterator it(base, stdfs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    // Follows symbolic links, so a link to a folder is listed. The separate error code lets one
    // bad entry be skipped without ending the loop.
    if (!it->is_directory(e2)) continue;
    std::string name = it->path().filename().string();
    if (Hidden(name)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  // The root adds no text of its own, giving "/etc" and not "//etc".
  for (const auto& n : names) AddItem(item, (base == "/" ? "" : base) + "/" + n, QString::fromStdString(n));
  if (names.empty()) item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

QTreeWidgetItem* CShellFolderTree::ItemFor(const std::string& path) const {
  std::string p = Trimmed(path);
  // Sees only items already created; folders not yet expanded aren't found.
  for (QTreeWidgetItemIterator it(const_cast<CShellFolderTree*>(this)); *it; ++it)
    if (PathOf(*it) == p) return *it;
  return nullptr;
}

bool CShellFolderTree::ExpandToPath(const std::string& path) {
  std::string p = Trimmed(path);
  if (p.empty() || p[0] != '/') return false;
  // The root holding the path most closely (the home folder before "/").
  QTreeWidgetItem* best = nullptr;
  size_t bestLen = 0;
  for (int i = 0; i < topLevelItemCount(); ++i) {
    std::string r = PathOf(topLevelItem(i));
    // The added slash keeps siblings apart: for root "/srv/a", the path "/srv/ab" compares
    // "/srv/ab" with "/srv/a/" and fails.
    bool under = r == "/" || p == r || p.compare(0, r.size() + 1, r + "/") == 0;
    if (under && (!best || r.size() > bestLen)) best = topLevelItem(i), bestLen = r.size();
  }
  if (!best) return false;
  QTreeWidgetItem* cur = best;
  bool complete = true;
  while (PathOf(cur) != p) {
    cur->setExpanded(true);
    // Called directly because an item that is already open emits no itemExpanded; the flag makes a
    // second call harmless.
    Fill(cur);
    std::string base = PathOf(cur);
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < cur->childCount() && !next; ++i) {
      std::string c = PathOf(cur->child(i));
      if (p == c || p.compare(0, c.size() + 1, c + "/") == 0) next = cur->child(i);
    }
    if (!next) {
      complete = false;
      break;
    }
    cur = next;
  }
  // Emits no itemClicked, so the members set by a click keep their values.
  setCurrentItem(cur);
  scrollToItem(cur);
  return complete;
}
