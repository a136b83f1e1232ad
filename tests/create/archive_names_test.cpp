// Names of new archives and the ISO entry list, on real folders where existence matters.
#include <gtest/gtest.h>

#include <set>

#include "common/archive_type.h"
#include "create/archive_names.h"
#include "create/iso_source_list.h"
#include "create/write_workers.h"
#include "platform/fs.h"
#include "tests/create/create_test_util.h"

using namespace kestrel;
using namespace kestrel::create;
using test::TempDir;
using test::WriteFile;

namespace {

ExistsFn Taken(std::set<std::string> names) {
  return [names](const std::string& p) { return names.count(p) > 0; };
}

}  // namespace

TEST(ArchiveNames, RulesTouchOnlyTheLastComponent) {
  struct Case {
    std::string in, out;
  };
  const Case direct[] = {
      {"/h/pics(2)/a.txt", "/h/pics(2)/a.zip"},   // a folder's number stays
      {"/h/my.docs/readme", "/h/my.docs/readme.zip"},
      {"/h/pics", "/h/pics.zip"},
      {"/h/.profile", "/h/.profile.zip"},
      {"/h/a.b.c", "/h/a.b.zip"},
  };
  for (const Case& c : direct) EXPECT_EQ(DirectZipPath(c.in, Taken({})), c.out) << c.in;

  const Case bz2[] = {
      {"/h/x.bz2/data", "/h/x.bz2/data.tar.bz2"},
      {"/h/x.bz2/data.bz2", "/h/x.bz2/data.tar.bz2"},
      {"/h/d/a.tar.bz2", "/h/d/a.tar.bz2"},
      {"/h/d/a.tar.tar", "/h/d/a.tar.bz2"},
      {"/h/a.tar.tar/b", "/h/a.tar.tar/b.tar.bz2"},
  };
  for (const Case& c : bz2) EXPECT_EQ(TarBz2Name(c.in), c.out) << c.in;

  // Typed names take the type's extension; "data" + Bz2 and "data.tar" + Bz2 end the same.
  EXPECT_EQ(NameForTypeText("report.txt", "Tgz"), "report.tgz");
  EXPECT_EQ(NameForTypeText("backup", "Zip"), "backup.zip");
  EXPECT_EQ(TarBz2Name(NameForTypeText("/f/data", "Bz2")), "/f/data.tar.bz2");
  EXPECT_EQ(TarBz2Name(NameForTypeText("/f/data.tar", "Bz2")), "/f/data.tar.bz2");
  EXPECT_EQ(NameForTypeText("/a.b/c", "7z"), "/a.b/c.7z");
  EXPECT_EQ(NameForTypeText("", "Zip"), "");
}

TEST(ArchiveNames, TakenNamesAreNumberedFromTwo) {
  // a.zip taken -> a(2).zip, then a(3).zip; an a(2).zip proposal goes on to a(3).zip.
  EXPECT_EQ(DirectZipPath("/d/a.txt", Taken({"/d/a.zip"})), "/d/a(2).zip");
  EXPECT_EQ(DirectZipPath("/d/a.txt", Taken({"/d/a.zip", "/d/a(2).zip"})), "/d/a(3).zip");
  EXPECT_EQ(NumberedFreeName("/d/a(2).zip", "zip", Taken({"/d/a(2).zip"})), "/d/a(3).zip");
  // The options dialog always ends in .zip; browsing keeps the chosen extension.
  EXPECT_EQ(NumberedFreeName("/d/x.rar", "zip", Taken({"/d/x.rar"})), "/d/x(2).zip");
  EXPECT_EQ(NumberedFreeName("/d/x.tgz", "", Taken({"/d/x.tgz", "/d/x(2).tgz"})), "/d/x(3).tgz");
  // A number in a folder name is left alone.
  EXPECT_EQ(DirectZipPath("/p(2)/a.txt", Taken({"/p(2)/a.zip"})), "/p(2)/a(2).zip");
  EXPECT_EQ(SendAllZipPath("/d/a.txt", Taken({"/d/temp.zip", "/d/temp(2).zip"})), "/d/temp(3).zip");
}

TEST(ArchiveNames, ExistenceIsLiteralForNamesWithPatternCharacters) {
  TempDir dir;
  // "a*.txt" exists literally; "a?.zip" would match "ab.zip" as a pattern, but only a literal
  // "a*.zip" may count as taken.
  WriteFile(dir / "a*.txt", "x");
  WriteFile(dir / "ab.zip", "x");
  EXPECT_EQ(DirectZipPath(dir / "a*.txt"), dir / "a*.zip");
  WriteFile(dir / "a*.zip", "x");
  EXPECT_EQ(DirectZipPath(dir / "a*.txt"), dir / "a*(2).zip");
  EXPECT_EQ(CollectSourceFiles({dir / "a?.txt", dir / "a*.txt", dir / "[ab].zip"}), std::vector<std::string>{dir / "a*.txt"});
}

