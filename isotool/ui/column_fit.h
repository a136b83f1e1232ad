// Column widths that hold their texts in the font the view really uses.
#pragma once
#include <QString>

class QTreeWidget;

namespace kestrel::platter {

// Widens `column` so that `widest` (the longest text it shows) fits with the cell's padding;
// never narrows it.
void FitColumnToText(QTreeWidget* view, int column, const QString& widest);

// The room a cell needs around its text.
inline constexpr int kCellPadding = 16;

}  // namespace kestrel::platter
