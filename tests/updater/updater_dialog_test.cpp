// The updater's window driven end to end against loopback servers: what is downloaded, in which
// order, what replaces what, the stop question, and every failure leaving the install untouched.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>

#include "platform/message.h"
#include "tests/updater/updater_test_util.h"
#include "updater/file_replace.h"
#include "updater/updater_dialog.h"

using namespace kestrel;
using namespace kestrel::test;
using Outcome = CUpdaterDialog::Outcome;

namespace {

const std::string kData = updater::kDataUpdateFolder;
const std::string kBig = RandomBytes(700001, 1), kSmall = RandomBytes(100000, 2);
const std::string kNewUpdateDat = "2008-03-01\nnotes\n";

bool WaitUntil(const std::function<bool()>& done, int ms = 30000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// A site whose block "2008-02-01" updates kestrel, kest7z and update.dat, and an install of that
// version that has been told a newer one exists.
struct Scenario {
  UpdateSite site;
  std::unique_ptr<LoopbackServer> server;
  std::vector<std::string> messages;
  struct Question {
    std::string text, caption;
    unsigned flags;
  };
  std::vector<Question> questions;
  std::deque<int> answers;
  std::function<void()> onQuestion;
  std::vector<int> sleeps;

  Scenario() {
    site.Publish("2008-01-01", "old1", "first block file");
    site.Publish("2008-02-01", "kestrel", kBig);
    site.Publish("2008-02-01", "kest7z", kSmall);
    site.Publish("2008-02-01", "update.dat", kNewUpdateDat);
    // The announced version's header closes the list, without a line end.
    site.SetList("2008-01-01\nold1\n2008-02-01\nkestrel\nkest7z\nupdate.dat\n2008-03-01");
    site.Install("kestrel", "old kestrel", 0755);
    site.Install("kest7z", "old kest7z", 0755);
    site.Install("current.dat", "2008-02-01\n");
    site.Install("update.dat", "2008-03-01\n");
  }
  void Serve(LoopbackServer::Options options = {}, bool sign = true) {
    site.SignManifest(sign);
    server = std::make_unique<LoopbackServer>(site.Root(), options);
    UpdateSite::UseServer(*server, options.https);
  }
  std::unique_ptr<CUpdaterDialog> Dialog() {
    auto dlg = std::make_unique<CUpdaterDialog>(site.ProgramFolder());
    dlg->m_uid = 1000;
    dlg->m_sleep = [this](int ms) { sleeps.push_back(ms); };
    dlg->m_showMessage = [this](const std::string& text, const std::string& caption, unsigned flags) {
      if ((flags & 0xF) != MB_YESNO) {
        messages.push_back(text);
        return int(IDOK);
      }
      questions.push_back({text, caption, flags});
      if (onQuestion) onQuestion();
      int a = answers.empty() ? int(IDNO) : answers.front();
      if (!answers.empty()) answers.pop_front();
      return a;
    };
    return dlg;
  }
  std::vector<std::string> Requests() const { return server ? server->Requests() : std::vector<std::string>{}; }
  // The run failed with one message: `text`, then a detail holding `detail`.
  void ExpectFailure(const CUpdaterDialog& dlg, const char* text, const std::string& detail) {
    EXPECT_EQ(dlg.GetOutcome(), Outcome::Failed);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind(text, 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find(detail), std::string::npos) << messages[0];
  }
  void ExpectUntouched() {
    EXPECT_EQ(site.Installed("kestrel"), "old kestrel");
    EXPECT_EQ(site.Installed("current.dat"), "2008-02-01\n");
    EXPECT_EQ(site.Installed("update.dat"), "2008-03-01\n");
    EXPECT_EQ(site.Leftovers(), std::vector<std::string>{});
  }
};

void RunUpdate(CUpdaterDialog& dlg) {
  dlg.show();
  dlg.OnInitDialog();
  WaitUntil([&] { return dlg.Ended() || dlg.GetOutcome() == Outcome::Failed; });
}

}  // namespace

TEST(UpdaterDialog, NothingToDoMeansNoRequest) {
  Scenario s;
  s.site.Install("update.dat", "2008-02-01\r\n");
  s.Serve();
  auto dlg = s.Dialog();
  EXPECT_EQ(dlg->DoModal(), IDOK);
  EXPECT_EQ(dlg->GetOutcome(), Outcome::NotNeeded);
  EXPECT_EQ(s.Requests(), std::vector<std::string>{});
  EXPECT_TRUE(s.messages.empty());
}

TEST(UpdaterDialog, RefusesToRunAsRoot) {
  for (unsigned uid : {0u, 1000u}) {
    Scenario s;
    s.site.Install("update.dat", "2008-02-01\n");
    s.Serve();
    auto dlg = s.Dialog();
    dlg->m_uid = uid;
    EXPECT_EQ(dlg->DoModal(), uid == 0 ? IDCANCEL : IDOK) << uid;
    EXPECT_EQ(dlg->GetOutcome(), uid == 0 ? Outcome::Refused : Outcome::NotNeeded) << uid;
    EXPECT_EQ(s.messages, uid == 0 ? std::vector<std::string>{kRootRefusedText} : std::vector<std::string>{}) << uid;
    EXPECT_EQ(s.Requests(), std::vector<std::string>{});
  }
}

TEST(Updater, TestSwitchesOnlyInTheTestBuild) {
  // The shipped library takes the real user id and version code whatever the environment claims.
  ScopedEnv uid("KESTREL_UPDATER_UID", ::geteuid() == 0 ? "1000" : "0");
  ScopedEnv os("KESTREL_OS_VERSION_CODE", "2");
  EXPECT_EQ(updater::EffectiveUserId(), unsigned(::geteuid()));
  CUpdaterDialog dlg("/nowhere/");
  EXPECT_EQ(dlg.m_uid, unsigned(::geteuid()));
  EXPECT_EQ(dlg.m_osVersionCode, 6);
}

TEST(UpdaterDialog, DownloadsTheBlockInOrderThenReplacesAndMarksTheVersion) {
  for (bool https : {false, true}) {
    SCOPED_TRACE(https ? "https" : "http");
    Scenario s;
    s.Serve({https, {}});
    auto dlg = s.Dialog();
    RunUpdate(*dlg);
    ASSERT_EQ(dlg->GetOutcome(), Outcome::Updated) << (s.messages.empty() ? "" : s.messages[0]);
    EXPECT_TRUE(s.messages.empty());
    EXPECT_EQ(s.Requests(), (std::vector<std::string>{kData + "update.lst", kData + "update.sha256",
                                                       kData + "update.sha256.sig", kData + "kestrel", kData + "kest7z",
                                                       kData + "update.dat"}));
    EXPECT_EQ(s.site.Installed("kestrel"), kBig);
    EXPECT_EQ(s.site.Installed("kest7z"), kSmall);
    EXPECT_TRUE(::access((s.site.ProgramFolder() + "kestrel").c_str(), X_OK) == 0);  // still a program
    EXPECT_EQ(s.site.Installed("update.dat"), kNewUpdateDat);
    EXPECT_EQ(s.site.Installed("current.dat"), kNewUpdateDat);
    EXPECT_EQ(s.site.Installed("update.lst"), "2008-01-01\nold1\n2008-02-01\nkestrel\nkest7z\nupdate.dat\n2008-03-01");
    EXPECT_EQ(s.site.Leftovers(), std::vector<std::string>{});
    EXPECT_FALSE(fs::Exists(s.site.ProgramFolder() + "old1"));
    // Pacing after each file (55 steps for 700,001 bytes, 127 for 100,000, none for a few bytes),
    // the pause between files, then the final phase.
    std::vector<int> expected;
    auto add = [&](int n, int ms) { expected.insert(expected.end(), size_t(n), ms); };
    add(55, 20), add(1, 300), add(127, 20), add(1, 300), add(1, 300), add(70, 20), add(1, 500);
    EXPECT_EQ(s.sleeps, expected);
    EXPECT_EQ(dlg->StatusText()->text().toStdString(), kApplyingText);
    EXPECT_EQ(dlg->ProgressBar()->value(), 70);
  }
}

TEST(UpdaterDialog, WithoutABlockForTheInstalledVersionTheFirstBlockIsUsed) {
  Scenario s;
  s.site.Install("current.dat", "1999-01-01\n");
  s.Serve();
  auto dlg = s.Dialog();
  RunUpdate(*dlg);
  ASSERT_EQ(dlg->GetOutcome(), Outcome::Updated);
  EXPECT_EQ(dlg->m_strInstalledVersion, "2008-01-01");
  EXPECT_EQ(s.site.Installed("old1"), "first block file");
  EXPECT_EQ(s.site.Installed("kestrel"), "old kestrel");
  EXPECT_EQ(s.site.Installed("current.dat"), "2008-03-01\n");  // the local update.dat
}

TEST(UpdaterDialog, AServerWithoutSizesPacesNothing) {
  Scenario s;
  s.Serve({false, {"--no-length", "kestrel", "--no-length", "kest7z"}});
  auto dlg = s.Dialog();
  RunUpdate(*dlg);
  ASSERT_EQ(dlg->GetOutcome(), Outcome::Updated);
  EXPECT_EQ(std::count(s.sleeps.begin(), s.sleeps.end(), 20), 70);  // the final phase only
  EXPECT_EQ(s.site.Installed("kestrel"), kBig);
}

TEST(UpdaterDialog, EveryFailureReplacesNothingAndSaysSo) {
  struct Case {
    const char* label;
    std::function<void(Scenario&)> setup;
    LoopbackServer::Options server;
    const char* text;
    const char* detail;
    bool sign = true;
  } cases[] = {
      {"a file is missing", [](Scenario& s) { ::unlink((s.site.DataFolder() + "kest7z").c_str()); }, {}, kDownloadFailedText, "HTTP 404"},
      {"a server error", {}, {false, {"--status", "kest7z=500"}}, kDownloadFailedText, "HTTP 500"},
      {"a short body", {}, {false, {"--short", "kest7z"}}, kDownloadFailedText, ""},
      {"a changed file", [](Scenario& s) { WriteFile(s.site.DataFolder() + "kest7z", kSmall + "x"); }, {}, kFileCorruptText, "SHA-256"},
      {"a file the hash list lacks",
       [](Scenario& s) {
         WriteFile(s.site.DataFolder() + "extra", "unlisted");
         s.site.SetList("2008-02-01\nkestrel\nkest7z\nupdate.dat\nextra\n2008-03-01\n");
       },
       {}, kSignatureFailedText, "extra is not in update.sha256"},
      {"a changed hash list",
       [](Scenario& s) {
         s.site.SignManifest();
         WriteFile(s.site.DataFolder() + "update.sha256", ReadFile(s.site.DataFolder() + "update.sha256") + "\n");
       },
       {}, kSignatureFailedText, "does not match"},
      {"another key", [](Scenario& s) { s.site.Install("update.pub", ReadFile(TestCrypto::Get().otherPublicKey)); }, {}, kSignatureFailedText, ""},
      {"no key", [](Scenario& s) { ::unlink((s.site.ProgramFolder() + "update.pub").c_str()); }, {}, kSignatureFailedText, ""},
      {"no signature", {}, {}, kSignatureFailedText, "HTTP 404", false},
      {"a name outside the folder",
       [](Scenario& s) {
         WriteFile(s.site.Root() + "/update/general/Kestrel/evil", "x");
         s.site.SetList("2008-02-01\nkestrel\n../evil\n2008-03-01\n");
       },
       {}, kBadNameText, "../evil"},
      {"no list", [](Scenario& s) { ::unlink((s.site.DataFolder() + "update.lst").c_str()); }, {}, kListFailedText, "HTTP 404"},
      {"plain http not allowed",
       [](Scenario&) {}, {}, kListFailedText, "https"},
      {"a folder in the way",
       [](Scenario& s) {
         ::unlink((s.site.ProgramFolder() + "kest7z").c_str());
         fs::CreateFolders(s.site.ProgramFolder() + "kest7z");
       },
       {}, kApplyFailedText, "kest7z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scenario s;
    if (c.setup) c.setup(s);
    if (c.sign && std::string(c.label) != "a changed hash list") s.site.SignManifest();
    s.server = std::make_unique<LoopbackServer>(s.site.Root(), c.server);
    UpdateSite::UseServer(*s.server);
    if (std::string(c.label) == "plain http not allowed")
      reg::SetDword(reg::Root::LocalMachine, updater::kUpdateKey, "AllowLoopbackHttp", 0);
    auto dlg = s.Dialog();
    RunUpdate(*dlg);
    s.ExpectFailure(*dlg, c.text, c.detail);
    s.ExpectUntouched();
    if (!fs::IsFolder(s.site.ProgramFolder() + "kest7z")) {
      EXPECT_EQ(s.site.Installed("kest7z"), "old kest7z");
    }
    // The window stays until it is closed; closing it marks nothing.
    EXPECT_FALSE(dlg->Ended());
    dlg->close();
    EXPECT_TRUE(dlg->Ended());
    EXPECT_TRUE(s.questions.empty());
    s.ExpectUntouched();
  }
}

TEST(UpdaterDialog, TheStopQuestionWhileAFileDownloads) {
  struct Case {
    const char* label;
    bool viaCloseBox;
    int answer;
  } cases[] = {{"button, No", false, IDNO}, {"button, Yes", false, IDYES}, {"close box, Yes", true, IDYES}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scenario s;
    TempDir gateDir;
    const std::string gate = gateDir / "open";
    s.Serve({false, {"--gate", "kest7z=" + gate}});
    auto dlg = s.Dialog();
    dlg->show();
    dlg->OnInitDialog();
    // kestrel is in, kest7z is half sent and held by the server.
    ASSERT_TRUE(WaitUntil([&] {
      auto r = s.Requests();
      return !r.empty() && r.back() == kData + "kest7z" && dlg->WorkerRunning();
    }));
    s.answers.push_back(c.answer);
    if (c.viaCloseBox)
      dlg->close();
    else
      QTest::mouseClick(dlg->StopButton(), Qt::LeftButton);
    ASSERT_EQ(s.questions.size(), 1u);
    EXPECT_EQ(s.questions[0].text, "Would do you stop update?");
    EXPECT_EQ(s.questions[0].caption, "Stop");
    EXPECT_EQ(s.questions[0].flags, unsigned(MB_YESNO | MB_ICONQUESTION));
    if (c.answer == IDYES) {
      EXPECT_TRUE(dlg->Ended());
      EXPECT_FALSE(dlg->WorkerRunning());
      EXPECT_EQ(dlg->GetOutcome(), Outcome::Stopped);
      s.ExpectUntouched();
      EXPECT_EQ(s.site.Installed("kest7z"), "old kest7z");
    } else {
      EXPECT_FALSE(dlg->Ended());
      WriteFile(gate, "");
      ASSERT_TRUE(WaitUntil([&] { return dlg->Ended(); }));
      EXPECT_EQ(dlg->GetOutcome(), Outcome::Updated);
      EXPECT_EQ(s.site.Installed("kest7z"), kSmall);
      EXPECT_EQ(s.site.Installed("current.dat"), kNewUpdateDat);
    }
    EXPECT_TRUE(s.messages.empty());
  }
}

// The list and the signed hash list come on the worker too: while a server holds one back the
// window handles its events, and Stop ends the fetch at once or lets it go on.
TEST(UpdaterDialog, TheListFilesArriveOffTheWindowsThread) {
  struct Case {
    const char* name;
    int answer;
  } cases[] = {{"update.lst", IDNO}, {"update.sha256", IDYES}, {"update.sha256.sig", IDYES}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    TempDir gateDir;
    const std::string gate = gateDir / "open";
    s.Serve({true, {"--gate", std::string(c.name) + "=" + gate}});
    auto dlg = s.Dialog();
    dlg->show();
    dlg->OnInitDialog();
    // Half of it is sent, the rest held: the window's own loop still runs meanwhile.
    ASSERT_TRUE(WaitUntil([&] {
      auto r = s.Requests();
      return !r.empty() && r.back() == kData + c.name && dlg->WorkerRunning();
    }, 20000));
    s.answers.push_back(c.answer);
    QTest::mouseClick(dlg->StopButton(), Qt::LeftButton);
    ASSERT_EQ(s.questions.size(), 1u);
    if (c.answer == IDYES) {
      EXPECT_TRUE(dlg->Ended());
      EXPECT_FALSE(dlg->WorkerRunning());
      EXPECT_EQ(dlg->GetOutcome(), Outcome::Stopped);
      s.ExpectUntouched();
    } else {
      WriteFile(gate, "");
      ASSERT_TRUE(WaitUntil([&] { return dlg->Ended(); }));
      EXPECT_EQ(dlg->GetOutcome(), Outcome::Updated) << (s.messages.empty() ? "" : s.messages[0]);
      EXPECT_EQ(s.site.Installed("kestrel"), kBig);
    }
    EXPECT_TRUE(s.messages.empty());
  }
}

TEST(UpdaterDialog, ADownloadThatEndsWhileTheQuestionIsOpenWaitsForTheAnswer) {
  for (int answer : {IDYES, IDNO}) {
    SCOPED_TRACE(answer == IDYES ? "Yes" : "No");
    Scenario s;
    TempDir gateDir;
    const std::string gate = gateDir / "open";
    s.Serve({false, {"--gate", "update.dat=" + gate}});
    auto dlg = s.Dialog();
    dlg->show();
    dlg->OnInitDialog();
    ASSERT_TRUE(WaitUntil([&] {
      auto r = s.Requests();
      return !r.empty() && r.back() == kData + "update.dat";
    }));
    // The last file arrives while nothing handles the window's events; its end waits in the queue.
    WriteFile(gate, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // A real message box runs the event loop while it is open.
    s.onQuestion = [] {
      QElapsedTimer t;
      t.start();
      while (t.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    s.answers.push_back(answer);
    dlg->OnStopUpdate();
    if (answer == IDYES) {
      EXPECT_EQ(dlg->GetOutcome(), Outcome::Stopped);
      s.ExpectUntouched();
      EXPECT_EQ(s.site.Installed("kest7z"), "old kest7z");
    } else {
      ASSERT_TRUE(WaitUntil([&] { return dlg->Ended(); }));
      EXPECT_EQ(dlg->GetOutcome(), Outcome::Updated);
      EXPECT_EQ(s.site.Installed("current.dat"), kNewUpdateDat);
    }
  }
}

TEST(UpdaterDialog, TheWin9xRefreshOnlyUnderAnOldVersionCode) {
  // Under an old version code and without a setup flag: the three files of the first run come
  // first, then the list's first block (the installed version is not read in that mode).
  {
    Scenario s;
    s.site.Install("update.dat", "2008-02-01\n");  // no update needed by the version files
    for (const char* n : {"Kestrel.exe", "kest7z.exe", "KestGz.dll"}) s.site.Publish(updater::kWin9xBlock, n, std::string("w9x ") + n);
    s.Serve();
    auto dlg = s.Dialog();
    dlg->m_osVersionCode = 2;
    RunUpdate(*dlg);
    ASSERT_EQ(dlg->GetOutcome(), Outcome::Updated) << (s.messages.empty() ? "" : s.messages[0]);
    EXPECT_TRUE(dlg->m_bWin9xMode);
    for (const char* n : {"Kestrel.exe", "kest7z.exe", "KestGz.dll"}) EXPECT_EQ(s.site.Installed(n), std::string("w9x ") + n);
    EXPECT_EQ(s.site.Installed("kestrel.dat"), "setup=on");
    EXPECT_EQ(s.site.Installed("old1"), "first block file");
    auto r = s.Requests();
    ASSERT_GE(r.size(), 5u);
    EXPECT_EQ(r[3], std::string(updater::kWin9xUpdateFolder) + "Kestrel.exe");  // after the list files
    EXPECT_EQ(std::count(s.sleeps.begin(), s.sleeps.end(), 1000), 1);

    // Once refreshed, the same machine takes the usual path.
    auto again = s.Dialog();
    again->m_osVersionCode = 2;
    EXPECT_EQ(again->DoModal(), IDOK);
    EXPECT_FALSE(again->m_bWin9xMode);
    EXPECT_EQ(again->GetOutcome(), Outcome::NotNeeded);
  }
  // A current version code never takes that branch, and leaves no setup flag behind.
  Scenario s;
  s.site.Install("update.dat", "2008-02-01\n");
  s.Serve();
  auto dlg = s.Dialog();
  EXPECT_EQ(dlg->DoModal(), IDOK);
  EXPECT_FALSE(dlg->m_bWin9xMode);
  EXPECT_FALSE(fs::Exists(s.site.ProgramFolder() + "kestrel.dat"));
  EXPECT_EQ(s.Requests(), std::vector<std::string>{});
}

TEST(UpdaterDialog, EnterAndEscapeDoNotCloseIt) {
  Scenario s;
  s.Serve();
  auto dlg = s.Dialog();
  dlg->show();
  QTest::keyClick(dlg.get(), Qt::Key_Escape);
  QTest::keyClick(dlg.get(), Qt::Key_Return);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(dlg->windowTitle().toStdString(), kUpdaterCaption);
  EXPECT_EQ(dlg->StopButton()->text().toStdString(), "취 소");
}

TEST(Updater, ListLineWithDashIsAFile) {
  Scenario s;
  s.site.Publish("2008-02-01", "kestrel-menu", "new menu");
  s.site.SetList("2008-01-01\nold1\n2008-02-01\nkestrel\nkestrel-menu\nkest7z\nupdate.dat\n2008-03-01\n");
  s.site.Install("kestrel-menu", "old menu", 0755);
  s.Serve();
  auto dlg = s.Dialog();
  RunUpdate(*dlg);
  ASSERT_EQ(dlg->GetOutcome(), Outcome::Updated) << (s.messages.empty() ? "" : s.messages[0]);
  EXPECT_EQ(s.site.Installed("kestrel-menu"), "new menu");
  EXPECT_EQ(s.site.Installed("kest7z"), kSmall);  // the names after it are still in the block
  EXPECT_EQ(s.site.Installed("current.dat"), kNewUpdateDat);
}

// What arrives as a program runs: a new one, and one that replaces a link, get 0755 less the
// umask; other new files 0666 less the umask; a replaced program keeps its mode.
TEST(Updater, DeliveredProgramsAreExecutable) {
  const std::string elf = std::string("\x7f" "ELF\x02\x01\x01", 7) + RandomBytes(2000, 9);
  const std::string script = "#!/bin/sh\necho menu started\n";
  Scenario s;
  s.site.ClearManifest();
  s.site.Publish("2008-02-01", "kestrel", elf);
  s.site.Publish("2008-02-01", "kestrel-menu", script);
  s.site.Publish("2008-02-01", "kest7z", elf);
  s.site.Publish("2008-02-01", "notes.txt", "#not a program\n");
  s.site.Publish("2008-02-01", "update.dat", kNewUpdateDat);
  s.site.SetList("2008-02-01\nkestrel\nkestrel-menu\nkest7z\nnotes.txt\nupdate.dat\n2008-03-01\n");
  // kestrel is a link to the program elsewhere; kest7z a program only its owner may run.
  TempDir elsewhere;
  WriteFile(elsewhere / "kestrel", "old kestrel");
  ::chmod((elsewhere / "kestrel").c_str(), 0755);
  ::unlink((s.site.ProgramFolder() + "kestrel").c_str());
  ASSERT_EQ(::symlink((elsewhere / "kestrel").c_str(), (s.site.ProgramFolder() + "kestrel").c_str()), 0);
  s.site.Install("kest7z", "old kest7z", 0700);
  s.Serve({true, {}});
  auto dlg = s.Dialog();
  RunUpdate(*dlg);
  ASSERT_EQ(dlg->GetOutcome(), Outcome::Updated) << (s.messages.empty() ? "" : s.messages[0]);
  const int umask = int(fs::ProcessUmask());
  struct Expect {
    const char* name;
    int mode;
  } expected[] = {{"kestrel", 0755 & ~umask}, {"kestrel-menu", 0755 & ~umask}, {"kest7z", 0700}, {"notes.txt", 0666 & ~umask}};
  for (const Expect& e : expected) {
    struct stat st;
    ASSERT_EQ(::lstat((s.site.ProgramFolder() + e.name).c_str(), &st), 0) << e.name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << e.name;
    EXPECT_EQ(int(st.st_mode & 07777), e.mode) << e.name;
  }
  EXPECT_EQ(s.site.Installed("kestrel"), elf);
  EXPECT_EQ(ReadFile(elsewhere / "kestrel"), "old kestrel");  // the link's program is left alone
  CommandResult r = test::Run(Quote(s.site.ProgramFolder() + "kestrel-menu"));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "menu started\n");
}

// A version is marked installed only by the files its block names; a block with none, or one cut
// short, installs nothing and marks nothing.
TEST(Updater, EmptyBlockIsNotInstalled) {
  struct Case {
    const char* label;
    std::function<void(Scenario&)> setup;
    const char* text;
    const char* detail;
  } cases[] = {
      {"an empty block, signed so",
       [](Scenario& s) {
         s.site.ClearManifest();
         s.site.Publish("2008-01-01", "old1", "first block file");
         s.site.Publish("2008-03-01", "kestrel", kBig);
         s.site.SetList("2008-01-01\nold1\n2008-02-01\n2008-03-01\nkestrel\n");
       },
       kListFailedText, "the block 2008-02-01 names no file"},
      {"a block ended by a one-character line",
       [](Scenario& s) { s.site.SetList("2008-01-01\nold1\n2008-02-01\nkestrel\nx\nkest7z\nupdate.dat\n2008-03-01\n"); },
       kSignatureFailedText, "update.lst lacks kest7z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scenario s;
    c.setup(s);
    s.Serve();
    auto dlg = s.Dialog();
    RunUpdate(*dlg);
    s.ExpectFailure(*dlg, c.text, c.detail);
    s.ExpectUntouched();
  }
}

// The hash list is what is signed: a list that leaves out files or a whole block is refused before
// anything of it is fetched.
TEST(Updater, ListSignedBeforeUse) {
  struct Case {
    const char* label;
    std::string list;
    const char* detail;
  } cases[] = {
      {"a file left out", "2008-01-01\nold1\n2008-02-01\nkestrel\nupdate.dat\n2008-03-01\n", "update.lst lacks kest7z"},
      {"the installed version's block left out", "2008-01-01\nold1\n2008-03-01\n", "update.lst lacks the block 2008-02-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scenario s;
    s.site.SetList(c.list);
    s.Serve();
    auto dlg = s.Dialog();
    RunUpdate(*dlg);
    s.ExpectFailure(*dlg, kSignatureFailedText, c.detail);
    EXPECT_EQ(s.Requests(), (std::vector<std::string>{kData + "update.lst", kData + "update.sha256",
                                                       kData + "update.sha256.sig"}));
    s.ExpectUntouched();
    EXPECT_FALSE(fs::Exists(s.site.ProgramFolder() + "old1"));
  }
}

// A server can replay any list it once had signed. None of them takes the install back: the list
// must know the version update.dat announces, a block dated before the installed version is never
// taken, and the list's order and headers are signed with the hash list.
TEST(Updater, AReplayedOlderListIsRefused) {
  const std::string kOldList = "2008-01-01\nold1\n2008-02-01\nkestrel\nkest7z\nupdate.dat\n";
  struct Case {
    const char* label;
    std::string installed, announced, list;
    std::function<void(Scenario&)> afterSigning;
    const char* text;
    const char* detail;
  } cases[] = {
      {"a list from before the installed version", "2008-03-01", "2008-04-01", kOldList, {}, kOldListText,
       "no block for 2008-04-01"},
      {"the installed version's block, but not the announced one", "2008-02-01", "2008-04-01",
       kOldList + "2008-03-01\n", {}, kOldListText, "no block for 2008-04-01"},
      {"a first block dated before the installed version", "2008-03-15", "2008-04-01",
       "2008-01-01\nold1\n2008-04-01\n", {}, kOldListText, "older than the installed 2008-03-15"},
      {"blocks reordered after signing", "1999-01-01", "2008-03-01", kOldList + "2008-03-01\n",
       [](Scenario& s) { s.site.SetList("2008-02-01\nkestrel\nkest7z\nupdate.dat\n2008-01-01\nold1\n2008-03-01\n"); },
       kSignatureFailedText, "update.lst does not match update.sha256"},
      {"a hash list that does not sign the list", "2008-02-01", "2008-03-01", kOldList + "2008-03-01\n",
       [](Scenario& s) {
         ::unlink((s.site.DataFolder() + updater::kListName).c_str());
         s.site.SignManifest();
         s.site.SetList("2008-01-01\nold1\n2008-02-01\nkestrel\nkest7z\nupdate.dat\n2008-03-01\n");
       },
       kSignatureFailedText, "update.sha256 does not name update.lst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scenario s;
    s.site.Install("current.dat", c.installed + "\n");
    s.site.Install("update.dat", c.announced + "\n");
    s.site.SetList(c.list);
    s.site.SignManifest();
    if (c.afterSigning) c.afterSigning(s);
    s.server = std::make_unique<LoopbackServer>(s.site.Root(), LoopbackServer::Options{true, {}});
    UpdateSite::UseServer(*s.server, true);
    auto dlg = s.Dialog();
    RunUpdate(*dlg);
    s.ExpectFailure(*dlg, c.text, c.detail);
    EXPECT_EQ(s.Requests(), (std::vector<std::string>{kData + "update.lst", kData + "update.sha256",
                                                       kData + "update.sha256.sig"}));
    EXPECT_EQ(s.site.Installed("kestrel"), "old kestrel");
    EXPECT_FALSE(fs::Exists(s.site.ProgramFolder() + "old1"));
    EXPECT_EQ(s.site.Installed("current.dat"), c.installed + "\n");
    EXPECT_EQ(s.site.Installed("update.dat"), c.announced + "\n");
    EXPECT_FALSE(fs::Exists(s.site.ProgramFolder() + "update.lst"));
    EXPECT_EQ(s.site.Leftovers(), std::vector<std::string>{});
  }
}

// The size a server announces only shows on the bar: a failed download is not paced, the pacing of
// a complete one runs on the worker, and no file passes the limit, announced or not.
TEST(Updater, AnnouncedSizeNeitherFreezesNorFills) {
  const std::string kLarge = RandomBytes(3000000, 5);
  struct Case {
    const char* label;
    std::vector<std::string> serverArgs;
    uint32_t maxFileBytes;  // 0: the default
    const char* detail;
  } cases[] = {
      {"20 MB announced, less sent", {"--announce", "kest7z=20000000"}, 0, ""},
      {"2 GiB announced", {"--announce", "kest7z=2147483648"}, 0, "larger than 268435456 bytes"},
      {"over the set limit, announced", {}, 1000000, "larger than 1000000 bytes"},
      {"over the set limit, unannounced", {"--no-length", "kest7z"}, 1000000, "larger than 1000000 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scenario s;
    s.site.ClearManifest();
    s.site.Publish("2008-02-01", "kestrel", kBig);
    s.site.Publish("2008-02-01", "kest7z", kLarge);
    s.site.Publish("2008-02-01", "update.dat", kNewUpdateDat);
    s.Serve({false, c.serverArgs});
    struct Limit {
      explicit Limit(uint32_t bytes) {
        if (bytes) reg::SetDword(reg::Root::LocalMachine, updater::kUpdateKey, "MaxFileBytes", bytes);
      }
      ~Limit() { reg::DeleteValue(reg::Root::LocalMachine, updater::kUpdateKey, "MaxFileBytes"); }
    } limit(c.maxFileBytes);
    auto dlg = s.Dialog();
    const std::thread::id window = std::this_thread::get_id();
    std::vector<std::thread::id> pacedOn;
    dlg->m_sleep = [&](int ms) {
      s.sleeps.push_back(ms);
      if (ms == 20) pacedOn.push_back(std::this_thread::get_id());
    };
    RunUpdate(*dlg);
    s.ExpectFailure(*dlg, kDownloadFailedText, c.detail);
    // kestrel's 55 steps, on the worker; nothing for kest7z.
    EXPECT_EQ(pacedOn.size(), 55u);
    EXPECT_EQ(std::count(pacedOn.begin(), pacedOn.end(), window), 0);
    s.ExpectUntouched();
    EXPECT_EQ(s.site.Installed("kest7z"), "old kest7z");
  }
}

TEST(Updater, ListKeptOutOfTheFolderUntilVerified) {
  struct Case {
    const char* label;
    bool sign;
    LoopbackServer::Options server;
  } cases[] = {
      {"unsigned hash list", false, {}},
      {"a file that fails", true, {false, {"--status", "update.dat=500"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scenario s;
    s.site.Install("update.lst", "2008-02-01\nkestrel\n");  // from the last update
    s.Serve(c.server, c.sign);
    auto dlg = s.Dialog();
    RunUpdate(*dlg);
    EXPECT_EQ(dlg->GetOutcome(), Outcome::Failed);
    EXPECT_EQ(s.site.Installed("update.lst"), "2008-02-01\nkestrel\n");
    s.ExpectUntouched();
  }
}

TEST(Updater, LeftoversOfAKilledRunAreCleared) {
  Scenario s;
  s.site.Install("update.dat", "2008-02-01\n");  // nothing to update
  const std::string prog = s.site.ProgramFolder();
  // A killed run's folder, with a half-written file and the old files it kept.
  fs::CreateFolders(prog + ".kestupd-Ab12Cd/.old");
  WriteFile(prog + ".kestupd-Ab12Cd/kestrel", "half");
  WriteFile(prog + ".kestupd-Ab12Cd/.old/0", "old");
  // A link with that name leads elsewhere: neither it nor what it points at is touched.
  TempDir outside;
  WriteFile(outside / "keep", "keep");
  ASSERT_EQ(::symlink(outside.path().c_str(), (prog + ".kestupd-link").c_str()), 0);
  // A run still going in the same folder keeps its folder.
  updater::StagingFolder live(prog);
  ASSERT_TRUE(live.ok());
  WriteFile(live.path() + "/kest7z", "in progress");
  s.Serve();
  auto dlg = s.Dialog();
  EXPECT_EQ(dlg->DoModal(), IDOK);
  EXPECT_FALSE(fs::Exists(prog + ".kestupd-Ab12Cd"));
  EXPECT_EQ(ReadFile(live.path() + "/kest7z"), "in progress");
  EXPECT_EQ(ReadFile(outside / "keep"), "keep");
  auto left = s.site.Leftovers();
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = {".kestupd-link", fs::FileName(live.path())};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

TEST(Updater, AVersionThatCannotBeMarkedReplacesNothing) {
  // Neither the program folder nor the block has an update.dat for current.dat to copy.
  Scenario s;
  s.site.ClearManifest();
  s.site.Publish("2008-02-01", "kestrel", kBig);
  s.site.Publish("2008-02-01", "kest7z", kSmall);
  s.site.SetList("2008-02-01\nkestrel\nkest7z\n");
  ::unlink((s.site.ProgramFolder() + "update.dat").c_str());
  s.Serve();
  auto dlg = s.Dialog();
  RunUpdate(*dlg);
  s.ExpectFailure(*dlg, kApplyFailedText, "current.dat");
  EXPECT_EQ(s.site.Installed("kestrel"), "old kestrel");
  EXPECT_EQ(s.site.Installed("kest7z"), "old kest7z");
  EXPECT_EQ(s.site.Installed("current.dat"), "2008-02-01\n");
  EXPECT_FALSE(fs::Exists(s.site.ProgramFolder() + "update.lst"));
}
