#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "extract/extract_dialog.h"
#include "platform/fs.h"
#include "tests/extract/scripted_host.h"
#include "tests/support/test_support.h"

using namespace kestrel;

namespace {

// Writes a file that looks like a zip (only its magic matters to the run) for the test drivers.
std::string FakeZip(const test::TempDir& dir, const std::string& name) {
  std::string path = dir / name;
  test::WriteFile(path, std::string("PK\x03\x04", 4) + std::string(60, '\0'));
  return path;
}

void AddArchive(CExtractProgressDialog& dlg, const std::string& path, const std::string& target) {
  dlg.m_arrArchiveNames.push_back(std::filesystem::path(path).filename().string());
  dlg.m_arrArchivePaths.push_back(path);
  dlg.m_arrTargetFolders.push_back(target);
}

}  // namespace

TEST(ExtractRun, OrderUnsupportedArchiveAndStop) {
  test::TempDir dir;
  ScriptedExtractHost host;
  CExtractProgressDialog dlg(&host);
  std::vector<std::string> seen;
  dlg.SetDriverForTest(kTypeZip, [&](CExtractProgressDialog& d) {
    seen.push_back(d.m_strArchiveName + ">" + d.m_strTargetFolder);
    return 1;
  });
  AddArchive(dlg, FakeZip(dir, "a.zip"), dir / "ta");
  test::WriteFile(dir / "bad.zip", "not an archive at all, not even close");
  AddArchive(dlg, dir / "bad.zip", dir / "tb");
  AddArchive(dlg, FakeZip(dir, "c.zip"), dir / "tc");
  dlg.RunToEnd();
  EXPECT_EQ(seen, (std::vector<std::string>{"a.zip>" + (dir / "ta"), "c.zip>" + (dir / "tc")}));
  EXPECT_EQ(host.messages, std::vector<std::string>{"지원되지 않는 파일 형식입니다."});
  EXPECT_EQ(dlg.ArchivesAttempted(), 3);
  EXPECT_TRUE(dlg.RunFailed());
  EXPECT_EQ(host.openedFolders, std::vector<std::string>{dir / "tc"});

  // A stop during the first archive ends the run there.
  ScriptedExtractHost host2;
  CExtractProgressDialog dlg2(&host2);
  seen.clear();
  dlg2.SetDriverForTest(kTypeZip, [&](CExtractProgressDialog& d) {
    seen.push_back(d.m_strArchiveName);
    d.RequestStop();
    return 1;
  });
  AddArchive(dlg2, FakeZip(dir, "a.zip"), dir / "ta");
  AddArchive(dlg2, FakeZip(dir, "c.zip"), dir / "tc");
  dlg2.RunToEnd();
  EXPECT_EQ(seen, std::vector<std::string>{"a.zip"});
  EXPECT_TRUE(host2.openedFolders.empty());
}

TEST(ExtractRun, NameWithoutExtensionIsTypedByContentNotByThePreviousArchive) {
  test::TempDir dir;
  ScriptedExtractHost host;
  CExtractProgressDialog dlg(&host);
  std::vector<int> types;
  auto record = [&](CExtractProgressDialog& d) {
    types.push_back(d.m_nArchiveType);
    return 1;
  };
  dlg.SetDriverForTest(kTypeTar, record);
  dlg.SetDriverForTest(kTypeZip, record);
  test::WriteFile(dir / "x.tar", std::string(1024, '\0'));
  AddArchive(dlg, dir / "x.tar", dir / "t");
  AddArchive(dlg, FakeZip(dir, "noext"), dir / "t");
  test::WriteFile(dir / "plain", "just text, no archive here at all....");
  AddArchive(dlg, dir / "plain", dir / "t");
  dlg.RunToEnd();
  EXPECT_EQ(types, (std::vector<int>{kTypeTar, kTypeZip}));
  EXPECT_EQ(host.messages.size(), 1u);
}

