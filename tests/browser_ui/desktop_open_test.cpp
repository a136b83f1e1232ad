// What the window hands to the desktop: the help page, the double-clicked entry and the folder
// shown after an extraction; each failure is told, and the scratch folders of killed runs go.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QPushButton>

#include "browser/extract_options_dialog.h"
#include "browser/open_scratch.h"
#include "common/folders.h"
#include "formats/format_table.h"
#include "platform/registry.h"
#include "tests/browser_ui/main_window_fixture.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Runs the extract command on the whole archive, pressing "압축 풀기" in the options dialog.
void ExtractAll(Frame& f) {
  f.frame.ListView()->clearSelection();
  // Set up before the command is triggered, because the dialog it has to press appears as a result
  // of trigger(). Returning false means not yet found; true ends the wait.
  auto press = Poll([] {
    auto* dlg = FindVisible<CExtractOptionsDialog>();
    if (!dlg) return false;
    dlg->ExtractButton()->click();
    return true;
  });
  f.frame.Action(ID_EXTRACT)->trigger();
  QTest::qWait(100);
}

}  // namespace

TEST(DesktopOpen, HelpPageShipsBesideTheProgramsAndOpens) {
  std::string help = CMainFrame::HelpPath();
  EXPECT_EQ(help, BuildDir() + "/Kestrel/kestrel.html");
  std::string page = ReadFile(help);
  // It names every format the program reads and where the settings live.
  size_t rows = 0;
  // The names come from the program's own format table, so a format added there without a line on
  // the help page fails this test.
  const formats::FormatRow* row = formats::FormatRows(&rows);
  for (size_t i = 0; i < rows; ++i)
    EXPECT_NE(page.find(std::string("<td>") + row[i].label + "</td>"), std::string::npos) << row[i].label;
  for (const char* where : {"kestrel/registry", "LastState\\Extract", "kestrel/tmp", "압축 푼후 보여주기", "xdg-open"})
    EXPECT_NE(page.find(where), std::string::npos) << where;
  CommandResult parsed = test::Run(SystemPython() + " -c " +
                             Quote("import html.parser,sys; p=html.parser.HTMLParser(); p.feed(open(sys.argv[1]).read()); p.close()") +
                             " " + Quote(help));
  EXPECT_EQ(parsed.exitCode, 0) << parsed.out;

  RecordedMessages messages;
  Frame f({"kestrel"});
  f.frame.Action(ID_HELP_CONTENTS)->trigger();
  EXPECT_EQ(f.opened, std::vector<std::string>{help});
  EXPECT_TRUE(messages.texts.empty());
}

TEST(DesktopOpen, HelpWithoutItsPageSaysSo) {
  TempDir install;  // an install folder that lacks the page
  // The help path follows the registered install folder, so this points it at a place without the
  // page; the value is deleted at the end so that later tests find the built programs again.
  reg::SetString(reg::Root::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrel",
                 "InstallLocation", install.path());
  RecordedMessages messages;
  Frame f({"kestrel"});
  f.frame.Action(ID_HELP_CONTENTS)->trigger();
  EXPECT_TRUE(f.opened.empty());
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], "도움말 파일이 없습니다.\n" + install.path() + "/Kestrel/kestrel.html");
  reg::DeleteValue(reg::Root::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrel",
                   "InstallLocation");
}

TEST(DesktopOpen, WithoutAnOpenerEveryRequestSaysSoOnce) {
  TempDir dir;
  Frame f({"kestrel", QString::fromStdString(MakeToolZip(dir))});
  // The fixture's opener now reports this result but still records each request in f.opened, so
  // both the request and the message can be checked.
  f.desktop.result = desktop::OpenResult::NoOpener;
  ASSERT_TRUE(f.WaitListed());
  RecordedMessages messages;
  auto expectOneMessageAbout = [&](const std::string& target) {
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], desktop::FailureText(desktop::OpenResult::NoOpener, target));
    messages.texts.clear();
  };

  f.frame.Action(ID_HELP_CONTENTS)->trigger();
  {
    SCOPED_TRACE("help");
    EXPECT_EQ(f.opened, std::vector<std::string>{CMainFrame::HelpPath()});
    expectOneMessageAbout(CMainFrame::HelpPath());
  }
  f.opened.clear();

  f.DoubleClickRow("a.txt");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.texts.empty(); }, 10000));
  // A second message for the same request might arrive late; this pause lets it show up before the
  // count is checked.
  QTest::qWait(100);
  {
    SCOPED_TRACE("double-click open");
    ASSERT_EQ(f.opened.size(), 1u);
    expectOneMessageAbout(f.opened[0]);
  }

  // The folder is shown after each run unless switched off: told once, not after every run.
  ExtractOptions options;
  options.overWrite = true;  // the second run asks nothing
  // ExtractAll presses the button without touching the options, so the dialog's choices come from
  // this saved state.
  SaveLastState(options);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("show after extracting, run " + std::to_string(run));
    ExtractAll(f);
    // The double-click's entry is still in the list, so the first run brings it to 2 and the
    // second to 3: the folder is requested both times, although the message appears once.
    ASSERT_EQ(f.opened.size(), 2u + run);
    EXPECT_EQ(f.opened.back(), dir / "t");
    if (run == 0)
      expectOneMessageAbout(dir / "t");
    else
      EXPECT_TRUE(messages.texts.empty());
  }
}

