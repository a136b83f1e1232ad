// Stored names and the files a folder gives.
#include <gtest/gtest.h>

#include "create/source_list.h"
#include "create/source_paths.h"
#include "tests/support/test_support.h"

using namespace kestrel::create;

TEST(StoredName, StripsOnlyALeadingBaseFolderByComponents) {
  struct Case {
    const char *base, *source;
    int mode;
    const char* name;
  };
  const Case cases[] = {
      {"/d", "/d/a.txt", kFullPaths, "a.txt"},
      {"/d", "/d/sub/b.txt", kFullPaths, "sub/b.txt"},
      {"/d/", "/d/sub/b.txt", kFullPaths, "sub/b.txt"},
      {"/", "/data/x.txt", kFullPaths, "data/x.txt"},
      // The base's text elsewhere in the path stays.
      {"/d", "/d/x/d/y.txt", kFullPaths, "x/d/y.txt"},
      {"/da", "/data/x.txt", kFullPaths, "data/x.txt"},
      {"/data/x", "/other/data/x/y.txt", kFullPaths, "other/data/x/y.txt"},
      {"/d/./e/..", "/d//sub/./b.txt", kFullPaths, "sub/b.txt"},
      // A source outside the base never climbs out of the archive.
      {"/d/sub", "/d/sub/../../etc/passwd", kFullPaths, "etc/passwd"},
      {"/d", "/d/sub/b.txt", kBareNames, "b.txt"},
      {"/", "/x.txt", kBareNames, "x.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(StoredName(c.base, c.source, c.mode), c.name) << c.base << " " << c.source;
}

TEST(ExpandSources, FoldersGiveTheirFilesInNameOrderAndFilesStayInPlace) {
  kestrel::test::TempDir dir;
  for (const char* f : {"d/b.txt", "d/a/z.txt", "d/a/y/x.txt", "d/c.txt", "lone.txt"})
    kestrel::test::WriteFile(dir / f, f);
  kestrel::test::Run("mkdir " + kestrel::test::Quote(dir / "d/empty"));
  std::vector<std::string> unreadable;
  std::vector<std::string> got = ExpandSources({dir / "lone.txt", dir / "d", dir / "missing.txt"}, &unreadable);
  std::vector<std::string> want = {dir / "lone.txt", dir / "d/a/y/x.txt", dir / "d/a/z.txt",
                                   dir / "d/b.txt",  dir / "d/c.txt",     dir / "missing.txt"};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(unreadable.empty());
}

// The run's compact list gives back every source as it was handed in: stored names that end the
// path, span its folders, or differ from it; folders met again after a subfolder; a name without
// a folder; a path longer than the list's blocks.
TEST(SourceList, GivesBackEverySourceAsAdded) {
  const std::string deep = "/d/" + std::string(70000, 'x') + "/f";
  const kestrel::formats::WriterSource sources[] = {
      {0, "/a/b/c.txt", "b/c.txt", 5, 100, 0644, false},
      {0, "/a/b/d.txt", "d.txt", 0, -5, 0600, false},
      {0, "/a/b/sub", "b/sub", 0, 7, 0755, true},
      {0, "/a/b/sub/e", "other/name", 1ull << 40, 1, 04755, false},
      {0, "/a/b/f", "", 2, 2, 0, false},
      {0, "plain", "plain", 3, 3, 0644, false},
      {0, deep, "f", 4, 4, 0644, false},
      {0, "/a/b/g", "b/g", 6, 6, 0444, false},
  };
  kestrel::create::SourceList list;
  for (const auto& s : sources) list.Add(s);
  ASSERT_EQ(list.size(), std::size(sources));
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(sources[i].path.substr(0, 40));
    const kestrel::formats::WriterSource got = list[i];
    EXPECT_EQ(got.index, i);
    EXPECT_EQ(got.path, sources[i].path);
    EXPECT_EQ(list.Path(i), sources[i].path);
    EXPECT_EQ(got.storedName, sources[i].storedName);
    EXPECT_EQ(got.size, sources[i].size);
    EXPECT_EQ(list.Size(i), sources[i].size);
    EXPECT_EQ(got.mtime, sources[i].mtime);
    EXPECT_EQ(got.mode, sources[i].mode);
    EXPECT_EQ(got.folder, sources[i].folder);
    EXPECT_EQ(list.Folder(i), sources[i].folder);
  }
  list.clear();
  EXPECT_TRUE(list.empty());
}
