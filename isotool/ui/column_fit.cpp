/*
 * Widens a tree column when its longest text, measured in the view's current font, would not fit.
 */
#include "isotool/ui/column_fit.h"

#include <QTreeWidget>

namespace kestrel::platter {

void FitColumnToText(QTreeWidget* view, int column, const QString& widest) {
  int need = view->fontMetrics().horizontalAdvance(widest) + kCellPadding;
  if (view->columnWidth(column) < need) view->setColumnWidth(column, need);
}

}  // namespace kestrel::platter
