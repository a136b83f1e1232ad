// The compression run without a window: the clock, pause and stop, free space, files that fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <thread>

#include "create/create_messages.h"
#include "platform/fs.h"
#include "tests/create/create_test_util.h"

using namespace kestrel::test;
using namespace std::chrono_literals;

namespace {

// A run over the files of `folder` into `archive`.
void PrepareRun(CCompressProgressDialog& dlg, const std::string& archive, const std::string& folder,
                const std::vector<std::string>& names) {
  dlg.m_strArchivePath = archive;
  dlg.m_strBaseFolder = folder;
  for (const std::string& n : names) dlg.m_arrSources.push_back(folder + "/" + n);
}

// Waits for a condition that another thread makes true; false after `limit`.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

}  // namespace

TEST(CompressRun, ClockEstimatesTheWholeRunAndStandsStillWhilePaused) {
  RecordingHost host;
  CCompressProgressDialog dlg(&host);
  dlg.m_bRunning = 1;
  dlg.m_nTotalBytes = 10000000;
  dlg.m_nDoneBytes = 1000000;
  for (int i = 0; i < 10; ++i) dlg.TickClock();
  EXPECT_EQ(dlg.m_clock.EstimateText(), "0 : 1 : 40");
  EXPECT_EQ(dlg.m_clock.ElapsedText(), "0 : 0 : 10");
  dlg.SetPaused(true);
  dlg.TickClock();
  dlg.TickClock();
  EXPECT_EQ(dlg.m_clock.ElapsedText(), "0 : 0 : 10");
  dlg.SetPaused(false);
  dlg.TickClock();
  EXPECT_EQ(dlg.m_clock.ElapsedText(), "0 : 0 : 11");
  // Counts past 4 GiB keep their rate: 6 GiB in 60 s of a 12 GiB run is a two-minute run.
  CCompressProgressDialog big(&host);
  big.m_bRunning = 1;
  big.m_nTotalBytes = 12ull << 30;
  big.m_nDoneBytes = 6ull << 30;
  for (int i = 0; i < 60; ++i) big.TickClock();
  EXPECT_EQ(big.m_clock.EstimateText(), "0 : 2 : 0");
}

TEST(CompressRun, LowFreeSpaceInTheArchiveFolderWritesNothing) {
  for (bool add : {false, true}) {
    SCOPED_TRACE(add ? "add" : "new");
    TempDir dir;
    WriteFile(dir / "src/a.txt", std::string(1000, 'a'));
    std::string archive = dir / "out/a.zip";
    if (add) {
      WriteFile(dir / "out/old.txt", std::string(500, 'o'));
      ASSERT_EQ(kestrel::test::Run("zip -q a.zip old.txt", dir / "out").exitCode, 0);
    }
    std::string before = add ? ReadFile(archive) : "";
    RecordingHost host;
    CCompressProgressDialog dlg(&host);
    PrepareRun(dlg, archive, dir / "src", {"a.txt"});
    dlg.m_bNewArchive = !add;
    std::vector<std::string> asked;
    // Enough for the sources alone; an add also needs room for the archive's new copy.
    uint64_t free = add ? 1000 : 999;
    dlg.m_freeSpaceProbe = [&](const std::string& folder) {
      asked.push_back(folder);
      return std::optional<uint64_t>(free);
    };
    EXPECT_EQ(dlg.RunToEnd(), WriteResult::Failed);
    EXPECT_EQ(asked, std::vector<std::string>{dir / "out"});
    EXPECT_EQ(host.messages, std::vector<std::string>{"디스크 공간이 부족합니다."});
    EXPECT_EQ(kestrel::fs::Exists(archive), add);
    if (add) {
      EXPECT_EQ(ReadFile(archive), before);
    }
    EXPECT_EQ(dlg.m_bWorkerFinished, 1);
    EXPECT_EQ(dlg.m_bRunning, 0);
  }
}

