/*
 * Runs the extraction window with its worker against a scripted reader, and checks pausing,
 * stopping, questions to the user and what is opened at the end. SlowDriver supplies the reader
 * and RunFixture wires it to the window. A test sets the driver's fields, starts a Poll and calls
 * DoModal, which blocks until the run is over. Meanwhile the Poll callback acts on the GUI thread,
 * often waiting for the driver's `written` count to show that the worker is under way. Checks
 * after DoModal rely on the worker having ended.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "formats/format_table.h"
#include "tests/support/listed_reader.h"
#include "tests/widgets/widget_test_util.h"
#include "widgets/extract_progress_window.h"
#include "widgets/overwrite_dialog.h"
#include "widgets/password_dialog.h"
#include "widgets/text_progress.h"

using namespace kestrel::test;
using namespace std::chrono_literals;

namespace {

// A zip-looking archive: the engine types it by name and first bytes, the test reader does the rest.
std::string MakeArchive(const TempDir& dir, const std::string& name = "a.zip") {
  std::string path = dir / name;
  // The four signature bytes are enough for the type check. The 40 zero bytes are not a real
  // archive body, so a run needs the reader source replaced.
  WriteFile(path, std::string("PK\x03\x04", 4) + std::string(40, '\0'));
  return path;
}

// A reader of `count` entries of 100 bytes, each written `pause` apart, in place of the archive's.
struct SlowDriver {
  // Read when the run creates its reader, so a test may still change it after Install but not
  // usefully after the run has begun.
  int count = 5;
  std::chrono::milliseconds pause = 5ms;
  // These three are set from the reader's callbacks and read by the GUI thread during the run,
  // hence atomics.
  std::atomic<bool> exited{false};
  std::atomic<int> written{0};
  std::atomic<bool> sawStop{false};

  void Install(CExtractProgressDialog& engine) {
    // Starts from the real format table and replaces just `make`, so the archive type is still
    // detected the normal way.
    ExtractReaderSource source = ExtractReaderSource::FormatTable();
    // The callbacks keep `this` and a reference to the engine, so both must stay in place until
    // the run has ended.
    source.make = [this, &engine](int) {
      std::vector<ListedReader::Entry> entries;
      for (int i = 0; i < count; ++i) entries.push_back({"f" + std::to_string(i) + ".txt", std::string(100, 'n')});
      auto reader = std::make_unique<ListedReader>(std::move(entries));
      reader->onWritten = [this](size_t) {
        ++written;
        std::this_thread::sleep_for(pause);
      };
      reader->onEnd = [this, &engine] {
        // m_bRunning already false at the reader's end is taken as a stop request.
        if (!engine.m_bRunning) {
          sawStop = true;
          // A run needs a moment to wind down: the window must wait for it.
          std::this_thread::sleep_for(150ms);
        }
        // Set last, after the 150 ms delay, so a test has time to see the window still open with
        // `exited` false.
        exited = true;
      };
      return std::unique_ptr<kestrel::formats::ArchiveReader>(std::move(reader));
    };
    engine.SetReaderSource(std::move(source));
  }
};

struct RunFixture {
  // Must stay ahead of `target`, whose initialiser uses it; members are initialised in declaration
  // order.
  TempDir dir;
  std::string target = dir / "out";
  CExtractProgressWindow window;
  SlowDriver driver;
  std::vector<std::string> opened;

  explicit RunFixture(const std::string& name = "a.zip") {
    std::string archive = MakeArchive(dir, name);
    auto& e = window.Engine();
    // The three arrays run in parallel: entry 0 of each describes the one archive.
    e.m_arrArchiveNames = {name};
    e.m_arrArchivePaths = {archive};
    e.m_arrTargetFolders = {target};
    // Records what would be opened at the end of the run instead of opening it.
    window.m_openPath = [this](const std::string& p) { opened.push_back(p); };
    driver.Install(e);
  }
};

QString LabelTexts(QWidget* w) {
  QString all;
  // The "|" keeps a search from matching across the texts of two neighbouring labels.
  for (QLabel* l : w->findChildren<QLabel*>()) all += l->text() + "|";
  return all;
}

}  // namespace

TEST(ExtractProgressWindow, ShowsKoreanTextsPausesAndHoldsTheClock) {
  RunFixture f;
  // 100000 entries 2 ms apart take at least 200 seconds, so the run cannot finish by itself before
  // the callback acts.
  f.driver.count = 100000;
  f.driver.pause = 2ms;
  CExtractProgressWindow& w = f.window;
  QString elapsedBefore, elapsedPaused;
  bool checked = false;
  auto poll = Poll([&] {
    if (!w.isVisible() || f.driver.written < 3) return false;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("압축풀기 - a.zip"));
    QString labels = LabelTexts(&w);
    EXPECT_TRUE(labels.contains(QStringLiteral("경과 시간 :")));
    EXPECT_TRUE(labels.contains(QStringLiteral("예상 시간 :")));
    EXPECT_EQ(w.StopButton()->text(), QStringLiteral("취 소"));
    EXPECT_EQ(w.PauseButton()->text(), QStringLiteral("중 지"));
    // The status arrives as a queued signal: it may trail the worker a little.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.StatusText().isEmpty(); }, 3000));
    // Running: the clock moves.
    elapsedBefore = w.ElapsedText();
    // The tick is called by hand, so the test need not wait for the window's own timer.
    w.OnClockTimer();
    EXPECT_NE(w.ElapsedText(), elapsedBefore);
    // Paused: caption "시 작", the clock stands and the worker holds.
    QTest::mouseClick(w.PauseButton(), Qt::LeftButton);
    EXPECT_EQ(w.PauseButton()->text(), QStringLiteral("시 작"));
    elapsedPaused = w.ElapsedText();
    w.OnClockTimer();
    w.OnClockTimer();
    EXPECT_EQ(w.ElapsedText(), elapsedPaused);
    int heldAt = f.driver.written;
    QTest::qWait(150);
    // One more entry is allowed, as the worker may have been in the middle of it when Pause was
    // clicked. Unpaused, 150 ms at 2 ms each would leave room for dozens.
    EXPECT_LE(f.driver.written - heldAt, 1);
    QTest::mouseClick(w.PauseButton(), Qt::LeftButton);
    EXPECT_EQ(w.PauseButton()->text(), QStringLiteral("중 지"));
    w.OnClockTimer();
    EXPECT_NE(w.ElapsedText(), elapsedPaused);
    // Reached at the end of the checks; if the window closed before the callback ran, the test
    // would otherwise pass without checking anything.
    checked = true;
    w.OnStopButton();
    return true;
  });
  w.DoModal();
  EXPECT_TRUE(checked);
  EXPECT_FALSE(w.isVisible());
}

TEST(ExtractProgressWindow, StopAndCloseBoxEndTheRunOnlyAfterTheWorker) {
  struct Case { const char* what; std::function<void(CExtractProgressWindow&)> ask; };
  std::vector<Case> cases = {
      {"stop button", [](CExtractProgressWindow& w) { QTest::mouseClick(w.StopButton(), Qt::LeftButton); }},
      {"close box", [](CExtractProgressWindow& w) { w.close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunFixture f;
    f.driver.count = 100000;
    CExtractProgressWindow& w = f.window;
    bool visibleAfterAsk = false;
    auto poll = Poll([&] {
      if (!w.isVisible() || f.driver.written < 2) return false;
      c.ask(w);
      // The request is only a request: the worker is still winding down.
      visibleAfterAsk = w.isVisible() && !f.driver.exited;
      return true;
    });
    w.DoModal();
    EXPECT_TRUE(visibleAfterAsk);
    EXPECT_TRUE(f.driver.sawStop);
    EXPECT_TRUE(f.driver.exited);
    // DoModal may not return earlier: the fixture, with the driver the worker's callbacks use, is
    // destroyed at the end of this pass.
    EXPECT_TRUE(w.Engine().IsWorkerDone());
    EXPECT_FALSE(w.isVisible());
    // A stopped run opens no folder.
    EXPECT_TRUE(f.opened.empty());
  }
}

TEST(ExtractProgressWindow, EnterAndEscapeDoNothing) {
  RunFixture f;
  f.driver.count = 100000;
  CExtractProgressWindow& w = f.window;
  bool stillRunning = false;
  auto poll = Poll([&] {
    if (!w.isVisible() || f.driver.written < 2) return false;
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) QTest::keyClick(&w, Qt::Key(key));
    // Gives a close or stop that a key might have queued time to take effect before the state is
    // read.
    QTest::qWait(30);
    stillRunning = w.isVisible() && w.Engine().m_bRunning && !f.driver.exited;
    w.OnStopButton();
    return true;
  });
  w.DoModal();
  EXPECT_TRUE(stillRunning);
}

TEST(ExtractProgressWindow, FinishedRunClosesItselfAndOpensTheFolder) {
  RunFixture f;
  f.driver.count = 4;
  // No Poll here: an undisturbed run has to end DoModal without any input.
  f.window.DoModal();
  EXPECT_EQ(f.driver.written, 4);
  EXPECT_EQ(f.window.BarValue(), 100);
  ASSERT_EQ(f.opened.size(), 1u);
  // A normal run opens the target folder, once for the whole run and not once per file.
  EXPECT_EQ(f.opened[0], f.target);
  EXPECT_FALSE(f.window.isVisible());
}

TEST(ExtractProgressWindow, SilentRunNeverShowsAWindowAndOpensTheLastFile) {
  RunFixture f;
  f.driver.count = 20;
  f.window.Engine().m_bSilent = true;
  bool everVisible = false;
  bool done = false;
  auto poll = Poll([&] {
    everVisible |= f.window.isVisible();
    // Looks at all top-level widgets, so a helper window or dialog popping up would count as well.
    for (QWidget* top : QApplication::topLevelWidgets()) everVisible |= top->isVisible();
    return done;
  });
  f.window.DoModal();
  done = true;
  EXPECT_FALSE(everVisible);
  EXPECT_EQ(f.driver.written, 20);
  ASSERT_EQ(f.opened.size(), 1u);
  // Entries are numbered from 0, so the last of 20 is f19.txt.
  EXPECT_EQ(f.opened[0], f.target + "/f19.txt");
}

TEST(ExtractProgressWindow, OverwriteQuestionsFromTheWorkerAreAnsweredByClicks) {
  // Yes with the box ticked holds for the rest of the run; No with the box ticked does not.
  struct Case { const char* button; bool tick; int questions; int written; };
  // Yes with the tick: one question covers all 4 files. No with the tick: the box is not read, so
  // 4 questions and nothing written. Yes without it: 4 questions, 4 files written.
  for (const Case& c : {Case{"yes", true, 1, 4}, Case{"no", true, 4, 0}, Case{"yes", false, 4, 4}}) {
    SCOPED_TRACE(std::string(c.button) + (c.tick ? " +all" : ""));
    RunFixture f;
    f.driver.count = 4;
    kestrel::fs::CreateFolders(f.target);
    // Each of the 4 entries finds a 3 byte file in its way, so each one can raise a question.
    for (int i = 0; i < 4; ++i) WriteFile(f.target + "/f" + std::to_string(i) + ".txt", "old");
    int questions = 0;
    bool clockHeld = true;
    bool finished = false;
    auto poll = Poll([&] {
      if (finished) return true;
      COverwriteConfirmDialog* dlg = FindVisible<COverwriteConfirmDialog>();
      if (!dlg) return false;
      ++questions;
      EXPECT_TRUE(dlg->PathText().endsWith(".txt"));
      EXPECT_TRUE(dlg->OldText().startsWith("3 Bytes\n"));
      EXPECT_TRUE(dlg->NewText().startsWith("100 Bytes\n"));
      // While the question is open the clock stands still.
      QString before = f.window.ElapsedText();
      f.window.OnClockTimer();
      // &= keeps a failure at one question from being hidden by a later question that passes.
      clockHeld &= f.window.ElapsedText() == before;
      dlg->ApplyToAllBox()->setChecked(c.tick);
      QTest::mouseClick(std::string(c.button) == "yes" ? dlg->YesButton() : dlg->NoButton(), Qt::LeftButton);
      // Polling goes on after an answer, since the next question opens a new dialog that this same
      // callback must click.
      return false;
    });
    f.window.DoModal();
    finished = true;
    EXPECT_EQ(questions, c.questions);
    EXPECT_EQ(f.driver.written, c.written);
    EXPECT_TRUE(clockHeld);
    std::string expect = c.written ? std::string(100, 'n') : "old";
    // f3.txt is the last entry: 100 new bytes show that a Yes reached the end of the run, "old"
    // that a No left the file alone.
    EXPECT_EQ(ReadFile(f.target + "/f3.txt"), expect);
  }
}

TEST(ExtractProgressWindow, CancelAtTheQuestionStopsTheRun) {
  RunFixture f;
  f.driver.count = 4;
  kestrel::fs::CreateFolders(f.target);
  // Just f1.txt exists, so f0.txt is written without a question, Cancel falls on the second entry,
  // and f2.txt must not appear. That is why `written` is 1 below.
  WriteFile(f.target + "/f1.txt", "old");
  auto poll = Poll([&] {
    COverwriteConfirmDialog* dlg = FindVisible<COverwriteConfirmDialog>();
    if (!dlg) return false;
    QTest::mouseClick(dlg->CancelButton(), Qt::LeftButton);
    return true;
  });
  f.window.DoModal();
  EXPECT_TRUE(f.driver.sawStop);
  EXPECT_EQ(f.driver.written, 1);
  EXPECT_EQ(ReadFile(f.target + "/f1.txt"), "old");
  EXPECT_FALSE(kestrel::fs::Exists(f.target + "/f2.txt"));
}

TEST(ExtractProgressWindow, MinimisedShowsPercentInTheTitle) {
  struct Case { const char* name; bool mini; };
  for (const Case& c : {Case{"a.zip", true}, Case{"a.gz", false}}) {
    SCOPED_TRACE(c.name);
    RunFixture f(c.name);
    // MakeArchive wrote zip bytes whatever the name, so they are replaced to agree with ".gz". The
    // length of 4 is needed: the last signature byte is zero and would be lost from a plain C
    // string.
    if (std::string(c.name) == "a.gz") WriteFile(f.window.Engine().m_arrArchivePaths[0], std::string("\x1f\x8b\x08\x00", 4) + std::string(30, '\0'));
    f.driver.count = 100000;
    CExtractProgressWindow& w = f.window;
    QString minimisedTitle, restoredTitle;
    auto poll = Poll([&] {
      if (!w.isVisible() || f.driver.written < 3) return false;
      w.setWindowState(Qt::WindowMinimized);
      // Lets the window state change be delivered and the title follow before it is read.
      QTest::qWait(50);
      minimisedTitle = w.windowTitle();
      w.setWindowState(Qt::WindowNoState);
      QTest::qWait(20);
      restoredTitle = w.windowTitle();
      w.OnStopButton();
      return true;
    });
    w.DoModal();
    EXPECT_EQ(restoredTitle, QStringLiteral("압축풀기 - %1").arg(c.name));
    // For the zip the minimised title carries the percent. The gz run has no mini progress, so its
    // title stays the same in both states.
    if (c.mini) {
      EXPECT_TRUE(minimisedTitle.contains(QStringLiteral("% 압축 푸는..."))) << minimisedTitle.toStdString();
      ASSERT_NE(w.MiniProgress(), nullptr);
    } else {
      EXPECT_EQ(minimisedTitle, restoredTitle);
      EXPECT_EQ(w.MiniProgress(), nullptr);
    }
  }
}

TEST(ExtractProgressWindow, ScreenshotsOfProgressAndOverwriteDialogs) {
  RunFixture f;
  f.driver.count = 400;
  f.driver.pause = 1ms;
  std::string progressShot;
  auto poll = Poll([&] {
    // At least 150 of 400 equal entries, about 37%, so the picture shows a partly filled bar.
    if (!f.window.isVisible() || f.driver.written < 150) return false;
    f.window.OnClockTimer();
    // Pauses the run so the window holds still for the picture.
    f.window.OnPauseResume();
    QTest::qWait(50);
    progressShot = SaveScreenshot(&f.window, "extract_progress");
    // Stop is asked for while the pause still holds, and the pause is lifted after it. The other
    // way round the worker could write more entries in between.
    f.window.OnStopButton();
    f.window.OnPauseResume();
    return true;
  });
  f.window.DoModal();
  ASSERT_FALSE(progressShot.empty());
  EXPECT_FALSE(QImage(QString::fromStdString(progressShot)).isNull());

  TempDir dir;
  WriteFile(dir / "보고서.txt", "existing");
  COverwriteConfirmDialog dlg;
  dlg.m_strFilePath = dir / "보고서.txt";
  // Cut to 32 bits this would show as 705032704.
  dlg.m_nNewSize = 5000000000ull;  // sizes are 64-bit
  dlg.m_strNewDate = "2007-3-1 오후 1:5:9";
  // The dialog is shown with show() rather than DoModal, so it is initialised by hand and the test
  // simply runs on without a Poll.
  dlg.OnInitDialog();
  dlg.show();
  QTest::qWait(20);
  EXPECT_EQ(dlg.NewText(), QStringLiteral("5000000000 Bytes\n2007-3-1 오후 1:5:9"));
  std::string shot = SaveScreenshot(&dlg, "overwrite_confirm");
  EXPECT_FALSE(QImage(QString::fromStdString(shot)).isNull());
  dlg.hide();
}

TEST(ExtractProgressWindow, PasswordAskedByTheWorkerReachesTheReader) {
  TempDir dir;
  CExtractProgressWindow w;
  auto& e = w.Engine();
  e.m_arrArchiveNames = {"a.zip"};
  e.m_arrArchivePaths = {MakeArchive(dir)};
  e.m_arrTargetFolders = {dir / "out"};
  // This test leaves m_openPath at its default, so opening the result is switched off.
  e.m_bOpenFolder = false;
  std::string got;
  ExtractReaderSource source = ExtractReaderSource::FormatTable();
  source.make = [&](int) {
    // Two encrypted members: the password is asked once per archive.
    auto reader = std::make_unique<ListedReader>(
        std::vector<ListedReader::Entry>{{"비밀/문서.txt", "secret", true}, {"other.txt", "other", true}});
    // `r` is taken before the reader is moved into the return value; the move hands over ownership
    // but not a new object, so the pointer stays good for the callback.
    reader->onEnd = [&got, r = reader.get()] { got = r->password; };
    return std::unique_ptr<kestrel::formats::ArchiveReader>(std::move(reader));
  };
  e.SetReaderSource(source);
  int asked = 0;
  auto poll = Poll([&] {
    auto* dlg = FindVisible<CArchivePasswordDialog>();
    if (!dlg) return false;
    ++asked;
    // The question names the member without its folder: "비밀/문서.txt" is shown as "문서.txt".
    EXPECT_EQ(dlg->FileText(), QStringLiteral("문서.txt"));
    dlg->PasswordEdit()->setText(QStringLiteral("열쇠123"));
    QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
    // Keeps polling after the answer, so a second question would be answered too and make `asked`
    // 2.
    return false;
  });
  w.DoModal();
  EXPECT_EQ(asked, 1);
  // The password must come through the change from Qt's string to UTF-8 unharmed, hence the Korean
  // letters in it.
  EXPECT_EQ(got, "열쇠123");
  // The second encrypted member is extracted as well, with the password given for the first.
  EXPECT_EQ(ReadFile(dir / "out/other.txt"), "other");
}
