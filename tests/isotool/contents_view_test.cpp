/*
 * Tests the contents pane of the platter window: its rows and columns, the loading of levels, and
 * the entry the document regards as chosen. Tests that need an image build one in a temporary
 * folder, open it through the document and read the rows back as slash-joined paths. The Contents
 * fixture ties window, document and view together, so a test can compare what the tree shows with
 * the document's own item list. The sorting and scrolling tests work on the view without an image.
 */
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QScrollBar>
#include <filesystem>
#include <functional>

#include "isotool/ui/file_view.h"
#include "isotool/ui/multi_pane_splitter.h"
#include "isotool/ui/tree_list_ctrl.h"
#include "platform/opener.h"
#include "tests/isotool/platter_fixture.h"

using namespace kestrel;
using namespace kestrel::platter;

namespace {

// Rows under the root, depth first, as "name|type|size" (or the full row texts when `all`).
void Walk(QTreeWidgetItem* item, const std::string& prefix, std::vector<std::string>& out) {
  // A row is pushed before its children, so a folder "one" holding "two" gives "one", then
  // "one/two". The path uses the name column alone.
  for (int i = 0; i < item->childCount(); ++i) {
    QTreeWidgetItem* c = item->child(i);
    std::string path = prefix + c->text(CFileView::kName).toStdString();
    out.push_back(path);
    Walk(c, path + "/", out);
  }
}

std::vector<std::string> Paths(CFileView* view) {
  std::vector<std::string> out;
  if (view->RootItem()) Walk(view->RootItem(), "", out);
  return out;
}

// Follows the path one component per round and gives null as soon as a component has no row, which
// is also how a level not loaded yet shows. For "one/two" the slash is at 3, so "one" is looked up
// and start becomes 4; no slash follows, so "two" is looked up and the loop ends.
QTreeWidgetItem* Find(CFileView* view, const std::string& path) {
  QTreeWidgetItem* item = view->RootItem();
  size_t start = 0;
  while (item && start <= path.size()) {
    size_t end = path.find('/', start);
    QString name = QString::fromStdString(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < item->childCount() && !next; ++i)
      if (item->child(i)->text(CFileView::kName) == name) next = item->child(i);
    item = next;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return item;
}

// An image of a tree six levels deep, made with the given genisoimage options.
std::string MakeDeepImage(const test::TempDir& dir, const std::string& name, const std::string& options) {
  std::string src = dir / (name + ".src");
  fs::CreateFolders(src + "/one/two/three/four/five/six");
  test::WriteFile(src + "/a first file.txt", "first");
  test::WriteFile(src + "/one/two/three/four/five/six/deep file.txt", "deep");
  test::WriteFile(src + "/one/two/level2.txt", "2");
  std::string out = dir / name;
  // EXPECT is used because gtest's ASSERT macros need a function returning void; after a failure
  // the path is still returned and the test goes on.
  EXPECT_EQ(test::Run("genisoimage -quiet " + options + " -V DEEP -o " + test::Quote(out) + " " + test::Quote(src))
                .exitCode,
            0);
  return out;
}

struct Contents : test::PlatterWindow {
  CFileView* View() { return frame.Contents(); }
  void Open(const std::string& image) {
    // An image already listed is not added again, so opening a path twice selects the same record.
    if (doc.FindRecord(image) < 0) doc.AddImage(image);
    Select({doc.FindRecord(image)});
    doc.OpenSelectedImage();
  }
  // The click lands five pixels in from the bottom right corner, worked out from the current
  // viewport size. Such presses load the deeper levels.
  void Press() {
    QWidget* vp = View()->Tree()->viewport();
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(vp->width() - 5, vp->height() - 5));
  }
};

}  // namespace

