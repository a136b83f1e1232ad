// A tree with columns for the contents pane: the hierarchy left, cell texts in further columns,
// rows sorted by any column in natural order, and columns scrolled sideways in fixed steps.
#pragma once
#include <QTreeWidget>
#include <map>

namespace kestrel::platter {

class CFileView;

// A row that sorts by the natural order of the tree's sort column.
class TreeListRow : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& other) const override;
};

class CTreeListCtrl : public QTreeWidget {
  Q_OBJECT
 public:
  // `view` hears of presses and double-clicks.
  CTreeListCtrl(CFileView* view, QWidget* parent);

  // Appends a column; the first one ever inserted carries the ascending mark. 0 left, 1 right, 2 centre.
  int InsertColumn(int index, const QString& title, int alignment, int width);
  int GetColumnWidth(int column) const { return columnWidth(column); }
  int TotalWidth() const;

  // -1 no mark, 0 ascending, 1 descending.
  int GetSortMark(int column) const;
  void SetSortMark(int column, int mark);
  // Sorts every level by the column, keeping later additions unsorted.
  void SortAllLevels(int column, bool ascending);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void OnScrollAction(int action);

  CFileView* m_pView;
  int m_nColumnCount = 0;
  bool m_bAdjusting = false;  // our own position change must not be taken for another drag step
  std::map<int, int> m_sortMarks;
};

}  // namespace kestrel::platter
