/*
 * Holds the arithmetic and ordering of a list with columns, free of any window calls.
 * CompareNatural orders names in stages, each deciding only when the ones before it tie. The
 * scroll and header functions work on plain widths and positions passed in, keep no state, and
 * share RoundUpToMultiple.
 */
#include "isotool/core/tree_list.h"

#include <algorithm>
#include <cstdio>

namespace kestrel::platter {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Folds ASCII letters only. Bytes compare as unsigned, so UTF-8 characters beyond ASCII sort after
// it, and a text that begins another comes first.
int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(Lower(a[i])), y = static_cast<unsigned char>(Lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// The first digit run, without its leading zeros.
std::string_view FirstNumber(std::string_view s, size_t start) {
  // One digit is kept, so "007" gives "7" and "000" gives "0".
  size_t end = start;
  while (end < s.size() && IsDigit(s[end])) ++end;
  while (start + 1 < end && s[start] == '0') ++start;
  return s.substr(start, end - start);
}

int CompareNumbers(std::string_view a, std::string_view b) {
  // With leading zeros gone the longer run is the larger number, so runs of any length compare
  // without conversion or overflow.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

// "file9" comes before "file10" because the prefixes tie and 9 is below 10. "file007" and "file7"
// tie on the number too, and the whole text puts "file007" first. The final byte comparison
// separates names that differ only in case, so 0 means identical texts.
int CompareNatural(std::string_view a, std::string_view b) {
  size_t da = std::find_if(a.begin(), a.end(), IsDigit) - a.begin();
  size_t db = std::find_if(b.begin(), b.end(), IsDigit) - b.begin();
  if (int c = CompareNoCase(a.substr(0, da), b.substr(0, db))) return c;
  // An absent number counts as 0.
  std::string_view na = da < a.size() ? FirstNumber(a, da) : "0", nb = db < b.size() ? FirstNumber(b, db) : "0";
  if (int c = CompareNumbers(na, nb)) return c;
  if (int c = CompareNoCase(a, b)) return c;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// An exact multiple moves on to the next: with unit 10, both 20 and 25 give 30.
int RoundUpToMultiple(int value, int unit) { return unit <= 0 ? value : (value / unit + 1) * unit; }

int HorzScrollMaximum(int totalColumnWidth, int treeClientWidth) {
  return std::max(0, totalColumnWidth - treeClientWidth);
}

int NextScrollPosition(ScrollCode code, int p, int limit, int w, int thumb) {
  // Positions run from 0 to limit - 1; the max keeps an empty range at 0.
  int last = std::max(0, limit - 1);
  switch (code) {
    case ScrollCode::LineLeft: return std::max(p - kHorzLineStep, 0);
    case ScrollCode::LineRight: return std::min(p + kHorzLineStep, last);
    case ScrollCode::PageLeft: return std::max(p - w, 0);
    case ScrollCode::PageRight: return std::min(p + w, last);
    // Zero is handled apart because rounding would turn it into a full step and the start could
    // not be reached by dragging.
    case ScrollCode::Thumb: return thumb == 0 ? 0 : std::min(RoundUpToMultiple(thumb, kHorzLineStep), last);
    case ScrollCode::Left: return 0;
    case ScrollCode::Right: return last;
    case ScrollCode::Other: break;
  }
  return p;
}

int HeaderWidth(int total, int treeClient, int viewClient) {
  if (treeClient <= 0 || viewClient <= 0) return viewClient;
  // Total 500 with a tree width of 300 gives 600, which beats a view of 400; total 100 gives 300,
  // so the view's 400 is used.
  int w = RoundUpToMultiple(total, treeClient);
  return w > viewClient ? w : viewClient;
}

// Writes the hour on the 24-hour clock without a marker, unlike ImageDateText.
std::string ContentDateText(const SYSTEMTIME& t) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%d-%d-%d  %d:%d:%d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  return buf;
}

}  // namespace kestrel::platter
