// The kestupd program itself: it updates the folder it runs from and says how it ended.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/updater/updater_test_util.h"
#include "updater/updater_dialog.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// A copy of the program in the folder it updates (not a hard link: the test folder's clean-up
// changes the modes of what it holds): the test build, which takes the user id of its root check
// from $KESTREL_UPDATER_UID, or the shipped one.
std::string PlaceProgram(const UpdateSite& site, bool shipped = false) {
  const std::string placed = site.ProgramFolder() + "kestupd";
  const std::string built = BuildDir() + (shipped ? "/Kestrel/kestupd" : "/tests/kestupd");
  EXPECT_EQ(test::Run("cp " + Quote(built) + " " + Quote(placed)).exitCode, 0);
  return placed;
}

}  // namespace

TEST(KestupdProgram, UpdatesItsOwnFolderOrEndsAtOnce) {
  UpdateSite site;
  site.Publish("2008-02-01", "kestrel", "new kestrel");
  site.Publish("2008-02-01", "update.dat", "2008-03-01\n");
  site.SetList("2008-02-01\nkestrel\nupdate.dat\n2008-03-01\n");
  site.SignManifest();
  site.Install("kestrel", "old kestrel", 0755);
  site.Install("current.dat", "2008-03-01\n");
  site.Install("update.dat", "2008-03-01\n");
  LoopbackServer server(site.Root(), {});
  UpdateSite::UseServer(server);
  const std::string exe = Quote(PlaceProgram(site));

  // Up to date: ends at once without asking the server.
  CommandResult r = test::Run("KESTREL_UPDATER_UID=1000 KESTREL_UPDATER_ANSWER=no " + exe);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(server.Requests(), std::vector<std::string>{});

  // As root: refused, with its message, still without a request.
  r = test::Run("KESTREL_UPDATER_UID=0 KESTREL_UPDATER_ANSWER=no " + exe);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find(kRootRefusedText), std::string::npos) << r.out;
  EXPECT_EQ(server.Requests(), std::vector<std::string>{});

  // Told of a newer version, but the key does not match the hash list: it says so and ends.
  site.Install("current.dat", "2008-02-01\n");
  site.Install("update.pub", ReadFile(TestCrypto::Get().otherPublicKey));
  r = test::Run("KESTREL_UPDATER_UID=1000 KESTREL_UPDATER_ANSWER=no " + exe);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find(kSignatureFailedText), std::string::npos) << r.out;
  EXPECT_EQ(site.Installed("kestrel"), "old kestrel");
  EXPECT_EQ(site.Installed("current.dat"), "2008-02-01\n");

  // With the right key the block of the installed version comes in.
  site.Install("update.pub", ReadFile(TestCrypto::Get().publicKey));
  r = test::Run("KESTREL_UPDATER_UID=1000 KESTREL_UPDATER_ANSWER=no " + exe);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(site.Installed("kestrel"), "new kestrel");
  EXPECT_EQ(site.Installed("current.dat"), "2008-03-01\n");
  EXPECT_EQ(server.Requests().size(), 3u + 5u);
}

