/*
 * Checks how CKestrelDoc recognises archives, turns entries into a folder tree and rows, resolves
 * a selection and recovers from a failed open, and how the kdrive program lists zips. The Document
 * tests call the class directly: FakeViews stands in for the window and MessageLog for the message
 * box. The ZipListing tests run the built kdrive as a separate process and compare its output with
 * zipinfo or with fixed text. Archives are made in a temporary folder, mostly by command-line
 * tools that must be installed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "browser/doc_views.h"
#include "browser/kestrel_doc.h"
#include "platform/message.h"
#include "tests/support/test_support.h"

using namespace kestrel;
using test::Quote;

namespace {

// Stands in for the window: it records what the document sends and hands back the `selectedRows` a
// test has set. It does not react to a call, so a test must itself make any call a real view would
// answer with.
class FakeViews : public IDocViews {
 public:
  std::string root;
  std::vector<FolderNode> nodes;
  int refreshes = 0;
  // Starts at -2 because -1 is a value the navigation test expects for the root; an untouched
  // field cannot pass for it.
  int selectedNode = -2;
  std::vector<std::string> selectedRows;
  void ShowTree(const std::string& r, const std::vector<FolderNode>& n) override {
    root = r;
    nodes = n;
  }
  void RefreshList() override { ++refreshes; }
  void SelectTreeNode(int node) override { selectedNode = node; }
  std::vector<std::string> SelectedRowNames() override { return selectedRows; }
};

// Captures messages instead of printing them.
struct MessageLog {
  std::vector<std::string> texts;
  MessageLog() {
    // Returning IDOK answers the message at once, so a test does not wait for a user.
    SetMessageHandler([this](const std::string& t, const std::string&, unsigned) {
      texts.push_back(t);
      return IDOK;
    });
  }
  // The handler holds a pointer to this object and must be gone before `texts` is destroyed. Tests
  // declare the log before the document, so the document is destroyed first.
  ~MessageLog() { SetMessageHandler(nullptr); }
};

std::vector<std::string> RowNames(const CKestrelDoc& doc) {
  std::vector<std::string> names;
  // Only the type "Folder" gets the "[" mark. The parent row has the type "Parent Folder" and an
  // empty name, so it shows as "".
  for (const auto& r : doc.GetListItems()) names.push_back((r.m_strType == "Folder" ? "[" : "") + r.m_strName);
  return names;
}

ArchiveEntry Entry(const std::string& name, uint32_t attr = kAttrFile, uint64_t size = 10, uint64_t packed = 5) {
  ArchiveEntry e;
  e.m_szName = name;
  e.m_nAttributes = attr;
  e.m_nSize = size;
  e.m_nPackedSize = packed;
  return e;
}

std::string Kdrive() { return test::BuildDir() + "/tests/kdrive"; }

}  // namespace

TEST(Document, DetectsEveryTypeByNameAndContent) {
  test::TempDir dir;
  std::string src = dir / "src";
  test::WriteFile(src + "/f.txt", "some text to pack\n");
  // A failed ASSERT returns from the lambda only; the test goes on with the next command.
  auto sh = [&](const std::string& cmd) { ASSERT_EQ(test::Run(cmd, src).exitCode, 0) << cmd; };
  sh("zip -q ../a.zip f.txt && cp ../a.zip ../a.jar && cp ../a.zip ../renamed.dat");
  sh("tar cf ../a.tar f.txt && gzip -c ../a.tar > ../a.tar.gz && cp ../a.tar.gz ../a.tgz && gzip -c f.txt > ../a.gz");
  sh("bzip2 -c ../a.tar > ../a.tar.bz2 && bzip2 -c f.txt > ../a.bz2 && compress -c ../a.tar > ../a.tar.Z");
  sh("compress -c f.txt > ../a.Z && bsdtar --format 7zip -cf ../a.7z f.txt && gcab -c ../a.cab f.txt");
  sh("arj a ../a.arj f.txt >/dev/null && genisoimage -quiet -o ../a.iso .");
  // Names that mislead on purpose: the first hides a gzipped tar behind .dat and must still give
  // 7, the second is bzip2 data named .tar.gz and must give 8, so the content wins.
  sh("cp ../a.tar.gz ../gzip-named.dat && cp ../a.tar.bz2 ../backup.tar.gz");
  // The literal ends at its zero byte when it is converted, so six characters are kept; the first
  // of the 40 zeros then supplies the seventh byte.
  test::WriteFile(dir / "a.rar", "Rar!\x1a\x07\x00" + std::string(40, '\0'));
  test::WriteFile(dir / "a.alz", "ALZ\x01" + std::string(40, '\0'));
  test::WriteFile(dir / "a.zoo", "ZOO 2.10 Archive." + std::string(40, '\0'));
  // The length 7 is given because the text has a zero byte in second place, where a plain
  // conversion would stop.
  test::WriteFile(dir / "a.lzh", std::string("\x20\x00-lh5-", 7) + std::string(40, '\0'));
  test::WriteFile(dir / "a.rpm", std::string("\xED\xAB\xEE\xDB", 4) + std::string(40, '\0'));
  // Fifteen zeros put the word at offset 15.
  test::WriteFile(dir / "a.lcd", std::string(15, '\0') + "SPACE" + std::string(40, '\0'));
  std::string nrg(0x54000, '\0');
  // The literal is split because C++ would read the C and D after \x01 as further hex digits. The
  // six bytes put "CD001" at offset 0x53001.
  nrg.replace(0x53000, 6, "\x01" "CD001");
  test::WriteFile(dir / "a.nrg", nrg);
  struct Case {
    const char* name;
    int type;  // 0: refused
  } cases[] = {
      {"a.zip", 1},  {"a.rar", 2},     {"a.cab", 3},  {"a.tar", 4},     {"a.lzh", 5},      {"a.gz", 6},
      {"a.tgz", 7},  {"a.tar.gz", 7},  {"a.bz2", 8},  {"a.tar.bz2", 8}, {"a.7z", 9},       {"a.alz", 10},
      {"a.tar.Z", 11}, {"a.Z", 12},    {"a.zoo", 13}, {"a.jar", 14},    {"a.arj", 15},     {"a.rpm", 16},
      {"a.iso", 17}, {"a.nrg", 18},    {"a.lcd", 19}, {"renamed.dat", 1}, {"gzip-named.dat", 7},
      {"backup.tar.gz", 8}, {"f.txt", 0},
  };
  // Needed in this folder by the refusal check below and by the last row of the table.
  std::filesystem::copy_file(src + "/f.txt", dir / "f.txt");
  {
    MessageLog log;
    CKestrelDoc doc;
    EXPECT_FALSE(doc.OpenArchive("f.txt", dir / "f.txt"));
    // Compared before the second open, so the log holds the message for f.txt alone.
    EXPECT_EQ(log.texts, std::vector<std::string>{kUnsupportedFormatText});
    EXPECT_FALSE(doc.OpenArchive("x.tar.xz", dir / "a.tar"));  // ".tar." with no known compression
  }
  for (const auto& c : cases) {
    // The numbers are the document's type codes; a mismatch prints the file's name.
    EXPECT_EQ(CKestrelDoc::TypeOfArchive(c.name, dir / c.name), c.type) << c.name;
  }
}

TEST(Document, FolderRowsTreeAndNavigation) {
  CKestrelDoc doc;
  FakeViews views;
  doc.SetViews(&views);
  doc.m_strArchiveName = "x.zip";
  // A folder's entries written both ways, and coming back after others, add nothing twice.
  doc.m_entries = {Entry("a/b/c.txt"), Entry("a\\b\\c2.txt"), Entry("a/d.txt"), Entry("e.txt"),
                   Entry("/z/f.txt"),  Entry("a/b/g.txt"),       Entry("empty/", kAttrFolder, 0, 0),
                   Entry("a/xa/f.txt"), Entry("/y.txt")};
  // The tree is built from `m_entries`, so the entries must be set first.
  doc.BuildFolderTree();
  doc.ShowRootList();
  std::vector<std::string> nodes;
  for (const auto& n : views.nodes) nodes.push_back(n.FullPath() + ":" + std::to_string(n.m_nDepth));
  // Nodes come in order of first appearance, with depth counted from 0, so a/xa stands last
  // although it lies below a. The folder "empty" has a row in the root list but no node here.
  EXPECT_EQ(nodes, (std::vector<std::string>{"a:0", "a/b:1", "z:0", "a/xa:1"}));
  EXPECT_EQ(views.root, "x.zip");
  // Folders come before files, and the leading slash of "/y.txt" is dropped.
  EXPECT_EQ(RowNames(doc), (std::vector<std::string>{"[a", "[z", "[empty", "e.txt", "y.txt"}));

  // The argument is a tree path that starts with the archive's name; the current folder is kept
  // without it.
  doc.ShowFolder("x.zip/a");
  EXPECT_EQ(doc.m_strCurrentFolder, "a");
  EXPECT_EQ(RowNames(doc), (std::vector<std::string>{"", "[b", "[xa", "d.txt"}));
  EXPECT_EQ(doc.GetListItems()[0].m_strType, "Parent Folder");
  doc.EnterFolder("b");
  EXPECT_EQ(views.selectedNode, doc.FindTreeNode("a/b"));
  // The fake view only noted the selected node, so the test opens that folder itself before going
  // up.
  doc.ShowFolder("x.zip/a/b");
  doc.GoUp();
  EXPECT_EQ(views.selectedNode, doc.FindTreeNode("a"));
  // No ShowFolder call stands between the two steps up, so the second must reach the root, node
  // -1, without an answer from the view.
  doc.GoUp();
  EXPECT_EQ(views.selectedNode, -1);
}

TEST(Document, RowRatioAndDateText) {
  CKestrelDoc doc;
  struct Case {
    uint64_t size, packed;
    int ratio;
  } cases[] = {{20000000, 5000000, 75}, {100, 0, 0}, {100, 150, 0}, {0, 0, 0}, {100, 40, 60}};
  // The ratio is the share saved: (100 - 40) of 100 gives 60. A packed size of 0, one above the
  // size, and a size of 0 all give 0, which covers negative results and division by zero.
  for (const auto& c : cases) EXPECT_EQ(doc.MakeFileRow(Entry("f", kAttrFile, c.size, c.packed), "f").m_nRatio, c.ratio);
  ArchiveEntry e = Entry("f");
  // The third value is the day of the week and the fourth the day, hence the 2 in the text. Hour 0
  // is shown as 12 in the morning, and no number is padded.
  e.m_stModified = SYSTEMTIME{2024, 1, 0, 2, 0, 5, 9, 0};
  EXPECT_EQ(doc.MakeFileRow(e, "f").m_strDate, "2024-1-2 오전 12:5:9");
}

TEST(Document, SelectionMatchesWholePaths) {
  CKestrelDoc doc;
  FakeViews views;
  doc.SetViews(&views);
  doc.m_entries = {Entry("a.txt"), Entry("data.txt"), Entry("sub/a.txt"), Entry("sub/b.txt"), Entry("a.txt.bak")};
  views.selectedRows = {"a.txt", "sub"};
  ASSERT_TRUE(doc.CollectSelection());
  // The row "a.txt" must match neither "data.txt" nor "a.txt.bak", nor the file of that name in
  // "sub"; the folder row brings in both files below it.
  EXPECT_EQ(doc.m_saSelection, (std::vector<std::string>{"a.txt", "sub/a.txt", "sub/b.txt"}));
  doc.m_strCurrentFolder = "sub";
  // Rows are relative to the current folder, so "b.txt" means "sub/b.txt", and the parent row adds
  // nothing.
  views.selectedRows = {"..", "b.txt"};
  ASSERT_TRUE(doc.CollectSelection());
  EXPECT_EQ(doc.m_saSelection, std::vector<std::string>{"sub/b.txt"});
  views.selectedRows.clear();
  EXPECT_FALSE(doc.CollectSelection());
}

TEST(Document, FailedOpenClosesThePreviousArchiveAndSecondOpenWaits) {
  test::TempDir dir;
  std::string src = dir / "src";
  // Many entries make it likely that the listing is still running at the second open; the test
  // below allows for a machine where it is not.
  for (int i = 0; i < 3000; ++i) test::WriteFile(src + "/f" + std::to_string(i), "x");
  ASSERT_EQ(test::Run("zip -q -r ../big.zip .", src).exitCode, 0);
  test::WriteFile(dir / "bad.zip", "garbage garbage garbage garbage");
  MessageLog log;
  CKestrelDoc doc;
  ASSERT_TRUE(doc.OpenArchive("big.zip", dir / "big.zip"));
  // A second open while the listing runs is refused rather than freeing what the thread fills.
  if (!doc.IsListingDone()) {
    EXPECT_FALSE(doc.OpenArchive("big.zip", dir / "big.zip"));
  }
  // The listing thread fills `m_entries`, so they may be read only after this wait.
  doc.WaitForListing();
  EXPECT_EQ(doc.m_entries.size(), 3000u);
  EXPECT_EQ(doc.m_strArchivePath, dir / "big.zip");
  EXPECT_FALSE(doc.OpenArchive("bad.zip", dir / "bad.zip"));
  EXPECT_TRUE(doc.m_entries.empty());
  EXPECT_TRUE(doc.GetListItems().empty());
  EXPECT_EQ(doc.m_strArchivePath, "");
  EXPECT_EQ(doc.m_nArchiveType, 0);
  // The count is one whether or not the second open was tried, so that refusal must add no
  // message.
  EXPECT_EQ(log.texts.size(), 1u);
}

TEST(ZipListing, MatchesZipinfo) {
  // One fixed zone for both programs, so their times do not depend on the machine's setting.
  test::ScopedEnv tz("TZ", "Asia/Seoul");
  test::TempDir dir;
  ASSERT_EQ(test::Run(test::SystemPython() + " " + Quote(test::SourceDir() + "/tests/fixtures/make_zips.py") + " " +
                      Quote(dir.path()))
                .exitCode,
            0);
  std::string src = dir / "src";
  test::WriteFile(src + "/d/a.txt", "hello\n");
  test::WriteFile(src + "/d/empty", "");
  // A leap day with an even second: zip's DOS time field counts in steps of two seconds.
  ASSERT_EQ(test::Run("touch -d '2020-02-29 23:59:58' d/a.txt && zip -qr ../tool.zip d", src).exitCode, 0);
  chmod((dir / "tool.zip").c_str(), 0444);  // a read-only zip lists
  std::filesystem::copy_file(dir / "tool.zip", dir / "tool.jar");
  // From zipinfo, sed drops the two heading lines and the closing total. awk takes the last field
  // as the name, so the entries compared here must have no blanks in their names.
  for (const char* name : {"tool.zip", "tool.jar", "basic.zip"}) {
    auto ours = test::Run(Kdrive() + " list " + Quote(dir / name));
    ASSERT_EQ(ours.exitCode, 0) << ours.out;
    // zipinfo: permissions version os size text method date.time name
    auto ref = test::Run("zipinfo -T " + Quote(dir / name) + " | sed -n '3,$p' | sed '$d' | "
                         "awk '{printf \"%s\\t%s\\t%s.%s\\n\", $NF, $4, substr($7,1,8), substr($7,10,6)}'");
    std::string mine;
    std::istringstream in(ours.out);
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> f;
      std::istringstream ls(line);
      std::string part;
      while (std::getline(ls, part, '\t')) f.push_back(part);
      ASSERT_EQ(f.size(), 5u) << line;
      std::string name2 = f[0];
      // kdrive prints backslashes between folders where zipinfo prints slashes.
      for (char& c : name2)
        if (c == '\\') c = '/';
      std::string t = f[4];
      // Cuts the digits out by position: "2020-02-29 23:59:58" becomes "20200229.235958", the form
      // zipinfo -T gives.
      std::string stamp = t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2) + "." + t.substr(11, 2) + t.substr(14, 2) +
                          t.substr(17, 2);
      mine += name2 + "\t" + f[2] + "\t" + stamp + "\n";
    }
    EXPECT_EQ(mine, ref.out) << name;
  }
  auto names = test::Run(Kdrive() + " list " + Quote(dir / "names.zip"));
  EXPECT_NE(names.out.find("한글\\파일.txt"), std::string::npos);
  EXPECT_NE(names.out.find("utf8-이름.txt"), std::string::npos);
  // The same archive is listed again from a folder with a kana name; カナ.txt is looked for only in
  // that listing.
  std::filesystem::create_directories(dir / "ヤ");
  std::filesystem::copy_file(dir / "names.zip", dir / "ヤ/names.zip");
  EXPECT_NE(test::Run(Kdrive() + " list " + Quote(dir / "ヤ/names.zip")).out.find("カナ.txt"), std::string::npos);
  // More than 65535, the largest number the 16-bit entry count of a zip's end record can hold. wc
  // prints one line per entry listed.
  auto many = test::Run(Kdrive() + " list " + Quote(dir / "many.zip") + " | wc -l");
  EXPECT_EQ(many.out, "70000\n");
}

// An archive with no entries (its end record alone, with or without a comment) lists as empty
// and extracts nothing, whatever it is named.
TEST(ZipListing, AnArchiveWithoutEntriesListsEmpty) {
  test::TempDir dir;
  ASSERT_EQ(test::Run(test::SystemPython() + " -c \"import zipfile\n"
                                             "zipfile.ZipFile('empty.zip', 'w').close()\n"
                                             "with zipfile.ZipFile('comment.jar', 'w') as z: z.comment = b'nothing here'\"",
                      dir.path())
                .exitCode,
            0);
  // A name that gives no hint of the type, so the end record alone must identify the file.
  std::filesystem::copy_file(dir / "empty.zip", dir / "empty.dat");
  for (const char* name : {"empty.zip", "comment.jar", "empty.dat"}) {
    SCOPED_TRACE(name);
    auto listed = test::Run(Kdrive() + " list " + Quote(dir / name));
    EXPECT_EQ(listed.exitCode, 0) << listed.out;
    EXPECT_EQ(listed.out, "");
    auto extracted = test::Run(Kdrive() + " extract " + Quote(dir / name) + " " + Quote(dir / "out"));
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
  }
}
