// File names that look like Qt's own options (-platform, -style, -reverse, ...) stay names: Qt
// gets only the program name, and a program that takes names reads them from its own list.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/program_args.h"
#include "tests/support/test_support.h"

using namespace kestrel;
using test::Quote;

namespace {

std::string Program(const std::string& name) { return test::BuildDir() + "/Kestrel/" + name; }

// Qt ends the program when it is told of a platform it does not have, and warns of a style it
// does not know; either message names the value it was given.
void ExpectQtSawNoArgument(const test::CommandResult& r, const std::string& program) {
  EXPECT_NE(r.exitCode, 134) << program << r.out;  // aborted
  for (const char* value : {"nosuchplatform", "nosuchstyle", "Qt platform plugin", "style override"})
    EXPECT_EQ(r.out.find(value), std::string::npos) << program << ": " << value << "\n" << r.out;
}

}  // namespace

TEST(ProgramArgs, QtGetsTheNameAloneAndTheFirstDoubleDashGoes) {
  struct Case {
    std::vector<std::string> argv, own;
  };
  std::vector<Case> cases = {
      {{"kestrel"}, {}},
      {{"kestrel", "-platform", "nosuchplatform"}, {"-platform", "nosuchplatform"}},
      {{"kestrel", "Comress|Direct", "--", "-style", "--", "-reverse"}, {"Comress|Direct", "-style", "--", "-reverse"}},
      {{"kestrel-menu", "invoke", "2", "--", "/a b/-session"}, {"invoke", "2", "/a b/-session"}},
      {{"kestrel", "--"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> copy = c.argv;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ProgramArgs args(int(c.argv.size()), argv.data());
    EXPECT_EQ(args.QtArgc(), 1);
    EXPECT_EQ(std::string(args.QtArgv()[0]), c.argv[0]);
    EXPECT_EQ(args.QtArgv()[1], nullptr);
    EXPECT_EQ(args.Args(), c.own) << c.argv.size();
  }
  // A program started with no argv at all still gives Qt a name.
  ProgramArgs none(0, nullptr);
  EXPECT_EQ(none.QtArgc(), 1);
  EXPECT_EQ(std::string(none.QtArgv()[0]), "");
  EXPECT_TRUE(none.Args().empty());
}

TEST(ProgramArgs, RelativeNamesAreMadeAbsoluteAgainstTheWorkingFolder) {
  test::TempDir dir;
  char* old = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  EXPECT_EQ(AbsolutePath("-platform"), dir / "-platform");
  EXPECT_EQ(AbsolutePath("./-style"), dir / "-style");
  EXPECT_EQ(AbsolutePath("sub/../x y"), dir / "sub/../x y");
  EXPECT_EQ(AbsolutePath("/abs/-reverse"), "/abs/-reverse");
  EXPECT_EQ(AbsolutePath(""), "");
  ASSERT_EQ(::chdir(old), 0);
  std::free(old);
}

// The main program takes file names from its own list: named like Qt's options and relative to
// the folder it runs in, they are packed as the files they are.
TEST(ProgramArguments, KestrelPacksFilesNamedLikeQtOptions) {
  ASSERT_TRUE(test::HaveTool("unzip"));
  struct Case {
    std::vector<std::string> args;  // after the verb
    std::string archive;
    std::vector<std::string> names;
  };
  std::vector<Case> cases = {
      {{"-platform", "-style", "-reverse"}, "-platform.zip", {"-platform", "-reverse", "-style"}},
      {{"--", "-session", "-platformpluginpath", "--"}, "-session.zip", {"--", "-platformpluginpath", "-session"}},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    for (const std::string& name : c.names) test::WriteFile(dir / name, name);
    std::string cmd = "timeout 120 " + Quote(Program("kestrel")) + " 'Comress|Direct'";
    for (const std::string& a : c.args) cmd += " " + Quote(a);
    test::CommandResult r = test::Run(cmd, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    ExpectQtSawNoArgument(r, "kestrel");
    test::CommandResult list = test::Run("unzip -Z1 " + Quote(dir / c.archive));
    EXPECT_EQ(list.exitCode, 0) << list.out;
    std::vector<std::string> got;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.names);
  }
}

// Names are bytes: a file whose name is not UTF-8 is found and packed under that name.
TEST(ProgramArguments, KestrelTakesNamesAsBytes) {
  test::TempDir dir;
  const std::string name = "caf\xE9.txt";
  test::WriteFile(dir / name, "latin-1 name");
  test::CommandResult r = test::Run("timeout 120 " + Quote(Program("kestrel")) + " 'Comress|Direct' " + Quote(name), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  const std::string archive = dir / "caf\xE9.zip";
  ASSERT_EQ(::access(archive.c_str(), F_OK), 0) << r.out;
  test::CommandResult list = test::Run(Quote(test::SystemPython()) + " -c " +
                                       Quote("import zipfile,sys; print(zipfile.ZipFile(sys.argv[1]).infolist()[0].orig_filename.encode('cp437').hex())") +
                                       " " + Quote(archive));
  EXPECT_EQ(list.out, "636166e92e747874\n") << list.out;
}

// Programs that take no names: what follows their name reaches neither Qt nor them. The ones that
// stay open are ended by the time limit (124); every other end is theirs.
TEST(ProgramArguments, QtOptionsGivenToAnyProgramAreNotQts) {
  test::TempDir dir;
  // kestupd looks for its files beside itself: a copy in a folder of its own. Its test build, the
  // one that takes the answer to its questions from the environment; its arguments are the same.
  ASSERT_EQ(test::Run("cp " + Quote(test::BuildDir() + "/tests/kestupd") + " " + Quote(dir / "kestupd")).exitCode, 0);
  struct Case {
    std::string program, env;
    int seconds;
  };
  std::vector<Case> cases = {
      {Program("kestrel"), "", 5},
      {Program("kest7z"), "", 60},
      {dir / "kestupd", "KESTREL_UPDATER_ANSWER=no", 60},
      {Program("Kestrel.sfx"), "KESTREL_SFX_AUTOSTART=1", 60},
  };
#ifdef KESTREL_HAVE_PLATTER
  test::MachineLock lock("platter");  // tests that look for any running platter must not see this one
  cases.push_back({Program("platter"), "", 5});
#endif
  for (const char* names : {"-platform nosuchplatform", "-style nosuchstyle -reverse -session x"}) {
    for (const Case& c : cases) {
      test::WriteFile(dir / "-platform", "x");
      test::CommandResult r = test::Run(c.env + " timeout " + std::to_string(c.seconds) + " " + Quote(c.program) + " " + names,
                                        dir.path());
      ExpectQtSawNoArgument(r, c.program + " " + names);
    }
  }
}
