// A report list that takes its columns from one layout text and sorts its rows when a
// heading is clicked: ascending first, the other way on the next click of the same heading.
#pragma once
#include <QTreeWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrel::platter {

class CSortListCtrl : public QTreeWidget {
  Q_OBJECT
 public:
  explicit CSortListCtrl(QWidget* parent = nullptr);

  // Adds the columns after the existing ones (see ParseColumnLayout).
  bool SetColumnsFromLayout(const std::string& layout);
  int GetColumnCount() const { return columnCount(); }
  // Inserts a row at `row` (clamped to the end) with column 0's text and the owner's value;
  // returns its index.
  int InsertRow(int row, const std::string& text, uint32_t userData = 0);
  void SetCell(int row, int column, const std::string& text);
  std::string Cell(int row, int column) const;
  uint32_t GetRowUserData(int row) const;
  bool IsValidRow(int row) const { return row >= 0 && row < topLevelItemCount(); }
  int RowCount() const { return topLevelItemCount(); }
  // A filter answering false keeps the row.
  using RowFilter = std::function<bool(uint32_t userData)>;
  bool DeleteRow(int row, bool selectNext = false, const RowFilter& filter = {});
  int DeleteAllRows(const RowFilter& filter = {});
  bool SelectRow(int row, bool clamp);
  void SortByColumn(int column, bool ascending);
  int SortColumn() const { return m_nSortColumn; }
  bool IsSortAscending() const { return m_bSortAscending; }

 private:
  void OnColumnClick(int column);
  int m_nSortColumn = -1;
  bool m_bSortAscending = true;
};

}  // namespace kestrel::platter