TEST(ContentsView, NamesOfJolietRockRidgeAndPlainImages) {
  test::TempDir dir;
  Contents w;
  ASSERT_TRUE(w.Started());
  struct { const char* options; const char* file; } cases[] = {
      {"-J", "docs/a long file name.txt"}, {"-R", "docs/a long file name.txt"}, {"", "README.TXT"}};
  // Each round needs its own file name, img0.iso to img2.iso, since Open would take a known path
  // for a record it already has.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    std::string image = test::MakeImage(dir, "img" + std::to_string(n++) + ".iso", "NAMES", c.options);
    w.Open(image);
    EXPECT_EQ(w.View()->RootItem()->text(CFileView::kName).toStdString(), "NAMES");
    auto paths = Paths(w.View());
    EXPECT_NE(std::find(paths.begin(), paths.end(), c.file), paths.end()) << testing::PrintToString(paths);
    for (const auto& p : paths) EXPECT_EQ(p.find(";1"), std::string::npos) << p;
  }
  // Plain ISO 9660 names: upper case, no version.
  auto paths = Paths(w.View());
  // The window still shows the image of the last round, so the case with empty options has to stay
  // last in the table.
  EXPECT_NE(std::find(paths.begin(), paths.end(), "DOCS"), paths.end());
}

TEST(ContentsView, ColumnsOfFoldersAndFiles) {
  test::TempDir dir;
  Contents w;
  ASSERT_TRUE(w.Started());
  std::vector<std::string> headers;
  QTreeWidgetItem* h = w.View()->Tree()->headerItem();
  for (int c = 0; c < 4; ++c) headers.push_back(h->text(c).toStdString());
  EXPECT_EQ(headers, (std::vector<std::string>{"이름", "종류", "크기", "날짜"}));
  w.Open(test::MakeImage(dir, "a.iso", "COLS"));
  QTreeWidgetItem* folder = Find(w.View(), "docs");
  QTreeWidgetItem* readme = Find(w.View(), "README.TXT");
  ASSERT_TRUE(folder && readme);
  EXPECT_EQ(folder->text(CFileView::kType).toStdString(), "Folder");
  EXPECT_EQ(folder->text(CFileView::kSize).toStdString(), "0");
  EXPECT_EQ(readme->text(CFileView::kSize).toStdString(), "8");
  EXPECT_FALSE(readme->text(CFileView::kType).isEmpty());
  EXPECT_FALSE(readme->icon(CFileView::kName).isNull());
  // Sizes past 32 bits and the date text as handed over.
  SYSTEMTIME t;
  t.wYear = 2007, t.wMonth = 11, t.wDay = 20, t.wHour = 9, t.wMinute = 5, t.wSecond = 7;
  // 3000000000 lies between 2^31 and 2^32 and would turn negative in a signed 32-bit value. 5 <<
  // 30 is 5368709120, above 2^32, and would be cut down to 1073741824 in 32 bits.
  QTreeWidgetItem* big = w.View()->AddTopEntry("big.bin", "big.bin", 32, 3000000000ull, t);
  EXPECT_EQ(big->text(CFileView::kSize).toStdString(), "3000000000");
  EXPECT_EQ(big->text(CFileView::kDate).toStdString(), "2007-11-20  9:5:7");
  QTreeWidgetItem* huge = w.View()->AddTopEntry("huge.bin", "huge.bin", 32, 5ull << 30, t);
  EXPECT_EQ(huge->text(CFileView::kSize).toStdString(), "5368709120");
}