TEST(ExtractRun, PauseHoldsTheRunWithoutEndingIt) {
  test::TempDir dir;
  ScriptedExtractHost host;
  CExtractProgressDialog dlg(&host);
  std::atomic<int> ran{0};
  std::atomic<bool> firstDone{false};
  dlg.SetDriverForTest(kTypeZip, [&](CExtractProgressDialog& d) {
    if (ran++ == 0) {
      d.SetPaused(true);  // the pause button pressed while the first archive ends
      firstDone = true;
    }
    return 1;
  });
  AddArchive(dlg, FakeZip(dir, "a.zip"), dir / "t");
  AddArchive(dlg, FakeZip(dir, "b.zip"), dir / "t");
  dlg.StartWorker();
  while (!firstDone) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(dlg.IsWorkerDone());
  dlg.SetPaused(false);
  dlg.JoinWorker();
  EXPECT_EQ(ran, 2);
}

TEST(ExtractRun, ClockAndEstimate) {
  ProgressClock clock;
  for (int i = 0; i < 3725; ++i) clock.Tick(0, 0);
  EXPECT_EQ(clock.ElapsedText(), "1 : 2 : 5");
  ProgressClock est;
  for (int i = 0; i < 10; ++i) est.Tick(i == 9 ? 1000000 : 100000 * (i + 1), 5000000);
  EXPECT_EQ(est.EstimateText(), "0 : 0 : 50");

  // The clock stands still while paused and while a question is open.
  ScriptedExtractHost host;
  CExtractProgressDialog dlg(&host);
  dlg.m_bRunning = 1;
  dlg.TickClock();
  dlg.m_bPaused = 1;
  dlg.TickClock();
  dlg.m_bPaused = 0;
  dlg.m_bPrompting = 1;
  dlg.TickClock();
  EXPECT_EQ(dlg.m_clock.m_nRunSeconds, 1);
}

TEST(EntryFrame, Routines) {
  EXPECT_EQ(CExtractProgressDialog::StripLeadingBackslashes("\\\\\\a\\b"), "a\\b");
  EXPECT_EQ(CExtractProgressDialog::StripLeadingBackslashes("a\\b"), "a\\b");
  EXPECT_EQ(CExtractProgressDialog::StripLeadingBackslashes("\\"), "");
  EXPECT_EQ(CExtractProgressDialog::NormalizeEntryName("/dir/f.txt"), "dir\\f.txt");
  EXPECT_EQ(CExtractProgressDialog::CleanTargetPath("C:\\a::b\\x?y*<|>.txt"), "C:\\ab\\xy.txt");
  test::ScopedEnv tz("TZ", "UTC");
  tzset();
  EXPECT_EQ(CExtractProgressDialog::FormatEntryDateText(13 * 3600 + 5 * 60), "1970-1-1 오후 1:5:0");
  EXPECT_EQ(CExtractProgressDialog::FormatEntryDateText(12 * 3600), "1970-1-1 오전 12:0:0");
  EXPECT_EQ(CExtractProgressDialog::FormatEntryDateText(0), "1970-1-1 오전 0:0:0");

  CExtractProgressDialog dlg(nullptr);
  dlg.m_arrSelectedNames = {"dir\\f.txt"};
  EXPECT_TRUE(dlg.IsSelected(CExtractProgressDialog::NormalizeEntryName("dir/f.txt")));
  EXPECT_TRUE(dlg.IsSelected(CExtractProgressDialog::NormalizeEntryName("/dir/f.txt")));
  EXPECT_FALSE(dlg.IsSelected(CExtractProgressDialog::NormalizeEntryName("DIR/f.txt")));
  EXPECT_FALSE(dlg.IsSelected(CExtractProgressDialog::NormalizeEntryName("dir/f.txt.bak")));
}

// A driver built on the frame, writing one entry per (name, data) pair; "FAIL" data fails mid-way.
static int FrameDriver(CExtractProgressDialog& d, const std::vector<std::pair<std::string, std::string>>& entries) {
  d.BeginDriver();
  uint64_t total = 0;
  for (auto& e : entries) total += e.second.size();
  d.SetTotalBytes(total);
  if (!d.CheckFreeSpace()) return 0;
  for (auto& [name, data] : entries) {
    ExtractEntry entry{name, data.size(), 1000000000, false};
    bool stop = false;
    auto target = d.PrepareEntry(entry, &stop);
    if (stop) break;
    if (!target) continue;
    d.WriteEntry(*target, entry, [&](kestrel::io::ByteSink& sink) {
      if (!sink.Write(data.data(), data.size() / 2)) return false;
      if (data == "FAIL") return false;
      return sink.Write(data.data() + data.size() / 2, data.size() - data.size() / 2);
    });
  }
  d.EndDriver();
  return 1;
}

