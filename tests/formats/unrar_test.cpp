// The RAR library layer and the lister, in process.
#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/unrar.h"
#include "formats/unrar_lister.h"
#include "tests/fixtures/rar_fixture.h"
#include "tests/support/test_support.h"

namespace kestrel {
namespace {

using test::TempDir;
using namespace unrar;

// Walks the whole archive as an extraction does; returns the first failure, or 0.
int WalkAll(const std::string& path, const std::string& dest) {
  RAROpenArchiveDataEx open;
  open.ArcName = path;
  open.OpenMode = kRarOmExtract;
  RarHandle h = RAROpenArchiveEx(&open);
  if (!h) return int(open.OpenResult);
  int failure = 0;
  for (;;) {
    RARHeaderDataEx hd;
    int r = RARReadHeaderEx(h, &hd);
    if (r != kRarOk) {
      if (r != kRarEndArchive) failure = r;
      break;
    }
    r = RARProcessFile(h, kRarExtract, &dest, nullptr);
    if (r != kRarOk && r != kRarRefused && !failure) failure = r;
  }
  RARCloseArchive(h);
  return failure;
}

TEST(UnrarLayer, ExtractModeWritesOnlyBelowTheDestination) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(test::rar::BuildRar4(
      {{"../up.txt", "no"}, {"a\\..\\..\\up2.txt", "no"}, {"sub", "", true}, {"sub\\in.txt", "yes"}, {"empty", ""}},
      dir / "t.rar"));
  EXPECT_EQ(WalkAll(dir / "t.rar", dir / "out"), 0);
  EXPECT_EQ(test::ReadFile(dir / "out/sub/in.txt"), "yes");
  EXPECT_TRUE(fs::Exists(dir / "out/empty"));
  EXPECT_FALSE(fs::Exists(dir / "up.txt"));
  EXPECT_FALSE(fs::Exists(dir / "up2.txt"));
}

TEST(UnrarLayer, LinksAreNeverCreated) {
  TempDir dir;
  std::string dest = dir / "out";
  WalkAll(test::SharedFixture("rar/rar4-basic.rar"), dest);
  EXPECT_EQ(test::ReadFile(dest + "/test.txt").size(), 20u);
  EXPECT_FALSE(fs::Exists(dest + "/testlink"));
}

TEST(UnrarLayer, MissingLibrarySeam) {
  SetUnrarMissingForTest(true);
  EXPECT_EQ(LoadUnrarLibrary(), nullptr);
  CUnrarLister lister;
  EXPECT_FALSE(lister.OpenArchive(test::SharedFixture("rar/rar4-basic.rar")));
  SetUnrarMissingForTest(false);
  EXPECT_NE(LoadUnrarLibrary(), nullptr);
}

TEST(UnrarLister, SizesTypesAndEncryption) {
  CUnrarLister lister;
  ASSERT_TRUE(lister.OpenArchive(test::SharedFixture("rar/rar4-encrypted-data.rar")));
  ASSERT_EQ(lister.GetEntryCount(), 2);
  EXPECT_TRUE(lister.GetEntry(0).isEncrypted);
  EXPECT_EQ(lister.GetEntry(1).unpackedSize, 16u);

  CUnrarLister basic;
  ASSERT_TRUE(basic.OpenArchive(test::SharedFixture("rar/rar4-basic.rar")));
  int folders = 0, links = 0;
  for (const RarEntry& e : basic.Entries()) {
    folders += e.isDirectory;
    links += e.isLink;
  }
  EXPECT_EQ(folders, 2);
  EXPECT_EQ(links, 1);
  EXPECT_FALSE(basic.EndedEarly());

  CUnrarLister notRar;
  TempDir dir;
  test::WriteFile(dir / "x.rar", "Rar!\x1a\x07 but nothing else");
  EXPECT_FALSE(notRar.OpenArchive(dir / "x.rar") && notRar.GetEntryCount() > 0);
}

// Cut and damaged archives: a clear failure or a partial list, never a crash or a hang.
TEST(UnrarLayer, TruncatedAndCorruptedInput) {
  for (const char* name : {"rar/rar4-normal.rar", "rar/rar5-solid.rar", "rar/rar4-unicode.rar"}) {
    std::string whole = test::ReadFile(test::SharedFixture(name));
    ASSERT_FALSE(whole.empty()) << name;
    auto attempt = [&](const std::string& bytes) {
      TempDir work;
      test::WriteFile(work / "x.rar", bytes);
      CUnrarLister lister;
      lister.OpenArchive(work / "x.rar");
      WalkAll(work / "x.rar", work / "out");
    };
    size_t step = std::max<size_t>(1, whole.size() / 60);
    for (size_t cut = 0; cut < whole.size(); cut += step) attempt(whole.substr(0, cut));
    for (size_t pos = 0; pos < whole.size(); pos += step) {
      std::string bad = whole;
      bad[pos] = char(bad[pos] ^ 0xA5);
      attempt(bad);
    }
  }
}

}  // namespace
}  // namespace kestrel
