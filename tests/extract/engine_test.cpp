#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "extract/cab_extract_dialog.h"
#include "extract/extract_dialog.h"
#include "extract/output/entry_names.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "tests/extract/scripted_host.h"
#include "tests/support/listed_reader.h"
#include "tests/support/test_support.h"

using namespace kestrel;

namespace {

// Writes a file that looks like a zip (only its magic matters to the run) for the test readers.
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

// Archives typed as the browser types them, each read by a ListedReader of `entries` that
// `setUp` may hook.
void ListedSource(CExtractProgressDialog& dlg, std::vector<test::ListedReader::Entry> entries,
                  std::function<void(test::ListedReader&)> setUp = {}) {
  ExtractReaderSource source = ExtractReaderSource::FormatTable();
  source.make = [entries, setUp](int) {
    auto reader = std::make_unique<test::ListedReader>(entries);
    if (setUp) setUp(*reader);
    return std::unique_ptr<formats::ArchiveReader>(std::move(reader));
  };
  dlg.SetReaderSource(std::move(source));
}

}  // namespace

TEST(ExtractRun, OrderUnsupportedArchiveAndStop) {
  test::TempDir dir;
  ScriptedExtractHost host;
  CExtractProgressDialog dlg(&host);
  std::vector<std::string> seen;
  ListedSource(dlg, {}, [&](test::ListedReader& r) {
    r.onOpen = [&](const formats::OpenOptions& o) { seen.push_back(o.archiveName + ">" + dlg.m_strTargetFolder); };
  });
  AddArchive(dlg, FakeZip(dir, "a.zip"), dir / "ta");
  test::WriteFile(dir / "bad.zip", "not an archive at all, not even close");
  AddArchive(dlg, dir / "bad.zip", dir / "tb");
  AddArchive(dlg, FakeZip(dir, "c.zip"), dir / "tc");
  dlg.RunToEnd();
  EXPECT_EQ(seen, (std::vector<std::string>{"a.zip>" + (dir / "ta"), "c.zip>" + (dir / "tc")}));
  EXPECT_EQ(host.messages, std::vector<std::string>{"지원되지 않는 파일 형식입니다."});
  EXPECT_EQ(dlg.Job().ArchivesAttempted(), 3);
  EXPECT_TRUE(dlg.Job().RunFailed());
  EXPECT_EQ(host.openedFolders, std::vector<std::string>{dir / "tc"});

  // A stop during the first archive ends the run there.
  ScriptedExtractHost host2;
  CExtractProgressDialog dlg2(&host2);
  seen.clear();
  ListedSource(dlg2, {{"f.txt", "f"}}, [&](test::ListedReader& r) {
    r.onOpen = [&](const formats::OpenOptions& o) {
      seen.push_back(o.archiveName);
      dlg2.RequestStop();
    };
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
  ExtractReaderSource source = ExtractReaderSource::FormatTable();
  source.make = [&](int type) {
    types.push_back(type);
    return std::make_unique<test::ListedReader>(std::vector<test::ListedReader::Entry>{});
  };
  dlg.SetReaderSource(source);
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
  ListedSource(dlg, {{"f.txt", "f"}}, [&](test::ListedReader& r) {
    r.onWritten = [&](size_t) {
      if (ran++ == 0) {
        dlg.SetPaused(true);  // the pause button pressed while the first archive ends
        firstDone = true;
      }
    };
  });
  AddArchive(dlg, FakeZip(dir, "a.zip"), dir / "ta");
  AddArchive(dlg, FakeZip(dir, "b.zip"), dir / "tb");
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
  dlg.Job().control.prompting = 1;
  dlg.TickClock();
  EXPECT_EQ(dlg.m_clock.m_nRunSeconds, 1);
}

TEST(EntryFrame, Routines) {
  using output::NormalizeEntryName;
  EXPECT_EQ(NormalizeEntryName("\\\\\\a\\b"), "a\\b");
  EXPECT_EQ(NormalizeEntryName("a\\b"), "a\\b");
  EXPECT_EQ(NormalizeEntryName("\\"), "");
  EXPECT_EQ(NormalizeEntryName("/dir/f.txt"), "dir\\f.txt");
  // Where '\' is a character of the name, only '/' parts folders.
  EXPECT_EQ(NormalizeEntryName("//a\\b", fs::NameSeparators::SlashOnly), "a\\b");
  test::ScopedEnv tz("TZ", "UTC");
  tzset();
  EXPECT_EQ(output::FormatEntryDateText(13 * 3600 + 5 * 60), "1970-1-1 오후 1:5:0");
  EXPECT_EQ(output::FormatEntryDateText(12 * 3600), "1970-1-1 오전 12:0:0");
  EXPECT_EQ(output::FormatEntryDateText(0), "1970-1-1 오전 0:0:0");

  const std::vector<std::string> selected = {"dir\\f.txt"};
  EXPECT_TRUE(output::IsSelectedName(selected, "dir/f.txt"));
  EXPECT_TRUE(output::IsSelectedName(selected, "/dir/f.txt"));
  EXPECT_FALSE(output::IsSelectedName(selected, "DIR/f.txt"));
  EXPECT_FALSE(output::IsSelectedName(selected, "dir/f.txt.bak"));
  EXPECT_FALSE(output::IsSelectedName(selected, "dir/f.txt", fs::NameSeparators::SlashOnly));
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
  ListedSource(dlg, {{"\\.\\xy.txt", "new xy"}, {"keep.txt", "FAIL"}, {"empty.txt", ""}});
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
  EXPECT_TRUE(dlg.Job().RunFailed());
}

// A new file is written under its own name: a failure or a stop while it is written takes it away
// again, as it leaves a replaced file as it was; nothing else is left in the folder.
TEST(EntryFrame, AFailureOrAStopMidwayLeavesNothingHalfWritten) {
  test::TempDir dir;
  struct Case {
    const char* name;
    bool stop, existing;
  } cases[] = {{"fail-new", false, false}, {"stop-new", true, false}, {"fail-old", false, true}, {"stop-old", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string target = dir / c.name;
    fs::CreateFolders(target);
    if (c.existing) test::WriteFile(target + "/f.txt", "original");
    ScriptedExtractHost host;
    host.overwriteAnswers = {{true, false, false}};
    CExtractProgressDialog dlg(&host);
    bool seen = false;
    ListedSource(dlg, {{"f.txt", "whole entry"}}, [&](test::ListedReader& r) {
      r.produce = [&](size_t, io::ByteSink& sink) {
        if (!sink.Write("half", 4)) return io::WriteFailed();
        seen = test::ReadFile(target + "/f.txt") == (c.existing ? "original" : "half");
        if (!c.stop) return io::Damaged("cut short");
        dlg.RequestStop();
        return io::Ok();
      };
    });
    AddArchive(dlg, FakeZip(dir, std::string(c.name) + ".zip"), target);
    dlg.RunToEnd();
    EXPECT_TRUE(seen);
    EXPECT_EQ(dlg.Job().EntriesWritten(), 0);
    EXPECT_EQ(test::Run("ls -A " + test::Quote(target)).out, c.existing ? "f.txt\n" : "");
    if (c.existing) {
      EXPECT_EQ(test::ReadFile(target + "/f.txt"), "original");
    }
  }
}

// The name was free when the question was settled and something takes it before the file is made:
// a file or a link there is replaced by the complete entry (nothing written through the link), a
// folder refuses the entry; no part file stays.
TEST(EntryFrame, ANameTakenAfterItsCheckIsReplacedNeverWrittenThrough) {
  test::TempDir dir;
  const std::string victim = dir / "victim.txt";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> take;
    bool written;
  } cases[] = {
      {"file", [](const std::string& p) { test::WriteFile(p, "theirs"); }, true},
      {"link", [&](const std::string& p) { ASSERT_EQ(::symlink(victim.c_str(), p.c_str()), 0); }, true},
      {"dangling", [&](const std::string& p) { ASSERT_EQ(::symlink((dir / "nowhere").c_str(), p.c_str()), 0); }, true},
      {"folder", [](const std::string& p) { fs::CreateFolders(p + "/inside"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(victim, "victim");
    std::string target = dir / c.name;
    fs::CreateFolders(target);
    // Replacing every file, the run looks for nothing at the name before it makes the file: the
    // name is taken once the run shows it.
    struct TakingHost : ScriptedExtractHost {
      std::function<void()> onStatus;
      void SetStatus(const std::string&) override {
        if (onStatus) onStatus();
      }
    } host;
    host.onStatus = [&] { c.take(target + "/n.txt"); };
    CExtractProgressDialog dlg(&host);
    dlg.m_bOverwriteAll = true;
    ListedSource(dlg, {{"n.txt", "entry data"}});
    AddArchive(dlg, FakeZip(dir, std::string(c.name) + ".zip"), target);
    dlg.RunToEnd();
    EXPECT_TRUE(host.overwriteQuestions.empty());
    EXPECT_EQ(dlg.Job().EntriesWritten(), c.written ? 1 : 0);
    EXPECT_EQ(test::ReadFile(victim), "victim");
    EXPECT_FALSE(fs::Exists(dir / "nowhere"));
    EXPECT_EQ(test::Run("ls -A " + test::Quote(target)).out, "n.txt\n");
    if (c.written) {
      struct stat st;
      ASSERT_EQ(::lstat((target + "/n.txt").c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(test::ReadFile(target + "/n.txt"), "entry data");
      EXPECT_EQ(fs::ModTime(target + "/n.txt"), 1000000000);
    } else {
      EXPECT_TRUE(fs::IsFolder(target + "/n.txt/inside"));
      EXPECT_TRUE(dlg.Job().RunFailed());
    }
  }
}

// Folders are made once per run; a failed entry's folder is removed and made again for the next.
TEST(EntryFrame, FoldersOfFailedEntriesAreMadeAgain) {
  test::TempDir dir;
  std::string target = dir / "out";
  fs::CreateFolders(target);
  CExtractProgressDialog dlg(nullptr);
  ListedSource(dlg, {{"d/a.txt", "aa"},
                     {"e/f/x.txt", "FAIL"},  // e and e/f were made for it alone
                     {"e/f/y.txt", "yy"},
                     {"d/w.txt", "FAIL"},  // d holds a.txt: it stays
                     {"d/b.txt", "bb"},
                     {"e/z.txt", "zz"}});
  AddArchive(dlg, FakeZip(dir, "a.zip"), target);
  dlg.RunToEnd();
  EXPECT_EQ(test::Run("cd " + test::Quote(target) + " && find . | sort").out,
            ".\n./d\n./d/a.txt\n./d/b.txt\n./e\n./e/f\n./e/f/y.txt\n./e/z.txt\n");
  EXPECT_EQ(dlg.Job().EntriesWritten(), 4);
}

// A type's entry runs the job on the current archive with the dialog's options: no second path.
TEST(ExtractRun, TypeEntriesHandTheCurrentArchiveToTheJob) {
  test::TempDir dir;
  ScriptedExtractHost host;
  CExtractProgressDialog dlg(&host);
  ListedSource(dlg, {{"a.txt", "aa"}, {"d/b.txt", "bb"}});
  dlg.m_strArchivePath = FakeZip(dir, "a.zip");
  dlg.m_strArchiveName = "a.zip";
  dlg.m_strTargetFolder = dir / "out";
  dlg.m_nArchiveType = kTypeZip;
  dlg.m_bSelectedOnly = true;
  dlg.m_arrSelectedNames = {"d\\b.txt"};
  dlg.m_bRunning = 1;  // as the worker leaves it
  EXPECT_EQ(dlg.ExtractZip(), 1);
  EXPECT_EQ(test::ReadFile(dir / "out/d/b.txt"), "bb");
  EXPECT_FALSE(fs::Exists(dir / "out/a.txt"));
  EXPECT_EQ(dlg.Job().EntriesWritten(), 1);
  EXPECT_TRUE(dlg.m_arrSelectedNames.empty());  // a selection is one archive's
  EXPECT_FALSE(dlg.Job().RunFailed());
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
  ListedSource(dlg, {{"a.txt", "new"}, {"b.txt", "bbb"}});
  AddArchive(dlg, FakeZip(dir, "a.zip"), target);
  AddArchive(dlg, FakeZip(dir, "b.zip"), target);
  dlg.RunToEnd();
  EXPECT_EQ(test::ReadFile(target + "/a.txt"), "old");
  EXPECT_FALSE(fs::Exists(target + "/b.txt"));
  EXPECT_EQ(dlg.Job().ArchivesAttempted(), 1);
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
    ListedSource(dlg, {{"f.txt", "0123456789a"}});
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

// Only what will be written must fit: a selected member of a large archive is not refused for
// the members left out.
TEST(EntryFrame, FreeSpaceCountsOnlyTheSelectedMembers) {
  test::TempDir dir;
  std::string src = dir / "src";
  test::WriteFile(src + "/f.txt", "0123456789a");
  test::WriteFile(src + "/big.txt", std::string(4096, 'b'));
  ASSERT_EQ(test::Run("zip -q -0 ../a.zip f.txt big.txt", src).exitCode, 0);
  ScriptedExtractHost host;
  CExtractProgressDialog dlg(&host);
  dlg.m_freeSpaceProbe = [](const std::string&) { return std::optional<uint64_t>(11); };
  dlg.m_bSelectedOnly = true;
  dlg.m_arrSelectedNames = {"f.txt"};
  std::string target = dir / "t";
  AddArchive(dlg, dir / "a.zip", target);
  dlg.RunToEnd();
  EXPECT_EQ(test::ReadFile(target + "/f.txt"), "0123456789a");
  EXPECT_FALSE(fs::Exists(target + "/big.txt"));
  EXPECT_TRUE(host.messages.empty());
}

// Every archive ends the same way, early failures included: its message is shown once, and the
// counters, the clock (which ran while the message was open) and the selection are cleared, so
// nothing of it reaches the next archive of the run. Disc images, packages and cabinets that
// fail before their first member, each followed by a good one of its kind.
TEST(ExtractRun, ArchivesThatFailEarlyEndLikeAnyOther) {
  test::TempDir dir;
  std::string src = dir / "src";
  test::WriteFile(src + "/a.txt", "alpha\n");
  test::WriteFile(src + "/sub/b.txt", std::string(5000, 'b'));
  auto sh = [&](const std::string& cmd) { ASSERT_EQ(test::Run(cmd, src).exitCode, 0) << cmd; };
  sh("genisoimage -quiet -J -R -o ../good.iso .");
  sh("find . | cpio --quiet -o -H newc > ../payload.cpio && " + test::SystemPython() + " " +
     test::Quote(test::SourceDir() + "/tests/fixtures/make_rpm.py") + " rpm ../good.rpm 5 ../payload.cpio");
  sh("gcab -cz ../good.cab a.txt sub/b.txt");

  struct Host : ScriptedExtractHost {
    CExtractProgressDialog* dlg = nullptr;
    int clockAtFirstEntry = -1;
    int ShowMessage(const std::string& text, const std::string& caption, unsigned flags) override {
      for (int i = 0; i < 3; ++i) dlg->TickClock();  // the message stays open a few seconds
      return ScriptedExtractHost::ShowMessage(text, caption, flags);
    }
    void SetStatus(const std::string&) override {
      if (clockAtFirstEntry < 0) clockAtFirstEntry = dlg->m_clock.m_nRunSeconds;
    }
  };
  struct Failure {
    const char* label;
    std::function<std::string(const std::string& good)> make;  // the failing archive's path
    const char* message;
  } failures[] = {
      {"missing", [&](const std::string& good) { return good + ".gone" + good.substr(good.rfind('.')); },
       kUnsupportedFormatText},
      {"cut in its header",
       [&](const std::string& good) {
         std::string bytes = test::ReadFile(good);
         size_t keep = good.ends_with(".iso") ? 18 * 2048 : good.ends_with(".rpm") ? 100 : 40;
         std::string p = dir / ("cut-" + fs::FileName(good));
         test::WriteFile(p, bytes.substr(0, keep));
         return p;
       },
       kUnsupportedFormatText},
      {"not an archive",
       [&](const std::string& good) {
         std::string p = dir / ("junk-" + fs::FileName(good));
         test::WriteFile(p, std::string(40000, 'j'));
         return p;
       },
       kUnsupportedFormatText},
      {"no room", [&](const std::string& good) { return good; }, kDiskFullText},
  };
  for (const char* kind : {"iso", "rpm", "cab"}) {
    std::string good = dir / ("good." + std::string(kind));
    for (const Failure& f : failures) {
      SCOPED_TRACE(std::string(kind) + ": " + f.label);
      std::string failing = f.make(good), full = dir / "full", out = dir / ("out-" + std::string(kind));
      auto run = [&](Host& host, std::vector<std::string> archives) {
        std::unique_ptr<CExtractProgressDialog> d;
        if (std::string(kind) == "cab")
          d = std::make_unique<CCabExtractDialog>(&host);
        else
          d = std::make_unique<CExtractProgressDialog>(&host);
        host.dlg = d.get();
        d->m_bOpenFolder = false;
        d->m_freeSpaceProbe = [&](const std::string& t) { return t == full ? std::optional<uint64_t>(0) : std::nullopt; };
        for (size_t i = 0; i < archives.size(); ++i) AddArchive(*d, archives[i], i == 0 ? full : out);
        return d;
      };

      // Alone, with a selection.
      Host alone;
      auto d = run(alone, {failing});
      d->m_bSelectedOnly = true;
      d->m_arrSelectedNames = {"a.txt"};
      d->RunToEnd();
      EXPECT_EQ(alone.messages, std::vector<std::string>{f.message});
      EXPECT_TRUE(d->Job().RunFailed());
      EXPECT_EQ(d->m_clock.m_nRunSeconds, 0);
      EXPECT_EQ(d->m_nTotalBytes.load(), 0u);
      EXPECT_EQ(d->m_nDoneBytes.load(), 0u);
      EXPECT_EQ(d->Job().percent.load(), 0);
      EXPECT_TRUE(d->m_arrSelectedNames.empty());
      EXPECT_TRUE(d->IsWorkerDone());

      // Followed by a good archive: that one starts afresh and comes out whole.
      Host pair;
      std::filesystem::remove_all(out);
      d = run(pair, {failing, good});
      d->RunToEnd();
      EXPECT_EQ(pair.messages, std::vector<std::string>{f.message});
      EXPECT_EQ(pair.clockAtFirstEntry, 0);
      EXPECT_EQ(test::ReadFile(out + "/a.txt"), "alpha\n");
      EXPECT_EQ(test::ReadFile(out + "/sub/b.txt"), std::string(5000, 'b'));
    }
  }
}