TEST(EntryFrame, OverwriteQuestionIsForTheWrittenPathAndFailuresKeepTheOriginal) {
  test::TempDir dir;
  std::string target = dir / "out";
  fs::CreateFolders(target);
  test::WriteFile(target + "/xy.txt", "old xy");
  test::WriteFile(target + "/keep.txt", "original");
  test::WriteFile(target + "/empty.txt", "not empty yet");
  ScriptedExtractHost host;
  host.overwriteAnswers = {{true, false, false}, {true, false, false}, {false, false, false}};
  CExtractProgressDialog dlg(&host);
  dlg.SetDriverForTest(kTypeZip, [](CExtractProgressDialog& d) {
    return FrameDriver(d, {{"x?y.txt", "new xy"}, {"keep.txt", "FAIL"}, {"empty.txt", ""}});
  });
  AddArchive(dlg, FakeZip(dir, "a.zip"), target);
  dlg.RunToEnd();
  ASSERT_EQ(host.overwriteQuestions.size(), 3u);
  EXPECT_EQ(host.overwriteQuestions[0].targetPath, target + "/xy.txt");
  EXPECT_EQ(host.overwriteQuestions[2].targetPath, target + "/empty.txt");  // empty entries are asked too
  EXPECT_EQ(test::ReadFile(target + "/xy.txt"), "new xy");
  EXPECT_EQ(test::ReadFile(target + "/keep.txt"), "original");
  EXPECT_EQ(test::ReadFile(target + "/empty.txt"), "not empty yet");
  EXPECT_EQ(fs::ModTime(target + "/xy.txt"), 1000000000);
  EXPECT_EQ(test::Run("ls -A " + test::Quote(target)).out, "empty.txt\nkeep.txt\nxy.txt\n");  // no partial files
  EXPECT_TRUE(dlg.RunFailed());
}

TEST(EntryFrame, StopPressedWhileAQuestionIsOpenIsKept) {
  test::TempDir dir;
  std::string target = dir / "out";
  fs::CreateFolders(target);
  test::WriteFile(target + "/a.txt", "old");
  ScriptedExtractHost host;
  host.overwriteAnswers = {{true, false, false}};
  CExtractProgressDialog dlg(&host);
  host.onAsk = [&] { dlg.RequestStop(); };
  dlg.SetDriverForTest(kTypeZip, [](CExtractProgressDialog& d) {
    return FrameDriver(d, {{"a.txt", "new"}, {"b.txt", "bbb"}});
  });
  AddArchive(dlg, FakeZip(dir, "a.zip"), target);
  AddArchive(dlg, FakeZip(dir, "b.zip"), target);
  dlg.RunToEnd();
  EXPECT_EQ(test::ReadFile(target + "/a.txt"), "old");
  EXPECT_FALSE(fs::Exists(target + "/b.txt"));
  EXPECT_EQ(dlg.ArchivesAttempted(), 1);
}

TEST(EntryFrame, FreeSpaceIsComparedInBytes) {
  test::TempDir dir;
  struct Case {
    uint64_t free;
    bool writes;
  } cases[] = {{10, false}, {11, true}, {uint64_t(3) << 40, true}};  // 3 TiB free must not be refused
  for (const auto& c : cases) {
    ScriptedExtractHost host;
    CExtractProgressDialog dlg(&host);
    dlg.m_freeSpaceProbe = [&](const std::string&) { return std::optional<uint64_t>(c.free); };
    dlg.SetDriverForTest(kTypeZip, [](CExtractProgressDialog& d) { return FrameDriver(d, {{"f.txt", "0123456789a"}}); });
    std::string target = dir / ("t" + std::to_string(c.free));
    AddArchive(dlg, FakeZip(dir, "a.zip"), target);
    dlg.RunToEnd();
    EXPECT_EQ(fs::Exists(target + "/f.txt"), c.writes) << c.free;
    EXPECT_EQ(host.messages.size(), c.writes ? 0u : 1u);
    if (!c.writes) {
      EXPECT_EQ(host.messages[0], "디스크 공간이 부족합니다.");
    }
  }
}
