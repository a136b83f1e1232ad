/*
 * A flat table whose columns come from a layout string and whose rows sort on a click on a
 * heading. Columns have to be set before rows are inserted, because each new row copies the
 * headings' alignment. A 32-bit user value travels with each row in column 0, so it survives
 * sorting and is what a delete filter gets to see. Row numbers are positions and change with each
 * sort, insert or delete.
 */
#include "isotool/ui/sort_list_ctrl.h"

#include <QHeaderView>
#include <algorithm>

#include "isotool/core/sort_compare.h"

namespace kestrel::platter {
namespace {
constexpr int kUserDataRole = Qt::UserRole;
}

CSortListCtrl::CSortListCtrl(QWidget* parent) : QTreeWidget(parent) {
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);  // full-row select
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setColumnCount(0);
  header()->setSectionsClickable(true);
  header()->setStretchLastSection(false);
  connect(header(), &QHeaderView::sectionClicked, this, [this](int c) { OnColumnClick(c); });
}

// Adds to the columns already there. With two columns and a layout of three, first is 2 and the
// new ones become 2, 3 and 4. The old headings are collected first because setHeaderLabels gets
// the full list.
bool CSortListCtrl::SetColumnsFromLayout(const std::string& layout) {
  QStringList labels;
  for (int c = 0; c < columnCount(); ++c) labels << headerItem()->text(c);
  std::vector<ColumnLayout> cols = ParseColumnLayout(layout);
  int first = columnCount();
  for (const ColumnLayout& c : cols) labels << QString::fromStdString(c.heading);
  setColumnCount(labels.size());
  setHeaderLabels(labels);
  for (size_t i = 0; i < cols.size(); ++i) {
    int c = first + int(i);
    setColumnWidth(c, cols[i].width);
    Qt::Alignment a = cols[i].align == ColumnLayout::kCenter  ? Qt::AlignHCenter
                      : cols[i].align == ColumnLayout::kRight ? Qt::AlignRight
                                                            : Qt::AlignLeft;
    headerItem()->setTextAlignment(c, a | Qt::AlignVCenter);
  }
  return true;
}

int CSortListCtrl::InsertRow(int row, const std::string& text, uint32_t userData) {
  // Out-of-range positions are moved to the nearest end: with 4 rows, -1 becomes 0 and 99 becomes
  // 4, an append. The caller gets the row really used.
  row = std::clamp(row, 0, topLevelItemCount());
  auto* item = new QTreeWidgetItem;
  item->setText(0, QString::fromStdString(text));
  item->setData(0, kUserDataRole, userData);
  for (int c = 0; c < columnCount(); ++c) item->setTextAlignment(c, Qt::Alignment(headerItem()->textAlignment(c)));
  insertTopLevelItem(row, item);
  return row;
}

void CSortListCtrl::SetCell(int row, int column, const std::string& text) {
  if (IsValidRow(row) && column >= 0 && column < columnCount()) topLevelItem(row)->setText(column, QString::fromStdString(text));
}

std::string CSortListCtrl::Cell(int row, int column) const {
  return IsValidRow(row) ? topLevelItem(row)->text(column).toStdString() : std::string();
}

uint32_t CSortListCtrl::GetRowUserData(int row) const {
  // Gives 0 for an invalid row, which can't be told from a stored 0.
  return IsValidRow(row) ? topLevelItem(row)->data(0, kUserDataRole).toUInt() : 0;
}

bool CSortListCtrl::DeleteRow(int row, bool selectNext, const RowFilter& filter) {
  if (!IsValidRow(row)) return false;
  // The filter must return true to let the row go; an empty filter allows it.
  if (filter && !filter(GetRowUserData(row))) return false;
  delete takeTopLevelItem(row);
  // After the removal the same number means the next row. When the last of 5 rows, number 4, is
  // deleted, the clamp selects row 3.
  if (selectNext) SelectRow(row, true);
  return true;
}

// Takes row 0 again and again and ends when the list is empty or the filter refuses the row now on
// top.
int CSortListCtrl::DeleteAllRows(const RowFilter& filter) {
  int n = 0;
  while (DeleteRow(0, false, filter)) ++n;
  return n;
}

bool CSortListCtrl::SelectRow(int row, bool clamp) {
  // Must come before the clamp, whose upper bound would be -1 on an empty list, below its lower
  // bound.
  if (topLevelItemCount() == 0) return false;
  if (!IsValidRow(row)) {
    if (!clamp) return false;
    row = std::clamp(row, 0, topLevelItemCount() - 1);
  }
  topLevelItem(row)->setSelected(true);
  return true;
}

void CSortListCtrl::OnColumnClick(int column) {
  // A second click on the same column turns the order round; another column starts ascending.
  bool ascending = column == m_nSortColumn ? !m_bSortAscending : true;
  SortByColumn(column, ascending);
}

void CSortListCtrl::SortByColumn(int column, bool ascending) {
  if (column < 0 || column >= columnCount()) return;
  m_nSortColumn = column;
  m_bSortAscending = ascending;
  header()->setSortIndicatorShown(true);
  header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  // The rows are taken out, ordered as pointers and put back, so the items and their user values
  // stay the same objects.
  std::vector<QTreeWidgetItem*> rows;
  while (topLevelItemCount() > 0) rows.push_back(takeTopLevelItem(0));
  std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* x, QTreeWidgetItem* y) {
    int c = CompareCells(x->text(column).toStdString(), y->text(column).toStdString());
    // Equal cells give false in both directions, so the stable sort leaves them in their earlier
    // order. Sorting by one column and then another keeps the first order within equal cells.
    return ascending ? c < 0 : c > 0;
  });
  for (QTreeWidgetItem* r : rows) addTopLevelItem(r);
}

}  // namespace kestrel::platter