// With "one" at depth 0, opening shows depths 0 and 1, the first press adds nothing, the second
// reaches depth 2, the third depth 4 and the fourth the file at depth 6. After the second and
// third press a row one level deeper must still be missing, so loading too much fails as well as
// loading too little.
TEST(ContentsView, LevelsArriveWithThePressesAndTheSameImageIsReadOnce) {
  test::TempDir dir;
  Contents w;
  ASSERT_TRUE(w.Started());
  std::string image = MakeDeepImage(dir, "deep.iso", "-J -R");
  w.Open(image);
  auto levels01 = Paths(w.View());
  EXPECT_EQ(levels01, (std::vector<std::string>{"a first file.txt", "one", "one/two"}));
  w.Press();
  EXPECT_EQ(Paths(w.View()), levels01);
  w.Press();
  EXPECT_NE(Find(w.View(), "one/two/level2.txt"), nullptr);
  EXPECT_NE(Find(w.View(), "one/two/three"), nullptr);
  EXPECT_EQ(Find(w.View(), "one/two/three/four"), nullptr);
  w.Press();
  EXPECT_NE(Find(w.View(), "one/two/three/four/five"), nullptr);
  EXPECT_EQ(Find(w.View(), "one/two/three/four/five/six"), nullptr);
  w.Press();
  const std::string deep = "one/two/three/four/five/six/deep file.txt";
  ASSERT_NE(Find(w.View(), deep), nullptr);
  size_t all = Paths(w.View()).size();
  w.Press();
  EXPECT_EQ(Paths(w.View()).size(), all);
  // The same row again: nothing is read, the rows stay.
  QTreeWidgetItem* root = w.View()->RootItem();
  w.Open(image);
  // The same root pointer and the same row count show that the tree was not built anew.
  EXPECT_EQ(w.View()->RootItem(), root);
  EXPECT_EQ(Paths(w.View()).size(), all);
  // The deepest file chosen: its own item index.
  w.View()->Tree()->setCurrentItem(Find(w.View(), deep));
  ASSERT_TRUE(w.doc.GetChosenEntry());
  EXPECT_EQ(w.doc.m_strChosenEntryPath, deep);
  EXPECT_EQ(w.doc.Contents().Items()[size_t(w.doc.m_nChosenEntryIndex)].path, deep);
  // Another image of the same file name in another folder is another image.
  fs::CreateFolders(dir / "other");
  std::string other = test::MakeImage(dir, "other/deep.iso", "OTHER");
  // Both paths end in deep.iso, so telling images apart by file name alone would leave DEEP
  // showing here.
  w.Open(other);
  EXPECT_EQ(w.View()->RootItem()->text(CFileView::kName).toStdString(), "OTHER");
}

TEST(ContentsView, ChosenEntryRules) {
  test::TempDir dir;
  test::RecordedMessages messages;
  std::vector<std::string> opened;
  // This opener records the path and reports success, so no program is started. SetOpener returns
  // the opener it replaces, kept here to be put back at the end.
  auto previous = desktop::SetOpener([&](const std::string& t) {
    opened.push_back(t);
    return desktop::OpenResult::Started;
  });
  Contents w;
  ASSERT_TRUE(w.Started());
  w.Open(MakeDeepImage(dir, "c.iso", "-J"));
  CTreeListCtrl* tree = w.View()->Tree();
  // Nothing selected: no entry, the path emptied.
  w.doc.m_strChosenEntryPath = "stale";
  tree->clearSelection();
  EXPECT_FALSE(w.doc.GetChosenEntry());
  EXPECT_EQ(w.doc.m_strChosenEntryPath, "");
  // The root: no entry, the path kept.
  w.doc.m_strChosenEntryPath = "kept";
  tree->setCurrentItem(w.View()->RootItem());
  EXPECT_FALSE(w.doc.GetChosenEntry());
  EXPECT_EQ(w.doc.m_strChosenEntryPath, "kept");
  // A folder: no entry.
  tree->setCurrentItem(Find(w.View(), "one"));
  EXPECT_FALSE(w.doc.GetChosenEntry());
  // A folder is refused as an entry, yet its path is still recorded: a caller has to go by the
  // return value, not by the path.
  EXPECT_EQ(w.doc.m_strChosenEntryPath, "one");
  // The first file of the image is item 0 and is an entry like any other: its double-click opens it.
  const auto& items = w.doc.Contents().Items();
  ASSERT_EQ(items[0].path, "a first file.txt");
  tree->setCurrentItem(Find(w.View(), "a first file.txt"));
  ASSERT_TRUE(w.doc.GetChosenEntry());
  // 0 is a valid index, so it cannot double as a mark for "nothing chosen".
  EXPECT_EQ(w.doc.m_nChosenEntryIndex, 0);
  w.View()->OnEntryDoubleClick();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(test::ReadFile(opened[0]), "first");
  EXPECT_TRUE(messages.texts.empty());
  desktop::SetOpener(previous);
}

