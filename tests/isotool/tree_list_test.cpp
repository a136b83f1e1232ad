/*
 * Checks the pure logic behind the tree list, with no window: the natural order of names, the
 * horizontal scroll arithmetic and the date text. The order is tested twice, first on sample lists
 * run through std::sort and then as a relation over all pairs and triples of a mixed set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "isotool/core/tree_list.h"

using namespace kestrel::platter;

namespace {

// Descending order swaps the arguments instead of negating the result. Negation would call equal
// texts "less" in both directions, which std::sort does not allow.
std::vector<std::string> Sorted(std::vector<std::string> v, bool ascending = true) {
  std::sort(v.begin(), v.end(), [&](const std::string& a, const std::string& b) {
    return ascending ? CompareNatural(a, b) < 0 : CompareNatural(b, a) < 0;
  });
  return v;
}

}  // namespace

TEST(NaturalOrder, SortsNamesNumbersAndDates) {
  using V = std::vector<std::string>;
  // Digit runs count as numbers, so 2 comes before 10, and the capital F does not move "File1" out
  // of its place.
  EXPECT_EQ(Sorted({"file10", "file2", "File1"}), (V{"File1", "file2", "file10"}));
  EXPECT_EQ(Sorted({"file10", "file2", "File1"}, false), (V{"file10", "file2", "File1"}));
  EXPECT_EQ(Sorted({"b", "a2", "a10"}), (V{"a2", "a10", "b"}));
  EXPECT_EQ(Sorted({"10", "9", "100"}), (V{"9", "10", "100"}));
  // Digit runs far beyond any integer type, and leading zeros.
  EXPECT_EQ(Sorted({"x123456789012345678901234567891", "x99", "x123456789012345678901234567890", "x007"}),
            (V{"x007", "x99", "x123456789012345678901234567890", "x123456789012345678901234567891"}));
  EXPECT_EQ(Sorted({"2007-2-3  1:0:0", "2006-12-1  0:0:0", "2007-11-20  9:5:7"}),
            (V{"2006-12-1  0:0:0", "2007-11-20  9:5:7", "2007-2-3  1:0:0"}));
  // Texts equal but for case still have one order.
  EXPECT_NE(CompareNatural("Readme", "readme"), 0);
  EXPECT_EQ(CompareNatural("same", "same"), 0);
}

// std::sort has undefined behaviour when its comparison runs in a circle, so each text must equal
// itself, swapping a pair must negate the result, and "less" must carry over from a to b to c.
TEST(NaturalOrder, IsAStrictWeakOrdering) {
  // The set that made the old order cyclic (a9 < a10 < A5 < a9) and other mixed cases.
  const std::vector<std::string> s = {"a9", "a10", "A5", "a", "A", "", "a09", "a9x", "b1", "B01", "1", "01", "x y",
                                      "가나", "가1", "a10b", "a10a"};
  for (const auto& a : s) {
    EXPECT_EQ(CompareNatural(a, a), 0) << a;
    for (const auto& b : s) {
      EXPECT_EQ(CompareNatural(a, b), -CompareNatural(b, a)) << a << " " << b;
      for (const auto& c : s)
        if (CompareNatural(a, b) < 0 && CompareNatural(b, c) < 0) {
          EXPECT_LT(CompareNatural(a, c), 0) << a << b << c;
        }
    }
  }
}

TEST(TreeListLayout, ScrollArithmetic) {
  // A value already on a multiple moves on to the next one: 12 with unit 6 gives 18, and 0 gives
  // 6. Unit 0 returns the value unchanged, as there is nothing to divide by.
  struct { int value, unit, result; } rounds[] = {{20, 10, 30}, {7, 6, 12}, {12, 6, 18}, {0, 6, 6}, {530, 400, 800},
                                                  {5, 0, 5}};
  for (const auto& r : rounds) EXPECT_EQ(RoundUpToMultiple(r.value, r.unit), r.result) << r.value << "/" << r.unit;
  EXPECT_EQ(HorzScrollMaximum(530, 400), 130);
  EXPECT_EQ(HorzScrollMaximum(300, 400), 0);
  const int limit = 130, w = 400;
  // Positions stay within 0 and limit - 1, here 129. A line is 6, so 126 + 6 = 132 is cut to 129;
  // a page is the width w. A thumb position is rounded up as above, 7 to 12 and 12 to 18, except
  // that 0 stays 0 so the left edge can be reached.
  struct { ScrollCode code; int from, thumb, to; } steps[] = {
      {ScrollCode::LineRight, 0, 0, 6},   {ScrollCode::LineRight, 126, 0, 129}, {ScrollCode::LineLeft, 3, 0, 0},
      {ScrollCode::LineLeft, 20, 0, 14},  {ScrollCode::PageRight, 0, 0, 129},   {ScrollCode::PageLeft, 100, 0, 0},
      {ScrollCode::Thumb, 0, 7, 12},      {ScrollCode::Thumb, 0, 12, 18},       {ScrollCode::Thumb, 50, 0, 0},
      {ScrollCode::Thumb, 0, 128, 129},   {ScrollCode::Left, 60, 0, 0},         {ScrollCode::Right, 0, 0, 129},
      {ScrollCode::Other, 42, 0, 42},
  };
  for (const auto& s : steps)
    EXPECT_EQ(NextScrollPosition(s.code, s.from, limit, w, s.thumb), s.to) << int(s.code) << " from " << s.from;
}

TEST(TreeListLayout, DateText) {
  SYSTEMTIME t;
  t.wYear = 2007, t.wMonth = 11, t.wDay = 20, t.wHour = 9, t.wMinute = 5, t.wSecond = 7;
  EXPECT_EQ(ContentDateText(t), "2007-11-20  9:5:7");
  // The hour stays on the 24-hour clock, unlike the image list's date column, which would show 9
  // with a PM mark.
  t.wHour = 21;
  EXPECT_EQ(ContentDateText(t), "2007-11-20  21:5:7");
}
