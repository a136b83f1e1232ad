// The updater's window driven end to end against loopback servers: what is downloaded, in which
// order, what replaces what, the stop question, and every failure leaving the install untouched.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <deque>
#include <thread>

#include "platform/message.h"
#include "tests/updater/updater_test_util.h"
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
    site.SetList("2008-01-01\nold1\n2008-02-01\nkestrel\nkest7z\nupdate.dat");  // no line end at the end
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
  {
    ScopedEnv env("KESTREL_UPDATER_UID", "0");
    EXPECT_EQ(updater::EffectiveUserId(), 0u);
    EXPECT_EQ(CUpdaterDialog("/nowhere/").m_uid, 0u);
  }
  ScopedEnv env("KESTREL_UPDATER_UID", "1000");
  EXPECT_EQ(updater::EffectiveUserId(), 1000u);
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
    EXPECT_EQ(s.site.Installed("update.lst"), "2008-01-01\nold1\n2008-02-01\nkestrel\nkest7z\nupdate.dat");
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
         s.site.SetList("2008-02-01\nkestrel\nextra\n");
       },
       {}, kFileCorruptText, "not in update.sha256"},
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
         s.site.SetList("2008-02-01\nkestrel\n../evil\n");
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
    EXPECT_EQ(dlg->GetOutcome(), Outcome::Failed);
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_EQ(s.messages[0].rfind(c.text, 0), 0u) << s.messages[0];
    EXPECT_NE(s.messages[0].find(c.detail), std::string::npos) << s.messages[0];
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
    ScopedEnv os("KESTREL_OS_VERSION_CODE", "2");
    Scenario s;
    s.site.Install("update.dat", "2008-02-01\n");  // no update needed by the version files
    for (const char* n : {"Kestrel.exe", "kest7z.exe", "KestGz.dll"}) s.site.Publish(updater::kWin9xBlock, n, std::string("w9x ") + n);
    s.Serve();
    auto dlg = s.Dialog();
    EXPECT_EQ(dlg->m_osVersionCode, 2);
    RunUpdate(*dlg);
    ASSERT_EQ(dlg->GetOutcome(), Outcome::Updated) << (s.messages.empty() ? "" : s.messages[0]);
    EXPECT_TRUE(dlg->m_bWin9xMode);
    for (const char* n : {"Kestrel.exe", "kest7z.exe", "KestGz.dll"}) EXPECT_EQ(s.site.Installed(n), std::string("w9x ") + n);
    EXPECT_EQ(s.site.Installed("kestrel.dat"), "setup=on");
    EXPECT_EQ(s.site.Installed("old1"), "first block file");
    auto r = s.Requests();
    ASSERT_GE(r.size(), 4u);
    EXPECT_EQ(r[2], std::string(updater::kWin9xUpdateFolder) + "Kestrel.exe");
    EXPECT_EQ(std::count(s.sleeps.begin(), s.sleeps.end(), 1000), 1);

    // Once refreshed, the same machine takes the usual path.
    auto again = s.Dialog();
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