TEST(ContentsView, DoubleClickOutsideTheNameColumnDoesNotExpand) {
  test::TempDir dir;
  Contents w;
  ASSERT_TRUE(w.Started());
  w.Open(MakeDeepImage(dir, "d.iso", "-J"));
  CTreeListCtrl* tree = w.View()->Tree();
  w.frame.resize(900, 700);
  QTreeWidgetItem* one = Find(w.View(), "one");
  ASSERT_TRUE(one);
  one->setExpanded(false);
  QTest::qWait(20);
  QRect row = tree->visualItemRect(one);
  ASSERT_FALSE(row.isEmpty());
  // A double-click as the system delivers it: press, release, double-click, release.
  auto doubleClick = [&](int x) {
    QPoint at(x, row.center().y());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, at);
  };
  doubleClick(tree->columnViewportPosition(CFileView::kDate) + 10);
  EXPECT_FALSE(one->isExpanded());
  // The selection shows that the clicks did reach the row, so it stayed collapsed because of the
  // column and not because of a miss.
  EXPECT_TRUE(one->isSelected());
  doubleClick(tree->columnViewportPosition(0) + 120);
  EXPECT_TRUE(one->isExpanded());
}

TEST(ContentsView, HeaderSortsEveryLevelInNaturalOrder) {
  Contents w;
  ASSERT_TRUE(w.Started());
  CFileView* v = w.View();
  v->SetRootItem("ROOT", "/x/a.iso");
  SYSTEMTIME t{};
  QTreeWidgetItem* folder = v->AddTopEntry("d", "d", 16, 0, t);
  // The same three names go under the root and under the folder, so a sort that stops at the first
  // level shows up. At the top their sizes are the name lengths 6, 5 and 5.
  for (const char* n : {"file10", "file2", "File1"}) {
    v->AddTopEntry(n, n, 32, std::string(n).size(), t);
    v->AddChildEntry(folder, n, n, 32, 0, t);
  }
  auto names = [](QTreeWidgetItem* parent) {
    std::vector<std::string> out;
    for (int i = 0; i < parent->childCount(); ++i) out.push_back(parent->child(i)->text(0).toStdString());
    return out;
  };
  using V = std::vector<std::string>;
  CTreeListCtrl* tree = v->Tree();
  auto click = [&](int c) { tree->header()->sectionClicked(c); };
  // GetSortMark gives 0 for ascending, 1 for descending and -1 for a column without a mark.
  EXPECT_EQ(tree->GetSortMark(0), 0);
  click(0);  // "이름" starts marked ascending: its first click sorts descending
  // Natural order compares digits as numbers and ignores case, so descending puts 10 before 2
  // before 1. A plain byte comparison would give file2, file10, d, File1.
  EXPECT_EQ(names(v->RootItem()), (V{"file10", "file2", "File1", "d"}));
  EXPECT_EQ(names(folder), (V{"file10", "file2", "File1"}));
  EXPECT_EQ(tree->GetSortMark(0), 1);
  click(0);
  EXPECT_EQ(names(v->RootItem()), (V{"d", "File1", "file2", "file10"}));
  EXPECT_EQ(names(folder), (V{"File1", "file2", "file10"}));
  // "크기": ascending, descending, ascending; the name column's mark goes.
  click(2);
  EXPECT_EQ(tree->GetSortMark(0), -1);
  EXPECT_EQ(tree->GetSortMark(2), 0);
  EXPECT_EQ(tree->header()->sortIndicatorSection(), 2);
  EXPECT_EQ(names(v->RootItem()), (V{"d", "File1", "file2", "file10"}));  // 0, 5, 5, 6 bytes; ties keep their order
  click(2);
  EXPECT_EQ(tree->GetSortMark(2), 1);
  click(2);
  EXPECT_EQ(tree->GetSortMark(2), 0);
  // Rows added later are appended, not sorted in.
  v->AddTopEntry("a", "a", 32, 0, t);
  // The size column is sorted ascending at this point and the new row has 0 bytes, so a sorted
  // insert would not put it last.
  EXPECT_EQ(names(v->RootItem()).back(), "a");
}