TEST(DesktopOpen, TheDesktopsOpenerIsXdgOpenFromThePath) {
  TempDir dir;
  fs::CreateFolders(dir / "bin");
  WriteFile(dir / "there.txt", "x");
  // Without the test opener, Open looks for the real program; the previous one is put back at the
  // end for later tests.
  desktop::Opener previous = desktop::SetOpener(nullptr);
  {
    ScopedEnv path("PATH", dir / "bin");
    EXPECT_EQ(desktop::OpenerProgram(), "");
    EXPECT_EQ(desktop::Open(dir / "there.txt"), desktop::OpenResult::NoOpener);
    // A missing file is reported as such even with no opener, so its check wins over the search
    // for a program.
    EXPECT_EQ(desktop::Open(dir / "missing.txt"), desktop::OpenResult::NotFound);

    WriteFile(dir / "bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > " + Quote(dir / "asked") + "\n");
    ::chmod((dir / "bin/xdg-open").c_str(), 0755);
    EXPECT_EQ(desktop::OpenerProgram(), dir / "bin/xdg-open");
    EXPECT_EQ(desktop::Open(dir / "there.txt"), desktop::OpenResult::Started);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::Exists(dir / "asked"); }, 5000));
    // The shell creates the file before printf writes to it, so its existence alone does not mean
    // the path is there yet.
    QTest::qWait(50);
    EXPECT_EQ(ReadFile(dir / "asked"), dir / "there.txt");
    EXPECT_EQ(desktop::Open("https://example.invalid/a b"), desktop::OpenResult::Started);  // web addresses need no file

    // A relative name that xdg-open would take for an option reaches it absolute.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadFile(dir / "asked") == "https://example.invalid/a b"; }, 5000));
    ::unlink((dir / "asked").c_str());
    WriteFile(dir / "-reverse", "x");
    // The working folder belongs to the whole process, so it is saved and restored right after the
    // call. getcwd allocates the buffer here, hence the free.
    char* cwd = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    EXPECT_EQ(desktop::Open("-reverse"), desktop::OpenResult::Started);
    ASSERT_EQ(::chdir(cwd), 0);
    std::free(cwd);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::Exists(dir / "asked"); }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(ReadFile(dir / "asked"), dir / "-reverse");
  }
  desktop::SetOpener(previous);
}

TEST(DesktopOpen, ScratchFoldersOfKilledRunsGoAtTheNextStart) {
  // A run killed while its double-click scratch folder held an opened file.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // SIGKILL runs no destructors, so the scratch folder and its file stay on disk.
    COpenScratchFolder scratch;
    if (scratch.ok()) WriteFile(scratch.path() + "/opened.txt", "left behind");
    ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  auto openFolders = [] {
    std::vector<std::string> names;
    CommandResult r = test::Run("ls " + Quote(ProfileTempFolder()));
    std::string line;
    // The extra newline ends a last line that has none; an empty line lacks the prefix and is
    // dropped.
    for (char c : r.out + "\n") {
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line.rfind("open-", 0) == 0) names.push_back(line);
      line.clear();
    }
    return names;
  };
  ASSERT_EQ(openFolders().size(), 1u);
  // Lacks the open- prefix, so the cleanup must leave it alone.
  fs::CreateFolders(ProfileTempFolder() + "/other-keep");

  COpenScratchFolder live;  // a window still running
  ASSERT_TRUE(live.ok());
  Frame f({"kestrel"});
  // Two open- folders existed before the window started; the dead child's must be gone, and the
  // one held by this live process must stay.
  EXPECT_EQ(openFolders(), std::vector<std::string>{fs::FileName(live.path())});
  EXPECT_TRUE(fs::IsFolder(ProfileTempFolder() + "/other-keep"));
}