// Two runs at once: the second finds the first's lock in the program folder, says so and ends,
// fetching and replacing nothing; the first goes on undisturbed.
TEST(KestupdProgram, ASecondRunLeavesTheUpdateToTheFirst) {
  UpdateSite site;
  const std::string big = RandomBytes(300000, 3);
  site.Publish("2008-02-01", "kestrel", big);
  site.Publish("2008-02-01", "update.dat", "2008-03-01\n");
  site.SetList("2008-02-01\nkestrel\nupdate.dat\n2008-03-01\n");
  site.SignManifest();
  site.Install("kestrel", "old kestrel", 0755);
  site.Install("current.dat", "2008-02-01\n");
  site.Install("update.dat", "2008-03-01\n");
  TempDir gateDir;
  const std::string gate = gateDir / "open";
  LoopbackServer server(site.Root(), {true, {"--gate", "kestrel=" + gate}});
  UpdateSite::UseServer(server, true);
  const std::string run = "KESTREL_UPDATER_UID=1000 KESTREL_UPDATER_ANSWER=no " + Quote(PlaceProgram(site));

  CommandResult first;
  std::thread firstRun([&] { first = test::Run(run); });
  // The first run holds kestrel half fetched.
  for (int i = 0; i < 3000 && server.Requests().size() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server.Requests().size(), 4u);
  CommandResult second = test::Run(run);
  EXPECT_EQ(second.exitCode, 1) << second.out;
  EXPECT_NE(second.out.find(kAlreadyRunningText), std::string::npos) << second.out;
  EXPECT_EQ(server.Requests().size(), 4u);
  WriteFile(gate, "");
  firstRun.join();
  EXPECT_EQ(first.exitCode, 0) << first.out;
  EXPECT_EQ(site.Installed("kestrel"), big);
  EXPECT_EQ(site.Installed("current.dat"), "2008-03-01\n");

  // Once the first has ended, a run goes ahead (and finds nothing to do).
  CommandResult third = test::Run(run);
  EXPECT_EQ(third.exitCode, 0) << third.out;
  EXPECT_EQ(server.Requests().size(), 5u);
}

// The shipped program reads none of the test build's switches. As root it would refuse with a
// window that waits for a person, so a root test runs it as nobody.
TEST(KestupdProgram, TheShippedProgramIgnoresTheTestSwitches) {
  const bool asNobody = ::geteuid() == 0;
  char tmpl[] = "/tmp/kestupd-shipped-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  const std::string base = tmpl;
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } cleanup{base};
  const std::string prog = base + "/prog/", home = base + "/home";
  fs::CreateFolders(prog);
  fs::CreateFolders(home);
  ::chmod(base.c_str(), 0755);
  ASSERT_EQ(test::Run("cp " + Quote(BuildDir() + "/Kestrel/kestupd") + " " + Quote(prog + "kestupd")).exitCode, 0);
  WriteFile(prog + "update.pub", ReadFile(TestCrypto::Get().publicKey));
  WriteFile(prog + "current.dat", "2008-03-01\n");
  WriteFile(prog + "update.dat", "2008-03-01\n");
  if (asNobody) {
    ASSERT_EQ(test::Run("chown -R 65534:65534 " + Quote(prog) + " " + Quote(home)).exitCode, 0);
  }
  auto run = [&](const std::string& switches) {
    std::string cmd = "env HOME=" + Quote(home) + " KESTREL_REGISTRY_DIR=" + Quote(home + "/registry") +
                      " XDG_CONFIG_HOME=" + Quote(home + "/config") + " XDG_CACHE_HOME=" + Quote(home + "/cache") +
                      " XDG_STATE_HOME=" + Quote(home + "/state") + " XDG_RUNTIME_DIR= " + switches + " " +
                      Quote(prog + "kestupd");
    if (asNobody) cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups " + cmd;
    // A window left waiting for a person ends here.
    return test::Run("timeout 5 " + cmd);
  };

  // Claimed root and an old system: the real user and system decide, so it ends at once, up to
  // date, with no old-system setup flag written.
  CommandResult r = run("KESTREL_UPDATER_UID=0 KESTREL_OS_VERSION_CODE=2 KESTREL_UPDATER_ANSWER=no");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out.find(kRootRefusedText), std::string::npos) << r.out;
  EXPECT_FALSE(fs::Exists(prog + "kestrel.dat"));

  // Told of a newer version with no server set: its message waits in a window for a person
  // instead of being answered by the environment.
  WriteFile(prog + "update.dat", "2008-04-01\n");
  r = run("KESTREL_UPDATER_ANSWER=yes");
  EXPECT_EQ(r.exitCode, 124) << r.out;
  EXPECT_EQ(r.out.find(kNoServerText), std::string::npos) << r.out;
}