TEST(ContentsView, HorizontalScrollOfTheColumns) {
  Contents w;
  ASSERT_TRUE(w.Started());
  CTreeListCtrl* tree = w.View()->Tree();
  // The scroll steps are checked on the columns' own widths; the date column grows with the font.
  tree->setColumnWidth(CFileView::kDate, 110);
  ASSERT_EQ(tree->TotalWidth(), 530);
  // Make the tree's client area exactly 400 pixels wide.
  w.frame.resize(1000, 700);
  QTest::qWait(10);
  // The difference is moved from one pane to the other, which keeps their sum: a viewport of 450
  // gives a change of 50, which the first pane gains and the second loses. The layout may not land
  // exactly at once, hence up to three rounds.
  for (int i = 0; i < 3 && tree->viewport()->width() != 400; ++i) {
    QList<int> sizes = w.frame.Splitter()->sizes();
    int change = tree->viewport()->width() - 400;
    w.frame.Splitter()->setSizes({sizes[0] + change, sizes[1] - change});
    QTest::qWait(20);
  }
  ASSERT_EQ(tree->viewport()->width(), 400);
  QScrollBar* bar = tree->horizontalScrollBar();
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 130);
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(bar->value(), 6);
  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(bar->value(), 129);
  bar->triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(bar->value(), 0);
  // With the slider down, setSliderPosition emits sliderMoved, as a mouse drag does. Both drags
  // start at 0 and land on the next multiple of 6 above the requested position: 7 gives 12, and
  // 12, itself a multiple, gives 18.
  bar->setSliderDown(true);
  bar->setSliderPosition(7);
  EXPECT_EQ(bar->sliderPosition(), 12);
  bar->setSliderDown(false);
  bar->triggerAction(QAbstractSlider::SliderToMinimum);
  bar->setSliderDown(true);
  bar->setSliderPosition(12);
  EXPECT_EQ(bar->sliderPosition(), 18);
  bar->setSliderDown(false);
  EXPECT_EQ(bar->value(), 18);
}

TEST(ContentsView, DeletedImageLeavesTheContents) {
  test::TempDir dir;
  Contents w;
  ASSERT_TRUE(w.Started());
  std::string image = test::MakeImage(dir, "gone.iso", "GONE");
  w.Open(image);
  ASSERT_NE(w.View()->RootItem(), nullptr);
  w.frame.OnDeleteImage();
  EXPECT_EQ(w.View()->RootItem(), nullptr);
  EXPECT_EQ(w.doc.ShownImagePath(), "");
  EXPECT_TRUE(w.doc.Contents().Items().empty());
}

TEST(ContentsView, UnreadableAndEmptyImages) {
  test::TempDir dir;
  test::RecordedMessages messages;
  Contents w;
  ASSERT_TRUE(w.Started());
  std::string image = test::MakeImage(dir, "v.iso", "VANISH");
  w.doc.AddImage(image);
  // The file goes away between adding and opening, so the record exists and the open is the step
  // that meets the missing file. The fixture's Open does both at once and cannot be used here.
  std::filesystem::remove(image);
  w.Select({0});
  w.doc.OpenSelectedImage();
  EXPECT_EQ(messages.texts, std::vector<std::string>{"지원되지 않는 파일 형식입니다."});
  // A failed open still leaves a root row, with nothing under it.
  ASSERT_NE(w.View()->RootItem(), nullptr);
  EXPECT_EQ(w.View()->RootItem()->childCount(), 0);
}
