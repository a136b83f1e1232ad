/*
 * Exercises the registry store that stands in for the Windows registry, through writes, lookups,
 * deletes and listings. A temporary folder is named in KESTREL_REGISTRY_DIR before the first reg
 * call of a test, so the tests share no stored state and must keep that order. Values then go
 * through the reg functions and are read back the same way, while the tests on failed writes and
 * on the lock also look at the files in that folder, where the current user's root is HKCU.reg.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/registry.h"
#include "tests/support/test_support.h"

using namespace kestrel;
using reg::Root;

TEST(Registry, ValuesOfEveryKind) {
  test::TempDir dir;
  test::ScopedEnv env("KESTREL_REGISTRY_DIR", dir.path());
  const char* key = "Software\\Kestrel\\LastState\\Extract";
  EXPECT_FALSE(reg::GetString(Root::CurrentUser, key, "ExpandDir"));
  ASSERT_TRUE(reg::SetString(Root::CurrentUser, key, "ExpandDir", "TRUE"));
  ASSERT_TRUE(reg::SetDword(Root::CurrentUser, key, "Count", 0xDEADBEEF));
  // A zero byte, a newline, a quote, a backslash and 0xFF would not survive a store that kept the
  // bytes as plain text or stopped at the first zero.
  std::vector<uint8_t> wp = {0, 1, 2, 0xFF, '\n', '"', '\\'};
  ASSERT_TRUE(reg::SetBinary(Root::CurrentUser, "Software\\Kestrel\\kestrel\\MainFrame", "WP", wp));
  ASSERT_TRUE(reg::SetString(Root::LocalMachine, "SOFTWARE\\X", "Odd", "line\nbreak \"quoted\" \\ 한글"));

  // Key and value names are matched without regard to case, though the value was written with
  // capitals.
  EXPECT_EQ(reg::GetString(Root::CurrentUser, "software\\kestrel\\laststate\\extract", "expanddir"), "TRUE");
  EXPECT_EQ(reg::GetDword(Root::CurrentUser, key, "Count"), 0xDEADBEEFu);
  EXPECT_EQ(reg::GetBinary(Root::CurrentUser, "Software\\Kestrel\\kestrel\\MainFrame", "WP"), wp);
  EXPECT_EQ(reg::GetProfileBinary("kestrel", "MainFrame", "WP"), wp);
  EXPECT_EQ(reg::GetString(Root::LocalMachine, "SOFTWARE\\X", "Odd"), "line\nbreak \"quoted\" \\ 한글");
  EXPECT_FALSE(reg::GetString(Root::CurrentUser, "SOFTWARE\\X", "Odd"));  // roots are apart
  EXPECT_FALSE(reg::GetDword(Root::CurrentUser, key, "ExpandDir"));      // kind must match

  ASSERT_TRUE(reg::SetString(Root::CurrentUser, key, "ExpandDir", "FALSE"));
  EXPECT_EQ(reg::GetString(Root::CurrentUser, key, "ExpandDir"), "FALSE");
  EXPECT_TRUE(reg::DeleteValue(Root::CurrentUser, key, "ExpandDir"));
  EXPECT_FALSE(reg::GetString(Root::CurrentUser, key, "ExpandDir"));
  EXPECT_FALSE(reg::DeleteValue(Root::CurrentUser, key, "ExpandDir"));
  // The delete takes everything below the key with it: LastState\Extract still holds Count and
  // kestrel\MainFrame still holds WP, and both must be gone.
  EXPECT_TRUE(reg::DeleteKey(Root::CurrentUser, "Software\\Kestrel"));
  EXPECT_FALSE(reg::KeyExists(Root::CurrentUser, key));
  EXPECT_FALSE(reg::GetBinary(Root::CurrentUser, "Software\\Kestrel\\kestrel\\MainFrame", "WP"));
}

TEST(Registry, InterruptedWriteLeavesOldFile) {
  test::TempDir dir;
  test::ScopedEnv env("KESTREL_REGISTRY_DIR", dir.path());
  ASSERT_TRUE(reg::SetString(Root::CurrentUser, "Software\\K", "A", "one"));
  std::string before = test::ReadFile(dir / "HKCU.reg");
  // A read-only store folder makes the temporary file impossible, as a crash before the rename would.
  ASSERT_EQ(chmod(dir.path().c_str(), 0500), 0);
  // The result is kept and checked later, so that the folder gets its write permission back before
  // an assertion can leave the test.
  bool wrote = reg::SetString(Root::CurrentUser, "Software\\K", "A", "two");
  chmod(dir.path().c_str(), 0700);
  // Root is not held back by permission bits, so its write may succeed and only other users must
  // see a failure.
  if (getuid() != 0) {
    EXPECT_FALSE(wrote);
  }
  if (!wrote) {
    EXPECT_EQ(test::ReadFile(dir / "HKCU.reg"), before);
    EXPECT_EQ(reg::GetString(Root::CurrentUser, "Software\\K", "A"), "one");
  }
  // A stray temporary file from an interrupted writer does not disturb reading.
  test::WriteFile(dir / "HKCU.reg.abc123", "[garbage");
  // Only presence is checked, because the value is "two" when the write above went through as root
  // and "one" otherwise.
  EXPECT_TRUE(reg::GetString(Root::CurrentUser, "Software\\K", "A").has_value());
}

TEST(Registry, EmptyKeysSubkeysAndTheClassesRoot) {
  test::TempDir dir;
  test::ScopedEnv env("KESTREL_REGISTRY_DIR", dir.path());
  ASSERT_TRUE(reg::CreateKey(Root::ClassesRoot, "Kestrel.zip\\Shell\\Open"));
  ASSERT_TRUE(reg::CreateKey(Root::ClassesRoot, "kestrel.zip\\shell\\open"));  // already there
  // The first and third entries name the same key in different case, so the later one wins and
  // "b2" is read back.
  ASSERT_TRUE(reg::SetStrings(Root::ClassesRoot, {{"*\\shellex\\ContextMenuHandlers\\B", "", "b"},
                                                   {"Kestrel.zip\\Shell", "", "", true},
                                                   {"*\\shellex\\ContextMenuHandlers\\b", "", "b2"}}));
  EXPECT_EQ(reg::GetString(Root::ClassesRoot, "*\\shellex\\ContextMenuHandlers\\B", ""), "b2");
  ASSERT_TRUE(reg::SetString(Root::ClassesRoot, "*\\shellex\\ContextMenuHandlers\\A\\Deeper", "", "a"));
  ASSERT_TRUE(reg::SetString(Root::ClassesRoot, "*\\shellex\\ContextMenuHandlers\\b\\x", "", "b"));
  EXPECT_TRUE(reg::KeyExists(Root::ClassesRoot, "KESTREL.ZIP\\Shell\\Open"));
  EXPECT_TRUE(reg::ValueNames(Root::ClassesRoot, "Kestrel.zip\\Shell\\Open").empty());
  EXPECT_TRUE(reg::KeyExists(Root::ClassesRoot, "Kestrel.zip"));                   // above a written key
  EXPECT_TRUE(reg::KeyExists(Root::ClassesRoot, "*\\shellex\\ContextMenuHandlers\\A"));
  EXPECT_FALSE(reg::KeyExists(Root::ClassesRoot, "Kestrel.zi"));                   // a prefix of a name is not a key
  EXPECT_FALSE(reg::KeyExists(Root::LocalMachine, "Kestrel.zip"));                 // roots are apart
  // Names come in the order they were first written, not sorted, and keep their first spelling:
  // b\x adds nothing beside B, and A\Deeper shows only as its direct child A.
  EXPECT_EQ(reg::SubkeyNames(Root::ClassesRoot, "*\\shellex\\ContextMenuHandlers"),
            (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(reg::SubkeyNames(Root::ClassesRoot, ""), (std::vector<std::string>{"Kestrel.zip", "*"}));
  EXPECT_TRUE(reg::SubkeyNames(Root::ClassesRoot, "Kestrel.zip\\Shell\\Open").empty());
}

// The store's lock is never opened through a link: one planted there would have a write create
// or lock another file.
TEST(Registry, LockIsNotFollowedThroughALink) {
  test::TempDir dir;
  std::string store = dir / "store";
  ASSERT_TRUE(fs::CreateFolders(store));
  // The link points to a file that does not exist, so opening the lock through it with leave to
  // create would make "victim" appear.
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (store + "/.lock").c_str()), 0);
  test::ScopedEnv env("KESTREL_REGISTRY_DIR", store);
  // Whether the write succeeds is left open; the test is about what it does to the link's target.
  reg::SetString(Root::CurrentUser, "Software\\Kestrel", "x", "1");
  EXPECT_FALSE(fs::Exists(dir / "victim"));
}
