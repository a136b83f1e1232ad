// What the sortable list needs without a window: its column layout text and the comparison
// of two cell texts (numbers as numbers, dates as dates, the rest as text).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::platter {

struct ColumnLayout {
  enum Align { kLeft, kCenter, kRight };
  std::string heading;  // blanks kept
  Align align = kLeft;
  int width = 1;
};

// "heading, width; heading, align, width; ..." An item without a comma ends the list (that
// item and every later one add nothing); align 1 centres, 2 right-aligns; a width below 1 is 1.
std::vector<ColumnLayout> ParseColumnLayout(std::string_view layout);

// Digits and '+' anywhere, '-' only first and followed by more; nothing else ('.' neither).
bool IsNumericText(std::string_view s);
// "2007-11-20  오후 1:7:9" as the lists write dates; seconds since an arbitrary origin.
std::optional<long long> ParseDateText(std::string_view s);

// -1, 0, 1. Blanks around the texts are ignored; numbers compare as numbers only when both are
// numeric, dates as dates only when both parse, everything else as text.
int CompareCells(std::string_view a, std::string_view b);

}  // namespace kestrel::platter
