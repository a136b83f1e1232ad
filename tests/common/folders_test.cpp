#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "common/folders.h"
#include "platform/registry.h"
#include "platform/user_folders.h"
#include "tests/support/test_support.h"

using namespace kestrel;

namespace {

// The home folder the password database gives this user, as getent reads it.
std::string PasswordHome() {
  auto r = test::Run("getent passwd " + std::to_string(::getuid()) + " | cut -d: -f6");
  std::string home = r.out;
  while (!home.empty() && home.back() == '\n') home.pop_back();
  return home;
}

// Unsets a variable for the scope (ScopedEnv only sets).
struct Unset {
  explicit Unset(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) had_ = true, old_ = v;
    ::unsetenv(name);
  }
  ~Unset() {
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }
  const char* name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace

// With HOME unset or not a path, the folders come from the password database, never from a
// folder every user can write to; an XDG variable counts only when it holds an absolute path.
TEST(UserFolders, HomeFromPasswordDatabase) {
  std::string home = PasswordHome();
  ASSERT_FALSE(home.empty());
  Unset store("KESTREL_REGISTRY_DIR");
  struct Case {
    const char* home;
    const char* config;
    std::string want;
  };
  const Case cases[] = {
      {nullptr, nullptr, home + "/.config/kestrel/registry"},
      {"", "", home + "/.config/kestrel/registry"},
      {"relative", "rel/config", home + "/.config/kestrel/registry"},
      {"/h", nullptr, "/h/.config/kestrel/registry"},
      {nullptr, "/c", "/c/kestrel/registry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.home ? c.home : "(unset)") + " " + (c.config ? c.config : "(unset)"));
    Unset h("HOME"), x("XDG_CONFIG_HOME");
    if (c.home) ::setenv("HOME", c.home, 1);
    if (c.config) ::setenv("XDG_CONFIG_HOME", c.config, 1);
    EXPECT_EQ(reg::StoreFolder(), c.want);
  }
  Unset h("HOME");
  EXPECT_EQ(HomeFolder(), home);
  EXPECT_EQ(XdgFolder("KESTREL_NO_SUCH_VARIABLE", "/.cache"), home + "/.cache");
}

// A scratch folder that cannot be made private is refused, and nothing lands where it points.
TEST(UserFolders, ScratchFolderThatCannotBeMadePrivate) {
  test::TempDir dir;
  test::ScopedEnv cache("XDG_CACHE_HOME", dir / "cache");
  std::string elsewhere = dir / "elsewhere";
  ASSERT_EQ(test::Run("mkdir -p " + test::Quote(elsewhere) + " " + test::Quote(dir / "cache/kestrel") + " && ln -s " +
                      test::Quote(elsewhere) + " " + test::Quote(dir / "cache/kestrel/tmp"))
                .exitCode,
            0);
  EXPECT_EQ(ProfileTempFolder(), "");
  ScratchFile file("x");
  ScratchFolder folder("y");
  EXPECT_FALSE(file.ok());
  EXPECT_FALSE(folder.ok());
  EXPECT_EQ(test::Run("ls -A " + test::Quote(elsewhere)).out, "");
  // Made private when it can be: a folder others may read is closed to them.
  ::unlink((dir / "cache/kestrel/tmp").c_str());
  ASSERT_EQ(test::Run("mkdir -m 755 " + test::Quote(dir / "cache/kestrel/tmp")).exitCode, 0);
  EXPECT_EQ(ProfileTempFolder(), dir / "cache/kestrel/tmp");
  EXPECT_EQ(test::ModeOf(dir / "cache/kestrel/tmp"), 0700);
}
