// Double-clicks on the list as the window system delivers them: folder rows and ".." go exactly
// one level (the first click navigates, the second lands on the new rows and does nothing),
// file rows open once.
#include <gtest/gtest.h>

#include "tests/browser_ui/main_window_fixture.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// docs/reports/2023/q1.txt, three folder levels, with a file at each level.
std::string MakeThreeLevelZip(const TempDir& dir) {
  std::string src = dir / "src";
  fs::CreateFolders(src + "/docs/reports/2023");
  WriteFile(src + "/top.txt", "top\n");
  WriteFile(src + "/docs/readme.txt", "readme\n");
  WriteFile(src + "/docs/reports/summary.txt", "summary\n");
  WriteFile(src + "/docs/reports/2023/q1.txt", "q1\n");
  EXPECT_EQ(Run("zip -q -r " + Quote(dir / "levels.zip") + " top.txt docs", src).exitCode, 0);
  return dir / "levels.zip";
}

}  // namespace

TEST(DoubleClick, FolderAndParentRowsGoExactlyOneLevel) {
  TempDir dir;
  Frame f({"kestrel", QString::fromStdString(MakeThreeLevelZip(dir))});
  ASSERT_TRUE(f.WaitListed());
  struct Step {
    const char* row;
    const char* path;
  } steps[] = {
      {"docs", "levels.zip/docs"},
      {"reports", "levels.zip/docs/reports"},
      {"..", "levels.zip/docs"},
      {"..", "levels.zip"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.row);
    f.DoubleClickRow(QString::fromUtf8(s.row));
    EXPECT_EQ(f.CurrentTreePath(), s.path);
  }
  EXPECT_EQ(f.Column(0), (std::vector<std::string>{"docs", "top.txt"}));
  EXPECT_TRUE(f.opened.empty());  // folders navigate, they never open
}

TEST(DoubleClick, FileRowOpensItsEntryOnce) {
  TempDir dir;
  Frame f({"kestrel", QString::fromStdString(MakeThreeLevelZip(dir))});
  ASSERT_TRUE(f.WaitListed());
  f.DoubleClickRow("docs");
  f.DoubleClickRow("readme.txt");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.opened.empty(); }, 10000));
  QTest::qWait(100);
  ASSERT_EQ(f.opened.size(), 1u);
  EXPECT_EQ(ReadFile(f.opened[0]), "readme\n");
  EXPECT_EQ(f.CurrentTreePath(), "levels.zip/docs");
}

// A compressed single file has no entry table: its one row opens the decompressed file.
TEST(DoubleClick, TheRowOfACompressedSingleFileOpensIt) {
  TempDir dir;
  WriteFile(dir / "note.txt", "single member\n");
  ASSERT_EQ(test::Run("gzip -k note.txt && bzip2 -k note.txt && compress -c note.txt > note.txt.Z", dir.path()).exitCode, 0);
  for (const char* name : {"note.txt.gz", "note.txt.bz2", "note.txt.Z"}) {
    SCOPED_TRACE(name);
    Frame f({"kestrel", QString::fromStdString(dir / name)});
    ASSERT_TRUE(f.WaitListed());
    ASSERT_EQ(f.Column(0), std::vector<std::string>{"note.txt"});
    f.DoubleClickRow("note.txt");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.opened.empty(); }, 10000));
    QTest::qWait(100);
    ASSERT_EQ(f.opened.size(), 1u);
    EXPECT_EQ(fs::FileName(f.opened[0]), "note.txt");
    EXPECT_EQ(ReadFile(f.opened[0]), "single member\n");
  }
}
