#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "tests/support/test_support.h"

using namespace kestrel;

TEST(EntryTargetPath, StaysInsideTarget) {
  struct Case {
    const char* name;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"../x", nullptr},        {"a/../../x", nullptr},     {"..\\x", nullptr},        {"a\\..\\x", nullptr},
      {"/etc/x", "etc/x"},      {"C:\\x", "x"},             {"c:/win/x", "win/x"},     {"\\\\srv\\x", "srv/x"},
      {"a/./b//c", "a/b/c"},    {"x?y.txt", "xy.txt"},      {"a::b", "ab"},            {"a:b", "a:b"},
      {"a|<b>*", "ab"},         {"dir/", "dir"},            {"", nullptr},             {"./", nullptr},
      {"..?", nullptr},         {"...", "..."},             {"한글\\파일.txt", "한글/파일.txt"},
  };
  for (const auto& c : cases) {
    auto got = fs::SanitizeEntryName(c.name);
    if (!c.want) {
      EXPECT_FALSE(got.has_value()) << c.name;
    } else {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
  EXPECT_EQ(fs::EntryTargetPath("/t/out/", "/etc/passwd"), "/t/out/etc/passwd");
}

TEST(SafeOutputFile, AbandonKeepsExistingFile) {
  test::TempDir dir;
  std::string path = dir / "keep.txt";
  test::WriteFile(path, "original");
  {
    fs::SafeOutputFile out(path);
    ASSERT_TRUE(out.IsOpen());
    ASSERT_TRUE(out.Write("partial"));
  }  // destroyed without Commit
  EXPECT_EQ(test::ReadFile(path), "original");
  EXPECT_EQ(test::Run("ls -A " + test::Quote(dir.path())).out, "keep.txt\n");

  fs::SafeOutputFile out(path);
  ASSERT_TRUE(out.Write("replaced"));
  out.SetModTimeOnCommit(1000000000);
  ASSERT_TRUE(out.Commit());
  EXPECT_EQ(test::ReadFile(path), "replaced");
  EXPECT_EQ(fs::ModTime(path), 1000000000);
}

TEST(SafeOutputFile, SymlinkAtFinalNameIsNotWrittenThrough) {
  test::TempDir dir;
  std::string victim = dir / "victim.txt";
  test::WriteFile(victim, "secret");
  ASSERT_EQ(symlink(victim.c_str(), (dir / "link.txt").c_str()), 0);
  ASSERT_TRUE(fs::WriteFileAtomic(dir / "link.txt", "new"));
  EXPECT_EQ(test::ReadFile(victim), "secret");
  struct stat st;
  ASSERT_EQ(lstat((dir / "link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(Folders, CreateAndTimes) {
  test::TempDir dir;
  EXPECT_TRUE(fs::CreateFolders(dir / "a/b/c"));
  EXPECT_TRUE(fs::IsFolder(dir / "a/b/c"));
  test::WriteFile(dir / "file", "x");
  EXPECT_FALSE(fs::CreateFolders(dir / "file/sub"));
  ASSERT_TRUE(fs::SetModTime(dir / "file", 946684800));
  EXPECT_EQ(fs::ModTime(dir / "file"), 946684800);
  ASSERT_TRUE(fs::SetReadOnly(dir / "file", true));
  struct stat st;
  stat((dir / "file").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0222, 0u);
}

TEST(FreeSpace, SixtyFourBitBytesOfNearestExistingFolder) {
  test::TempDir dir;
  std::string mnt = dir / "mnt";
  fs::CreateFolders(mnt);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=4m") != 0) GTEST_SKIP() << "cannot mount tmpfs here";
  auto free = fs::FreeSpace(mnt + "/not/yet/made");
  umount(mnt.c_str());
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 3u * 1024 * 1024);
  EXPECT_LE(*free, 4u * 1024 * 1024);
  auto big = fs::FreeSpace("/");
  ASSERT_TRUE(big.has_value());
  EXPECT_GT(*big, 0u);
}
