// The kestupd program itself: it updates the folder it runs from and says how it ended.
#include <gtest/gtest.h>

#include <unistd.h>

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

TEST(KestupdProgram, TheShippedProgramIgnoresTheUserIdOverride) {
  UpdateSite site;
  site.Install("current.dat", "2008-03-01\n");
  site.Install("update.dat", "2008-03-01\n");
  const std::string exe = Quote(PlaceProgram(site, true));
  // The override claims the other answer; the real user id decides.
  const bool root = ::geteuid() == 0;
  CommandResult r = test::Run(std::string("KESTREL_UPDATER_UID=") + (root ? "1000" : "0") + " KESTREL_UPDATER_ANSWER=no " + exe);
  EXPECT_EQ(r.exitCode, root ? 1 : 0) << r.out;
  EXPECT_EQ(r.out.find(kRootRefusedText) != std::string::npos, root) << r.out;
}