TEST(CompressRun, PauseHoldsTheWorkerAndAStopWhilePausedEndsItPromptly) {
  for (bool add : {false, true}) {
    SCOPED_TRACE(add ? "add" : "new");
    TempDir dir;
    WriteFile(dir / "src/big.bin", RandomBytes(4 << 20, 11));
    WriteFile(dir / "src/next.txt", "next");
    std::string archive = dir / "out/a.zip";
    kestrel::fs::CreateFolders(dir / "out");
    if (add) {
      WriteFile(dir / "out/old.txt", "old");
      ASSERT_EQ(kestrel::test::Run("zip -q a.zip old.txt && rm old.txt", dir / "out").exitCode, 0);
    }
    std::string before = add ? ReadFile(archive) : "";
    RecordingHost host;
    CCompressProgressDialog dlg(&host);
    PrepareRun(dlg, archive, dir / "src", {"big.bin", "next.txt"});
    dlg.m_bNewArchive = !add;
    // The pause button, pressed once the first bytes are counted.
    host.onProgress = [&](int percent) {
      if (percent > 0 && percent < 100) dlg.SetPaused(true);
    };
    dlg.StartWriteWorker();
    ASSERT_TRUE(WaitFor([&] { return dlg.m_bPaused == 1; }));
    std::this_thread::sleep_for(50ms);
    uint64_t held = dlg.m_nDoneBytes;
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(dlg.m_nDoneBytes, held);
    EXPECT_FALSE(dlg.IsWorkerDone());
    std::string clock = dlg.m_clock.ElapsedText();
    dlg.TickClock();
    EXPECT_EQ(dlg.m_clock.ElapsedText(), clock);

    auto stopAt = std::chrono::steady_clock::now();
    dlg.RequestStop();
    EXPECT_TRUE(WaitFor([&] { return dlg.IsWorkerDone(); }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 2s);
    dlg.JoinWorker();
    EXPECT_EQ(dlg.Result(), WriteResult::Stopped);
    EXPECT_EQ(dlg.m_bCancelled, 1);
    EXPECT_TRUE(host.messages.empty());
    // A stopped new archive does not exist; a stopped add left the archive as it was.
    EXPECT_EQ(kestrel::fs::Exists(archive), add);
    if (add) {
      EXPECT_TRUE(ReadFile(archive) == before);
    }
    EXPECT_EQ(FolderNames(dir / "out").size(), add ? 1u : 0u);
  }
}

TEST(CompressRun, AFileThatFailsWhilePackedIsLeftOutAndReported) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", std::string(100000, 'a'));
  WriteFile(dir / "src/b.txt", std::string(100000, 'b'));
  WriteFile(dir / "src/c.txt", std::string(100000, 'c'));
  std::string archive = dir / "a.zip";
  RecordingHost host;
  CCompressProgressDialog dlg(&host);
  PrepareRun(dlg, archive, dir / "src", {"a.txt", "b.txt", "c.txt"});
  // b.txt shrinks after the totals were taken, while a.txt is being packed.
  bool cut = false;
  host.onStatus = [&](const std::string& name) {
    if (name == "a.txt" && !cut) {
      cut = true;
      WriteFile(dir / "src/b.txt", "b");
    }
  };
  EXPECT_EQ(dlg.RunToEnd(), WriteResult::Done);
  ASSERT_EQ(dlg.SkippedSources().size(), 1u);
  EXPECT_EQ(dlg.SkippedSources()[0].path, dir / "src/b.txt");
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].rfind(kestrel::create::kLeftOutText, 0), 0u) << host.messages[0];
  EXPECT_NE(host.messages[0].find(dir / "src/b.txt"), std::string::npos);
  std::vector<OracleEntry> entries = ReadWithPython(archive);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a.txt");
  EXPECT_EQ(entries[1].name, "c.txt");
  EXPECT_EQ(entries[1].data, std::string(100000, 'c'));
  // The bar counts percent changes only and ends full.
  ASSERT_FALSE(host.percents.empty());
  EXPECT_EQ(host.percents.back(), 100);
  EXPECT_EQ(dlg.m_nTotalBytes, 200000u);
}

