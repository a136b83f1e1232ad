// The arithmetic of the contents pane's tree with columns: its row order, its horizontal
// scrolling and its header width, as plain functions.
#pragma once
#include <string>
#include <string_view>

#include "common/wintime.h"

namespace kestrel::platter {

// Natural order of two cell texts, -1, 0 or 1: the texts up to their first digit compared
// without ASCII case, then their first digit runs by value (any length), then the whole texts
// without case, then exactly. A strict weak ordering, so any sort may use it.
int CompareNatural(std::string_view a, std::string_view b);

// The next multiple of `unit` strictly above `value` (20 and 10 give 30); `value` for a unit of 0.
int RoundUpToMultiple(int value, int unit);

// Horizontal scrolling of the columns: the bar's maximum (0 when everything fits).
int HorzScrollMaximum(int totalColumnWidth, int treeClientWidth);
inline constexpr int kHorzLineStep = 6;

enum class ScrollCode { LineLeft, LineRight, PageLeft, PageRight, Thumb, Left, Right, Other };
// Position after a scroll request; `limit` is the bar's scroll limit, `thumb` the dragged position.
int NextScrollPosition(ScrollCode code, int position, int limit, int treeClientWidth, int thumb = 0);

// Width of the column header: wide enough for every column in steps of the tree's width, and
// never narrower than the pane.
int HeaderWidth(int totalColumnWidth, int treeClientWidth, int viewClientWidth);

// Date column of the contents: "2007-11-20  9:5:7", 24-hour clock, no zero padding.
std::string ContentDateText(const SYSTEMTIME& t);

}  // namespace kestrel::platter
