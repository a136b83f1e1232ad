/*
 * Parses the column layout text and orders two list cells. CompareCells trims both, then tries
 * them as numbers, as dates and last as plain text, moving on unless both sides fit the form. The
 * date parser walks its text with one position that ReadUint and Expect advance, and gives up at
 * the first part that does not fit.
 */
#include "isotool/core/sort_compare.h"

#include <cstdlib>
#include <cstring>

namespace kestrel::platter {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Reduces a 64-bit difference to its sign, since a cast to int could lose it.
int Sign(long long v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Leading blanks, then decimal digits; what follows is ignored.
int LeadingInt(std::string_view s) {
  s = Trim(s);
  // The copy supplies the NUL that atoi needs and a view lacks. Text without a leading number
  // gives 0.
  return std::atoi(std::string(s).c_str());
}

// Reads an unsigned number at `pos`; false when there is none.
bool ReadUint(std::string_view s, size_t& pos, long long& out) {
  size_t start = pos;
  out = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') out = out * 10 + (s[pos++] - '0');
  // One to nine digits pass. After a failure pos may already have moved, so the caller has to
  // abandon the text.
  return pos > start && pos - start <= 9;
}

bool Expect(std::string_view s, size_t& pos, std::string_view what) {
  // A mismatch leaves pos where it was, so a caller can try one marker after another.
  if (s.substr(pos, what.size()) != what) return false;
  pos += what.size();
  return true;
}

// Counts years from March, which puts the leap day last, in eras of 400 years or 146097 days;
// 719468 makes 1970-01-01 day 0. For 2007-11-20: era 5, year 7 of it, day 264 of the year, 2820
// days into the era, result 13837.
long long DaysFromCivil(long long y, long long m, long long d) {
  y -= m <= 2;
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yoe = y - era * 400;
  long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

// "Name, 200; Size, 2, 80" gives "Name" left-aligned at 200 and " Size" right-aligned at 80.
std::vector<ColumnLayout> ParseColumnLayout(std::string_view layout) {
  std::vector<ColumnLayout> out;
  while (true) {
    size_t end = layout.find(';');
    std::string_view item = layout.substr(0, end);
    size_t comma = item.find(',');
    // A trailing ';' leaves an empty item, which ends the list here.
    if (comma == std::string_view::npos) break;
    ColumnLayout c;
    c.heading = std::string(item.substr(0, comma));
    std::string_view rest = item.substr(comma + 1);
    size_t second = rest.find(',');
    if (second != std::string_view::npos) {
      int align = LeadingInt(rest.substr(0, second));
      c.align = align == 1 ? ColumnLayout::kCenter : align == 2 ? ColumnLayout::kRight : ColumnLayout::kLeft;
      c.width = LeadingInt(rest.substr(second + 1));
    } else {
      c.width = LeadingInt(rest);
    }
    if (c.width < 1) c.width = 1;
    out.push_back(std::move(c));
    // Without this exit, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (end == std::string_view::npos) break;
    layout.remove_prefix(end + 1);
  }
  return out;
}

bool IsNumericText(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || c == '+') continue;
    if (c == '-' && i == 0 && s.size() >= 2) continue;
    return false;
  }
  return true;
}

std::optional<long long> ParseDateText(std::string_view s) {
  s = Trim(s);
  size_t pos = 0;
  long long y, mo, d, h, mi, se;
  if (!ReadUint(s, pos, y) || !Expect(s, pos, "-") || !ReadUint(s, pos, mo) || !Expect(s, pos, "-") ||
      !ReadUint(s, pos, d))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  long long seconds = DaysFromCivil(y, mo, d) * 86400;
  while (pos < s.size() && s[pos] == ' ') ++pos;
  // A date alone counts as midnight; anything after it has to be a marker and a full time.
  if (pos == s.size()) return seconds;
  bool pm;
  if (Expect(s, pos, "오후") || Expect(s, pos, "PM"))
    pm = true;
  else if (Expect(s, pos, "오전") || Expect(s, pos, "AM"))
    pm = false;
  else
    return std::nullopt;
  while (pos < s.size() && s[pos] == ' ') ++pos;
  if (!ReadUint(s, pos, h) || !Expect(s, pos, ":") || !ReadUint(s, pos, mi) || !Expect(s, pos, ":") ||
      !ReadUint(s, pos, se) || pos != s.size())
    return std::nullopt;
  if (h > 12 || mi > 59 || se > 59) return std::nullopt;
  if (pm) h += 12;  // the lists write 13:00 as 오후 1 and 12:00 as 오전 12
  // For "PM 1:7:9" the time adds 13 * 3600 + 7 * 60 + 9 = 47229 seconds.
  return seconds + h * 3600 + mi * 60 + se;
}

int CompareCells(std::string_view a, std::string_view b) {
  a = Trim(a);
  b = Trim(b);
  // An empty cell goes straight to the text comparison, which puts it before any other text.
  if (!a.empty() && !b.empty()) {
    if (IsNumericText(a) && IsNumericText(b)) {
      // As numbers 9 comes before 10, which text order would reverse. A double takes long digit
      // runs without overflow, but neighbours above 2^53 can compare equal.
      double x = std::strtod(std::string(a).c_str(), nullptr), y = std::strtod(std::string(b).c_str(), nullptr);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    auto da = ParseDateText(a), db = ParseDateText(b);
    if (da && db) return Sign(*da - *db);
  }
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace kestrel::platter
