/*
 * Checks the sortable list from the bottom up: the parser that turns a layout string into columns,
 * the cell comparison that decides the order, then the control that uses both when a heading is
 * clicked. Rows carry a number from their owner, which the last test uses to follow them through
 * sorting and deletion.
 */
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTest>

#include "isotool/core/sort_compare.h"
#include "isotool/ui/sort_list_ctrl.h"

using namespace kestrel::platter;

TEST(SortList, ColumnLayoutParsing) {
  // Items are "heading, width" or "heading, align, width", parted by semicolons, and headings keep
  // their leading spaces. Align 1 is centre, 2 is right and another value such as 7 falls back to
  // left. Widths below 1 become 1, as for 0 and -4. An item without a comma ends the parsing, so
  // "c, 5" after "stop" is lost.
  struct Case {
    const char* layout;
    std::vector<std::tuple<std::string, ColumnLayout::Align, int>> cols;
  } cases[] = {
      {" 이름, 140;     종류, 80;     크기, 90;  날짜, 80",
       {{" 이름", ColumnLayout::kLeft, 140}, {"     종류", ColumnLayout::kLeft, 80}, {"     크기", ColumnLayout::kLeft, 90},
        {"  날짜", ColumnLayout::kLeft, 80}}},
      {"no comma; later, 50", {}},                      // a first item without a comma adds nothing
      {"a, 1, 50; b, 2, 0; c, 7, 3", {{"a", ColumnLayout::kCenter, 50}, {" b", ColumnLayout::kRight, 1}, {" c", ColumnLayout::kLeft, 3}}},
      {"a, 10; stop; c, 5", {{"a", ColumnLayout::kLeft, 10}}},
      {"a, -4", {{"a", ColumnLayout::kLeft, 1}}},
  };
  for (const auto& c : cases) {
    auto got = ParseColumnLayout(c.layout);
    ASSERT_EQ(got.size(), c.cols.size()) << c.layout;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].heading, std::get<0>(c.cols[i])) << c.layout;
      EXPECT_EQ(got[i].align, std::get<1>(c.cols[i])) << c.layout;
      EXPECT_EQ(got[i].width, std::get<2>(c.cols[i])) << c.layout;
    }
  }
}

TEST(SortList, CellComparison) {
  // A plus sign may stand anywhere, even alone, but a minus only in front of digits.
  for (const char* s : {"12", "-5", "1+2", "+"}) EXPECT_TRUE(IsNumericText(s)) << s;
  for (const char* s : {"", "-", "1.5", "1-2", "abc", "12a"}) EXPECT_FALSE(IsNumericText(s)) << s;
  // The result is matched exactly, so CompareCells must return -1, 0 or 1 and not just some value
  // of the right sign. As text "12" would come before "9"; as numbers it comes after.
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {
      {"-5", "12", -1}, {"12", "9", 1},        // numbers as numbers
      {"10.5", "9", -1},                       // a fraction is text: "10.5" before "9"
      {"12", "word", -1}, {"word", "12", 1},   // only when both are numeric: text otherwise, either way round
      {" 7 ", "7", 0},
      {"2007-11-20  오후 1:7:9", "2007-11-20  오전 12:0:0", 1},  // 13:07 after 12:00
      {"2007-11-20  오전 0:0:1", "2007-11-20  오전 12:0:0", -1},
      {"2007-2-1  오전 1:0:0", "2007-11-20  오전 1:0:0", -1},    // as dates, not as texts
      {"2007-2-1  오전 1:0:0", "folder", -1},
      {"", "a", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareCells(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(SortList, HeadingClicksSortAndFlip) {
  CSortListCtrl list;
  list.SetColumnsFromLayout("name, 100; size, 2, 60");
  ASSERT_EQ(list.GetColumnCount(), 2);
  const char* rows[][2] = {{"b", "12"}, {"a", "-5"}, {"c", "3"}};
  for (int i = 0; i < 3; ++i) {
    int r = list.InsertRow(i, rows[i][0], uint32_t(100 + i));
    list.SetCell(r, 1, rows[i][1]);
  }
  auto column = [&](int c) {
    std::vector<std::string> out;
    for (int r = 0; r < list.RowCount(); ++r) out.push_back(list.Cell(r, c));
    return out;
  };
  list.show();
  // Five pixels inside the second heading, clear of its left edge, where a press could start a
  // resize.
  QPoint inSize(list.header()->sectionViewportPosition(1) + 5, 5);
  QTest::mouseClick(list.header()->viewport(), Qt::LeftButton, {}, inSize);
  EXPECT_EQ(column(1), (std::vector<std::string>{"-5", "3", "12"}));
  QTest::mouseClick(list.header()->viewport(), Qt::LeftButton, {}, inSize);
  EXPECT_EQ(column(1), (std::vector<std::string>{"12", "3", "-5"}));
  EXPECT_FALSE(list.IsSortAscending());
  list.SortByColumn(0, true);
  EXPECT_EQ(column(0), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(list.GetRowUserData(0), 101u);  // the owner's value travels with its row
  // A filter that keeps the first row stops a delete-all at once.
  EXPECT_EQ(list.DeleteAllRows([](uint32_t v) { return v != 101; }), 0);
  EXPECT_TRUE(list.DeleteRow(1, true));
  // Two rows are left: the filtered call removed none, although 100 and 102 would have passed, and
  // DeleteRow took one of the three.
  EXPECT_EQ(list.DeleteAllRows(), 2);
}
