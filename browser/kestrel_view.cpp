/*
 * Shows the document's rows as a flat seven-column list and turns clicks on folder rows into
 * navigation. RefreshList takes the rows from the document, FillList converts them and hands them
 * to the model, and FitColumns then sizes the columns from the cell texts. A click goes back to
 * the document, which may refill the list while a double click is still under way; a fill counter
 * detects that.
 */
#include "browser/kestrel_view.h"

#include <QFontInfo>
#include <QHeaderView>
#include <QMouseEvent>
#include <algorithm>
#include <unordered_set>

#include "browser/kestrel_doc.h"
#include "widgets/shell_file_info.h"

namespace {

// The position is the column number shared with kColumnWidths and the switch in CellText, so a
// reordering has to change all three.
const char* const kColumnTitles[7] = {" 이름", "압축크기", "크기", "압축률", "종류", "바뀐날짜", "설명"};
// Widths drawn for a 9-point font of 12 pixels; a larger font widens them in proportion.
const int kColumnWidths[7] = {120, 80, 70, 70, 80, 100, 80};
constexpr double kDesignFontPixels = 12.0;
// Rows measured one by one; past them only texts about as long as the longest so far.
constexpr int kRowsMeasuredAll = 5000;

// "a.tar.GZ" gives ".gz". Names without a dot share the empty key, and so share one cached type
// name and icon.
QString ExtensionKey(const QString& name) {
  int dot = name.lastIndexOf('.');
  return dot < 0 ? QString() : name.mid(dot).toLower();
}

}  // namespace

CArchiveListModel::Row CArchiveListModel::RowFromItem(const ArchiveListItem& item) {
  Row row;
  row.name = QString::fromStdString(item.m_strName);
  // "Parent Folder" also contains "Folder", so the narrower test is made inside the wider one.
  // Without either word the row keeps its default kind.
  if (item.m_strType.find("Folder") != std::string::npos)
    row.kind = item.m_strType.find("Parent Folder") != std::string::npos ? kParent : kFolder;
  if (row.kind == kParent) row.name = QStringLiteral("..");
  row.packed = item.m_nPackedSize;
  row.size = item.m_nSize;
  row.ratio = item.m_nRatio;
  row.date = QString::fromStdString(item.m_strDate);
  row.description = QString::fromStdString(item.m_strDescription);
  return row;
}

void CArchiveListModel::SetRows(std::vector<Row> rows) {
  beginResetModel();
  // Swapped between begin and end of a reset, which tells the view to drop its indexes and
  // selection into the old rows.
  m_rows = std::move(rows);
  endResetModel();
}

// Asks the shell once per extension. FitColumns reads this text for every file row it visits, so
// the cache matters for large archives.
QString CArchiveListModel::TypeNameOf(const QString& name) const {
  QString key = ExtensionKey(name);
  auto it = m_typeNames.find(key);
  if (it != m_typeNames.end()) return *it;
  QString type = CShellFileInfo::GetTypeName(name);
  m_typeNames.insert(key, type);
  return type;
}

QIcon CArchiveListModel::IconOf(const QString& name) const {
  QString key = ExtensionKey(name);
  auto it = m_icons.find(key);
  if (it != m_icons.end()) return *it;
  QIcon icon = CShellFileInfo::GetIcon(name);
  m_icons.insert(key, icon);
  return icon;
}

QString CArchiveListModel::CellText(int r, int column) const {
  if (r < 0 || size_t(r) >= m_rows.size()) return {};
  const Row& row = m_rows[size_t(r)];
  if (row.kind != kFile) {
    if (column == 0) return row.name;
    // OnClickList recognizes folder rows by these two texts, so a change or translation here has
    // to be made there as well.
    if (column == 4) return row.kind == kParent ? QStringLiteral("Parent Folder") : QStringLiteral("File Folder");
    return {};
  }
  switch (column) {
    case 0: return row.name;
    case 1: return QString::number(row.packed);
    case 2: return QString::number(row.size);
    case 3: return QString::number(row.ratio) + "%";
    case 4: return TypeNameOf(row.name);
    case 5: return row.date;
    case 6: return row.description;
    default: return {};
  }
}

QVariant CArchiveListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  // Goes through CellText, the same source FitColumns measures, so the shown and the measured text
  // agree.
  if (role == Qt::DisplayRole) return CellText(index.row(), index.column());
  if (role == Qt::DecorationRole && index.column() == 0) {
    const Row& row = m_rows[size_t(index.row())];
    return row.kind == kFile ? IconOf(row.name) : CShellFileInfo::GetFolderIcon();
  }
  return {};
}

QVariant CArchiveListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 7)
    return QString::fromUtf8(kColumnTitles[section]);
  if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