TEST(ArchiveNames, TypeTextsAndTypedPaths) {
  struct Case {
    const char* text;
    int type;
    bool password;
  } cases[] = {{"Zip", kTypeZip, true},  {"7z", kType7z, true},    {"Cab", kTypeCab, false},
               {"Tar", kTypeTar, false}, {"Iso", kTypeIso, false}, {"Jar", kTypeJar, true},
               {"Tgz", kTypeTgz, false}, {"Bz2", kTypeBz2, false}, {"Lzh", kTypeLzh, false},
               {"zip", 0, false},        {"Rar", 0, false},        {"", 0, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(ArchiveTypeFromText(c.text), c.type) << c.text;
    EXPECT_EQ(TypeTextTakesPassword(c.text), c.password) << c.text;
  }
  EXPECT_EQ(ResolveTypedArchivePath("\\\\backup.zip", "/base"), "/base/backup.zip");
  EXPECT_EQ(ResolveTypedArchivePath("sub/b.zip", "/base/"), "/base/sub/b.zip");
  EXPECT_EQ(ResolveTypedArchivePath("/abs/b.zip", "/base"), "/abs/b.zip");
}

// What the dialogs and commands take from the writer rows: each dialog's type list in its own
// order, and which types the add dialog, the image rules and the small progress window single out.
TEST(ArchiveNames, DialogListsAndWriterColumnsKeepTodaysChoices) {
  EXPECT_EQ(TypeTexts(TypeList::NewArchive),
            (std::vector<std::string>{"Zip", "7z", "Cab", "Tar", "Iso", "Tgz", "Jar", "Bz2", "Lzh"}));
  EXPECT_EQ(TypeTexts(TypeList::CompressOptions),
            (std::vector<std::string>{"Zip", "7z", "Cab", "Tar", "Iso", "Jar", "Tgz", "Bz2", "Lzh"}));
  std::set<int> passwordOnAdd, image, noMiniProgress, viaKest7z;
  size_t count = 0;
  const WriterFacts* rows = WriterFactsRows(&count);
  for (size_t i = 0; i < count; ++i) {
    if (rows[i].passwordOnAdd) passwordOnAdd.insert(rows[i].type);
    if (rows[i].image) image.insert(rows[i].type);
    if (!rows[i].miniProgress) noMiniProgress.insert(rows[i].type);
    if (rows[i].viaKest7z) viaKest7z.insert(rows[i].type);
  }
  EXPECT_EQ(passwordOnAdd, (std::set<int>{kTypeZip, kType7z}));  // a jar is added to without one
  EXPECT_EQ(image, std::set<int>{kTypeIso});
  EXPECT_EQ(noMiniProgress, std::set<int>{kTypeCab});
  EXPECT_EQ(viaKest7z, std::set<int>{kType7z});
}

TEST(ArchiveNames, ProposalIsNamedAfterTheFolderOfTheFirstFile) {
  TempDir dir;
  WriteFile(dir / "work/a.txt", "a");
  fs::CreateFolders(dir / "only");
  std::string work = dir / "work";
  EXPECT_EQ(ProposedArchivePath({dir / "missing.txt", dir / "only", work + "/a.txt"}), work + "/work.zip");
  EXPECT_EQ(ProposedArchivePath({dir / "only"}), "");
}

TEST(IsoSourceList, FilesFirstThenEachFolderBeforeItsContents) {
  TempDir dir;
  std::string d = dir / "D";
  WriteFile(d + "/a.txt", "a");
  WriteFile(d + "/docs/x.txt", "x");
  std::vector<IsoSourceEntry> want = {{d + "/a.txt", false, 0, -1}, {"docs", true, 0, -1}, {d + "/docs/x.txt", false, 1, 1}};
  EXPECT_EQ(BuildIsoSourceList({d + "/docs", d + "/a.txt"}, d + "/"), want);
  EXPECT_EQ(BuildIsoSourceList({d + "/a.txt", d + "/docs"}, d), want);
}

TEST(IsoSourceList, NestedFoldersFindTheirParentsAndTheBaseIsStrippedOnce) {
  TempDir dir;
  // The base's own text recurs below it: only the leading prefix may go.
  std::string d = dir / "D";
  std::string inner = d + "/D" + d;
  WriteFile(inner + "/deep.txt", "x");
  WriteFile(d + "/D/top.txt", "t");
  fs::CreateFolders(d + "/D/empty");
  std::vector<IsoSourceEntry> list = BuildIsoSourceList({d + "/D"}, d);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0], (IsoSourceEntry{"D", true, 0, -1}));
  std::set<std::string> folders;
  for (size_t i = 0; i < list.size(); ++i) {
    const IsoSourceEntry& e = list[i];
    if (e.folder) {
      folders.insert(e.path);
      if (i > 0) {
        EXPECT_EQ(e.path.rfind("D/", 0), 0u) << e.path;
      }
    }
    if (i == 0) continue;
    // Every entry's parent came before it and is the folder that holds it.
    ASSERT_GE(e.parent, 0) << e.path;
    ASSERT_LT(size_t(e.parent), i);
    const IsoSourceEntry& p = list[size_t(e.parent)];
    EXPECT_TRUE(p.folder);
    EXPECT_EQ(p.depth, e.depth - 1) << e.path;
    std::string rel = e.folder ? e.path : e.path.substr(d.size() + 1);
    EXPECT_EQ(rel.substr(0, rel.rfind('/')), p.path) << e.path;
  }
  EXPECT_TRUE(folders.count("D/empty"));
  EXPECT_TRUE(folders.count(inner.substr(d.size() + 1)));
  // Nothing selected, or only missing paths: an empty list.
  EXPECT_TRUE(BuildIsoSourceList({dir / "nothing"}, dir.path()).empty());
}
