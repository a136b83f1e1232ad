// Stored names and the files a folder gives.
#include <gtest/gtest.h>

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