CKestrelView::CKestrelView(CKestrelDoc* doc, QWidget* parent) : QTreeView(parent), m_pDoc(doc), m_model(this) {
  setModel(&m_model);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setSortingEnabled(false);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  header()->setSectionsClickable(true);
  header()->setHighlightSections(true);
  connect(this, &QAbstractItemView::clicked, this, &CKestrelView::OnClickList);
  FitColumns();
}

void CKestrelView::FitColumns() {
  // An 18-pixel font gives 1.5 and widens the 120 of the first column to 180. Smaller fonts keep
  // the factor 1.0, so columns never go below the design widths.
  double scale = std::max(1.0, QFontInfo(font()).pixelSize() / kDesignFontPixels);
  // A very long name may still be cut: the other columns stay in view.
  const int nameCap = fontMetrics().averageCharWidth() * 60;
  // Filled from the view so that the delegate measures with the font and icon size actually drawn.
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const int rows = m_model.rowCount();
  for (int c = 0; c < 7; ++c) {
    int width = std::max(int(kColumnWidths[c] * scale), header()->sectionSizeHint(c));
    int longest = 0, content = 0;
    for (int r = 0; r < rows; ++r) {
      QModelIndex index = m_model.index(r, c);
      int chars = int(m_model.CellText(r, c).size());
      // With a longest text of 20 characters, a late row of 15 is skipped and one of 16 is
      // measured: a slightly shorter text can still be wider in a proportional font.
      if (r >= kRowsMeasuredAll && chars + 4 < longest) continue;
      longest = std::max(longest, chars);
      content = std::max(content, itemDelegate()->sizeHint(option, index).width());
    }
    // The cap applies only to what the names ask for; a base or header width above it still wins.
    width = std::max(width, c == 0 ? std::min(content, nameCap) : content);
    setColumnWidth(c, width);
  }
}

void CKestrelView::RefreshList() { FillList(m_pDoc ? m_pDoc->GetListItems() : std::vector<ArchiveListItem>()); }

void CKestrelView::FillList(const std::vector<ArchiveListItem>& items) {
  std::vector<CArchiveListModel::Row> rows;
  rows.reserve(items.size());
  std::unordered_set<std::string> folders;
  for (const ArchiveListItem& item : items) {
    CArchiveListModel::Row row = CArchiveListModel::RowFromItem(item);
    // A folder already shown is not shown twice.
    if (row.kind == CArchiveListModel::kFolder && !folders.insert(item.m_strName).second) continue;
    rows.push_back(std::move(row));
  }
  // The model needs its new rows before FitColumns runs, since that measures whatever the model
  // holds.
  m_model.SetRows(std::move(rows));
  ++m_nFills;
  FitColumns();
}

void CKestrelView::mousePressEvent(QMouseEvent* event) {
  // Recorded before the base class handles the press. Qt delivers the second press of a double
  // click as a double-click event, so this value still belongs to the first one.
  m_nFillsAtPress = m_nFills;
  QTreeView::mousePressEvent(event);
}

void CKestrelView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The first click navigated: the second one is not a click on whatever row is there now.
  if (m_nFills != m_nFillsAtPress) {
    event->accept();
    return;
  }
  QTreeView::mouseDoubleClickEvent(event);
}

std::vector<std::string> CKestrelView::SelectedRowNames() const {
  std::vector<std::string> names;
  if (!selectionModel()) return names;
  // selectedRows(0) gives one index per fully selected row, not one per cell. The parent row comes
  // along as "..", which CollectSelection in the document skips.
  for (const QModelIndex& index : selectionModel()->selectedRows(0)) names.push_back(m_model.CellText(index.row(), 0).toStdString());
  return names;
}

int CKestrelView::CopySelectionToDoc() {
  if (!m_pDoc) return 0;
  // Stores bare row names without the current folder, unlike CollectSelection, which puts stored
  // entry names into the same field.
  m_pDoc->m_saSelection = SelectedRowNames();
  return m_pDoc->m_saSelection.empty() ? 0 : 1;
}

bool CKestrelView::FindRow(const QString& name) const {
  for (const auto& row : m_model.Rows())
    if (row.name == name) return true;
  return false;
}

// Acts on a click in any column, because the kind is read from column 4 of the clicked row. The
// document call may replace the rows, so the index must not be used after it.
void CKestrelView::OnClickList(const QModelIndex& index) {
  if (!index.isValid() || !m_pDoc) return;
  QString type = m_model.CellText(index.row(), 4);
  if (type.contains("File Folder"))
    m_pDoc->EnterFolder(m_model.CellText(index.row(), 0).toStdString());
  else if (type.contains("Parent Folder"))
    m_pDoc->GoUp();
}
