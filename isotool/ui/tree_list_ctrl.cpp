/*
 * Shows a tree with columns and tells a view about presses and double-clicks. Sorting compares
 * rows by the column under the header's sort indicator. Marks are kept per column in m_sortMarks,
 * and SetSortMark turns them into the one arrow shown. Sideways scroll actions are caught before
 * they take effect and given the position NextScrollPosition works out.
 */
#include "isotool/ui/tree_list_ctrl.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>

#include "isotool/core/tree_list.h"
#include "isotool/ui/file_view.h"

namespace kestrel::platter {

bool TreeListRow::operator<(const QTreeWidgetItem& other) const {
  int column = treeWidget() ? treeWidget()->sortColumn() : 0;
  return CompareNatural(text(column).toStdString(), other.text(column).toStdString()) < 0;
}

CTreeListCtrl::CTreeListCtrl(CFileView* view, QWidget* parent) : QTreeWidget(parent), m_pView(view) {
  setColumnCount(0);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setExpandsOnDoubleClick(true);
  setSortingEnabled(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  header()->setStretchLastSection(false);
  header()->setSectionsClickable(true);
  header()->setSortIndicatorShown(true);
  header()->setSortIndicator(-1, Qt::AscendingOrder);
  horizontalScrollBar()->setSingleStep(kHorzLineStep);
  connect(horizontalScrollBar(), &QAbstractSlider::actionTriggered, this, &CTreeListCtrl::OnScrollAction);
  QPalette p = palette();
  p.setColor(QPalette::Base, Qt::white);
  setPalette(p);
}

// The new section is added at the right end, so `index` is expected to be the current number of
// columns. A width of -1 leaves the default width.
int CTreeListCtrl::InsertColumn(int index, const QString& title, int alignment, int width) {
  setColumnCount(m_nColumnCount + 1);
  QTreeWidgetItem* h = headerItem();
  h->setText(index, title);
  h->setTextAlignment(index, alignment == 1 ? Qt::AlignRight : alignment == 2 ? Qt::AlignHCenter : Qt::AlignLeft);
  if (width != -1) setColumnWidth(index, width);
  if (m_nColumnCount == 0) SetSortMark(index, 0);
  ++m_nColumnCount;
  return index;
}

int CTreeListCtrl::TotalWidth() const {
  int total = 0;
  for (int c = 0; c < columnCount(); ++c) total += columnWidth(c);
  return total;
}

int CTreeListCtrl::GetSortMark(int column) const {
  auto it = m_sortMarks.find(column);
  return it == m_sortMarks.end() ? -1 : it->second;
}

void CTreeListCtrl::SetSortMark(int column, int mark) {
  m_sortMarks[column] = mark;
  // The header shows one mark: the column that has one.
  int shown = -1;
  Qt::SortOrder order = Qt::AscendingOrder;
  // The map runs in column order and the last mark found wins: {0: 0, 2: 1} puts the arrow on
  // column 2, descending. Moving a mark therefore also means setting the old column to -1.
  for (auto [c, m] : m_sortMarks)
    if (m >= 0) shown = c, order = m == 0 ? Qt::AscendingOrder : Qt::DescendingOrder;
  header()->setSortIndicator(shown, order);
}

void CTreeListCtrl::SortAllLevels(int column, bool ascending) {
  sortItems(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  viewport()->update();
}

void CTreeListCtrl::OnScrollAction(int action) {
  if (m_bAdjusting) return;
  QScrollBar* bar = horizontalScrollBar();
  ScrollCode code = ScrollCode::Other;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub: code = ScrollCode::LineLeft; break;
    case QAbstractSlider::SliderSingleStepAdd: code = ScrollCode::LineRight; break;
    case QAbstractSlider::SliderPageStepSub: code = ScrollCode::PageLeft; break;
    case QAbstractSlider::SliderPageStepAdd: code = ScrollCode::PageRight; break;
    case QAbstractSlider::SliderMove: code = ScrollCode::Thumb; break;
    case QAbstractSlider::SliderToMinimum: code = ScrollCode::Left; break;
    case QAbstractSlider::SliderToMaximum: code = ScrollCode::Right; break;
    default: return;
  }
  m_bAdjusting = true;
  // Here value() is still the old position while sliderPosition() holds the one Qt intends;
  // replacing the latter changes where the bar ends up.
  bar->setSliderPosition(
      NextScrollPosition(code, bar->value(), bar->maximum(), viewport()->width(), bar->sliderPosition()));
  m_bAdjusting = false;
}

void CTreeListCtrl::mousePressEvent(QMouseEvent* event) {
  // The view hears first, while the selection is still the one from before the press.
  if (event->button() == Qt::LeftButton && m_pView) m_pView->OnTreePress();
  QTreeWidget::mousePressEvent(event);
}

void CTreeListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  // Only the name column expands and collapses a folder; every double-click opens.
  int x = int(event->position().x()) + horizontalScrollBar()->value();
  // x counts from the content's left edge, which needs per-pixel scrolling: with a 150-pixel first
  // column scrolled by 100, a click at 40 gives 140 and hits the name, one at 60 gives 160 and
  // does not.
  if (columnCount() == 0 || x < columnWidth(0)) QTreeWidget::mouseDoubleClickEvent(event);
  setFocus();
  if (m_pView) m_pView->OnEntryDoubleClick();
}

}  // namespace kestrel::platter
