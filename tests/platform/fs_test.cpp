/*
 * Tests the file system helpers that extraction relies on: turning archive entry names into paths
 * below a target folder, replacing files without exposing partial content, and folders, times,
 * permissions and free space. The tests use real files in a temporary folder and check the outcome
 * with separate system calls or commands where the helper's own answer would prove little.
 */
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
    const char* wantPosix = nullptr;  // with '\\' a character, when that differs (nullptr: as want)
  } cases[] = {
      {"../x", nullptr},        {"a/../../x", nullptr},     {"..\\x", nullptr, "..\\x"},  {"a\\..\\x", nullptr, "a\\..\\x"},
      {"/etc/x", "etc/x"},      {"C:\\x", "x", "C:\\x"},  {"c:/win/x", "win/x", "c:/win/x"},  {"c:", nullptr, "c:"},
      {"\\\\srv\\x", "srv/x", "\\\\srv\\x"},
      {"a/./b//c", "a/b/c"},    {"dir/", "dir"},            {"", nullptr},             {"./", nullptr},
      {"...", "...", "..."},    {"한글\\파일.txt", "한글/파일.txt", "한글\\파일.txt"},
      // Every character a Linux name can hold stays; only '/' and NUL cannot be in one.
      {"a:b?c*d<e>f|g.txt", "a:b?c*d<e>f|g.txt"},
      {"Dpkg::Compression::Process.3perl.gz", "Dpkg::Compression::Process.3perl.gz"},
      {"..?", "..?"},           {"tab\tand\x01", "tab\tand\x01"},
      // In POSIX names '\\' is a character; traversal checks judge the components that result.
      {"system-systemd\\x2dcryptsetup.slice", "system-systemd/x2dcryptsetup.slice",
       "system-systemd\\x2dcryptsetup.slice"},
      {"a/..\\..\\b", nullptr, "a/..\\..\\b"},  {"a\\../x", nullptr, "a\\../x"},
      {"\\", nullptr, "\\"},
  };
  for (const auto& c : cases) {
    // Index 0 is the expectation with both separators and index 1 with the slash alone. A null
    // wantPosix falls back to want, so a row cannot express a name that is refused in the second
    // mode only.
    const char* wants[] = {c.want, c.wantPosix ? c.wantPosix : c.want};
    // "a\..\x" shows the difference: with both separators it splits into a, .. and x and is
    // refused, while with the slash alone it is one odd but harmless component and is kept.
    fs::NameSeparators seps[] = {fs::NameSeparators::SlashAndBackslash, fs::NameSeparators::SlashOnly};
    for (int k = 0; k < 2; ++k) {
      auto got = fs::SanitizeEntryName(c.name, seps[k]);
      if (!wants[k]) {
        EXPECT_FALSE(got.has_value()) << c.name << " " << k;
      } else {
        ASSERT_TRUE(got.has_value()) << c.name << " " << k;
        EXPECT_EQ(*got, wants[k]) << c.name << " " << k;
      }
    }
  }
  // The explicit length is needed because a plain C string would end at the NUL and never test its
  // removal.
  std::string nul("a\0b", 3);
  EXPECT_EQ(fs::SanitizeEntryName(nul), "ab");
  // An absolute entry name lands below the target, and the slash already at the end of the target
  // is not doubled.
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
  // The -A switch lists hidden names too, so a temporary file left behind under a dot name would
  // show up.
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
  // lstat looks at the link name itself; stat would follow a surviving link to the victim and
  // report a regular file either way.
  ASSERT_EQ(lstat((dir / "link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(Folders, CreateAndTimes) {
  test::TempDir dir;
  EXPECT_TRUE(fs::CreateFolders(dir / "a/b/c"));
  EXPECT_TRUE(fs::IsFolder(dir / "a/b/c"));
  test::WriteFile(dir / "file", "x");
  // A regular file in the middle of the path cannot become a folder, so the call must fail.
  EXPECT_FALSE(fs::CreateFolders(dir / "file/sub"));
  ASSERT_TRUE(fs::SetModTime(dir / "file", 946684800));
  EXPECT_EQ(fs::ModTime(dir / "file"), 946684800);
  ASSERT_TRUE(fs::SetReadOnly(dir / "file", true));
  struct stat st;
  stat((dir / "file").c_str(), &st);
  // The mode bits are checked instead of trying to write, because root may write to a read-only
  // file.
  EXPECT_EQ(st.st_mode & 0222, 0u);
}

TEST(FreeSpace, SixtyFourBitBytesOfNearestExistingFolder) {
  test::TempDir dir;
  std::string mnt = dir / "mnt";
  fs::CreateFolders(mnt);
  // Mounting needs privileges, so the test is skipped where they are lacking. The small 4 MiB size
  // gives an answer that the surrounding file system is unlikely to give by chance.
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=4m") != 0) GTEST_SKIP() << "cannot mount tmpfs here";
  auto free = fs::FreeSpace(mnt + "/not/yet/made");
  // Unmounting comes before the assertions, since a failed ASSERT would leave the mount in place
  // inside the temporary folder.
  umount(mnt.c_str());
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 3u * 1024 * 1024);
  EXPECT_LE(*free, 4u * 1024 * 1024);
  auto big = fs::FreeSpace("/");
  ASSERT_TRUE(big.has_value());
  EXPECT_GT(*big, 0u);
}