// A run killed while the zip library writes leaves nothing but one of this program's part files
// (never a temporary under the archive's own name); the next run into that folder removes it by
// the part-file rule, as it removes a temporary an older version left, but nothing that may be
// someone else's: a whole zip under such a name, one still open, another archive's.
TEST(CompressRun, LeftoversOfKilledRunsGoOnTheNextRunIntoTheFolder) {
  TempDir dir;
  const std::string out = dir / "out";
  ASSERT_EQ(kestrel::test::Run("mkdir -p " + Quote(out) + " && head -c 60000000 /dev/urandom > " +
                               Quote(dir / "big.bin")).exitCode, 0);
  WriteFile(dir / "small.txt", "small");
  // The add rewrites a.zip; it is killed once its part file has grown past a megabyte.
  ASSERT_EQ(Kdrive("create " + Quote(out + "/a.zip") + " " + Quote(dir.path()) + " " + Quote(dir / "small.txt")).exitCode, 0);
  CommandResult killed = kestrel::test::Run(
      "(" + Quote(BuildDir() + "/tests/kdrive") + " create " + Quote(out + "/a.zip") + " " + Quote(dir.path()) + " " +
      Quote(dir / "big.bin") + " --add >/dev/null 2>&1 & p=$!; for i in $(seq 600); do "
      "[ -n \"$(find " + Quote(out) + " -name '.kestrel-part-*' -size +1M)\" ] && break; sleep 0.05; done; "
      "kill -9 $p; wait $p; ls -A " + Quote(out) + ")");
  std::vector<std::string> left = FolderNames(out);
  std::sort(left.begin(), left.end());
  ASSERT_EQ(left.size(), 2u) << killed.out;
  ASSERT_TRUE(kestrel::fs::IsPartFileName(left[0])) << left[0];
  EXPECT_EQ(left[1], "a.zip");
  EXPECT_EQ(Names(ReadWithPython(out + "/a.zip")), std::vector<std::string>{"small.txt"});
  // As a later run finds it, after the few seconds a live writer is given to lock its part file.
  kestrel::fs::SetModTime(out + "/" + left[0], std::time(nullptr) - 3600);
  WriteFile(out + "/a.zip.Ab12cd", std::string("PK\x03\x04", 4) + "partly written");
  // Part files by the one rule extraction follows too: an old unlocked one goes; a fresh one (its
  // writer may not have locked it yet) and a name not quite ours stay.
  WriteFile(out + "/.kestrel-part-x1Ab2C", "part");
  kestrel::fs::SetModTime(out + "/.kestrel-part-x1Ab2C", std::time(nullptr) - 3600);
  WriteFile(out + "/.kestrel-part-Fresh1", "part");
  WriteFile(out + "/.kestrel-part-x1", "not quite ours");
  kestrel::fs::SetModTime(out + "/.kestrel-part-x1", std::time(nullptr) - 3600);
  WriteFile(out + "/b.zip.Ab12cd", std::string("PK\x03\x04", 4) + "another archive's");
  WriteFile(dir / "src/x.txt", "x");
  {
    RecordingHost host;
    CCompressProgressDialog whole(&host);
    PrepareRun(whole, dir / "whole.zip", dir / "src", {"x.txt"});
    ASSERT_EQ(whole.RunToEnd(), WriteResult::Done);
  }
  WriteFile(out + "/a.zip.backup", ReadFile(dir / "whole.zip"));
  WriteFile(out + "/a.zip.in1use", std::string("PK\x03\x04", 4) + "still being written");
  int held = ::open((out + "/a.zip.in1use").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  RecordingHost host;
  CCompressProgressDialog dlg(&host);
  PrepareRun(dlg, out + "/a.zip", dir / "src", {"x.txt"});
  EXPECT_EQ(dlg.RunToEnd(), WriteResult::Done);
  ::close(held);
  std::vector<std::string> names = FolderNames(out);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".kestrel-part-Fresh1", ".kestrel-part-x1", "a.zip", "a.zip.backup",
                                              "a.zip.in1use", "b.zip.Ab12cd"}));
}
