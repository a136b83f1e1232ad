// Archives whose names do not say what they are: the extract command routes them by content and
// each route extracts them as the peer tool does.
#include <gtest/gtest.h>

#include "browser/extract_options.h"
#include "common/kest_job.h"
#include "extract/cab_extract_dialog.h"
#include "extract/extract_dialog.h"
#include "sevenzip/tool/sevenzip_extract_job.h"
#include "tests/support/test_support.h"

using namespace kestrel;

namespace {

// Stands in for the user during a run: it answers the engine's questions without waiting and keeps
// the shown messages, so a test can require that there were none.
class QuietHost : public IExtractHost {
 public:
  OverwriteAnswer AskOverwrite(const OverwriteQuestion&) override { return {true, true, false}; }
  std::string AskPassword(const std::string&) override { return ""; }
  int ShowMessage(const std::string& text, const std::string&, unsigned) override {
    messages.push_back(text);
    return 1;
  }
  std::vector<std::string> messages;
};

void MakeSources(const std::string& dir) {
  test::WriteFile(dir + "/a.txt", std::string(3000, 'a'));
  test::WriteFile(dir + "/sub/b.bin", test::RandomBytes(5000, 7));
}

// diff -r exits with 0 only when both trees hold the same names and contents, so a missing, extra
// or altered file fails here, and its output names the file.
void ExpectSameTree(const std::string& expected, const std::string& actual) {
  auto d = test::Run("diff -r " + test::Quote(expected) + " " + test::Quote(actual));
  EXPECT_EQ(d.exitCode, 0) << d.out;
}

}  // namespace

TEST(RouteByContent, RenamedSevenZipAndCabinetTakeTheirOwnRoutes) {
  test::TempDir dir;
  MakeSources(dir / "src");
  ASSERT_EQ(test::Run("bsdtar --format 7zip -cf " + test::Quote(dir / "x.dat") + " -C " + test::Quote(dir / "src") +
                      " .").exitCode, 0);
  ASSERT_EQ(test::Run("cd " + test::Quote(dir / "src") + " && gcab -cz " + test::Quote(dir / "y.bin") +
                      " a.txt sub/b.bin").exitCode, 0);
  EXPECT_EQ(RouteFor("x.dat", dir / "x.dat"), ExtractRoute::Kest7z);
  EXPECT_EQ(RouteFor("y.bin", dir / "y.bin"), ExtractRoute::CabinetDialog);

  ExtractRequest r;
  r.names = {"x.dat", "y.bin"};
  r.paths = {dir / "x.dat", dir / "y.bin"};
  r.targets = {dir / "out7z", dir / "outcab"};
  ExtractOptions o;
  // With the folder name off, the archives land directly in out7z and outcab, which can then be
  // compared with the reference trees as they are.
  o.expandDir = false;
  QuietHost host;
  ExtractRunner runner;
  runner.makeProgress = [&] { return std::make_unique<CExtractProgressDialog>(&host); };
  runner.makeCabinet = [&] { return std::make_unique<CCabExtractDialog>(&host); };
  bool progressRan = false;
  runner.runProgress = [&](CExtractProgressDialog&) { progressRan = true; };
  runner.runCabinet = [](CExtractProgressDialog& d) { d.RunToEnd(); };
  // What kest7z does with the job it is handed.
  runner.startKest7z = [&](const std::vector<KestJobArchive>& archives, bool, bool, bool,
                           const std::vector<std::string>&) {
    // Runs the 7z job in this process instead of starting the program, so it has finished when
    // StartExtraction returns and its messages reach the same host.
    CSevenZipExtractJob job(&host);
    for (const auto& a : archives) {
      // The three lists are parallel: one index must describe the same archive in each.
      job.m_arrArchiveNames.push_back(a.displayName);
      job.m_arrArchivePaths.push_back(a.archivePath);
      job.m_arrTargetFolders.push_back(a.targetFolder);
    }
    job.m_bOpenFolder = false;
    job.RunToEnd();
    return !job.RunFailed();
  };
  StartExtraction(r, o, runner);
  EXPECT_FALSE(progressRan);
  // front() is evaluated only when the expectation fails, and then the list has at least one
  // message.
  EXPECT_TRUE(host.messages.empty()) << host.messages.front();

  // bsdtar needs its -C folder to exist, hence mkdir; cabextract creates the folder given with -d.
  ASSERT_EQ(test::Run("mkdir -p " + test::Quote(dir / "ref7z") + " && bsdtar -xf " + test::Quote(dir / "x.dat") +
                      " -C " + test::Quote(dir / "ref7z")).exitCode, 0);
  ASSERT_EQ(test::Run("cabextract -q -d " + test::Quote(dir / "refcab") + " " + test::Quote(dir / "y.bin")).exitCode, 0);
  ExpectSameTree(dir / "ref7z", dir / "out7z");
  ExpectSameTree(dir / "refcab", dir / "outcab");
}

TEST(RouteByContent, EngineExtractsA7zHandedStraightToIt) {
  // A 7z handed straight to the extraction engine (as a stale caller might) is extracted by the
  // engine's own 7z reader, never an empty success.
  test::TempDir dir;
  MakeSources(dir / "src");
  ASSERT_EQ(test::Run("bsdtar --format 7zip -cf " + test::Quote(dir / "x.dat") + " -C " + test::Quote(dir / "src") +
                      " .").exitCode, 0);
  QuietHost host;
  // Filled by hand, without the archive types that StartExtraction sets, so the engine has to find
  // out by itself that x.dat is a 7z.
  CExtractProgressDialog d(&host);
  d.m_arrArchiveNames = {"x.dat"};
  d.m_arrArchivePaths = {dir / "x.dat"};
  d.m_arrTargetFolders = {dir / "out"};
  d.m_bOpenFolder = false;
  d.RunToEnd();
  EXPECT_FALSE(d.Job().RunFailed());
  EXPECT_TRUE(host.messages.empty());
  ASSERT_EQ(test::Run("mkdir -p " + test::Quote(dir / "ref") + " && bsdtar -xf " + test::Quote(dir / "x.dat") +
                      " -C " + test::Quote(dir / "ref")).exitCode, 0);
  // An empty success could pass the RunFailed and message checks; comparing the trees is what
  // rules it out.
  ExpectSameTree(dir / "ref", dir / "out");
}
