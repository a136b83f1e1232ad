// The compression window over a real zip run: texts, pause, stop, the end, minimising.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "platform/fs.h"
#include "tests/support/test_support.h"
#include "tests/widgets/widget_test_util.h"
#include "widgets/compress_progress_window.h"

using namespace kestrel::test;

namespace {

// A window set up to pack `bytes` of noise into dir/out.zip.
struct RunFixture {
  TempDir dir;
  std::string archive;
  CCompressProgressWindow window;

  explicit RunFixture(size_t bytes, const std::string& name = "out.zip") : archive(dir / name) {
    WriteFile(dir / "src/noise.bin", RandomBytes(bytes, 21));
    WriteFile(dir / "src/note.txt", "note");
    CCompressProgressDialog& e = window.Engine();
    e.m_strArchivePath = archive;
    e.m_strBaseFolder = dir / "src";
    e.m_arrSources = {dir / "src/noise.bin", dir / "src/note.txt"};
  }
};

QString LabelTexts(QWidget* w) {
  QString all;
  for (QLabel* l : w->findChildren<QLabel*>()) all += l->text() + "|";
  return all;
}

}  // namespace

TEST(CompressWindow, ShowsItsTextsHoldsTheClockWhilePausedAndStopsOnlyThroughTheWorker) {
  RunFixture f(16 << 20);
  CCompressProgressWindow& w = f.window;
  // Paused from the start: the worker holds before its first file.
  w.Engine().SetPaused(true);
  w.PauseButton()->setText(QStringLiteral("시 작"));
  bool checked = false, visibleAfterStop = false;
  auto poll = Poll([&] {
    if (!w.isVisible() || w.Engine().m_bRunning != 1) return false;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("압축 - out.zip"));
    QString labels = LabelTexts(&w);
    EXPECT_TRUE(labels.contains(QStringLiteral("경과 시간 :")));
    EXPECT_TRUE(labels.contains(QStringLiteral("예상 시간 :")));
    EXPECT_EQ(w.StopButton()->text(), QStringLiteral("취 소"));
    // Paused: the clock stands, and Enter and Escape close nothing.
    w.OnClockTimer();
    w.OnClockTimer();
    EXPECT_EQ(w.ElapsedText(), QStringLiteral("0 : 0 : 0"));
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) QTest::keyClick(&w, Qt::Key(key));
    QTest::qWait(30);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.Engine().m_bCancelled, 0);
    // Resumed: the clock moves and the first file shows.
    QTest::mouseClick(w.PauseButton(), Qt::LeftButton);
    EXPECT_EQ(w.PauseButton()->text(), QStringLiteral("중 지"));
    w.OnClockTimer();
    EXPECT_EQ(w.ElapsedText(), QStringLiteral("0 : 0 : 1"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.StatusText() == QStringLiteral("noise.bin"); }, 5000));
    QTest::mouseClick(w.PauseButton(), Qt::LeftButton);
    EXPECT_EQ(w.PauseButton()->text(), QStringLiteral("시 작"));
    SaveScreenshot(&w, "compress_progress");
    // The stop button only asks; the window goes when the worker has ended.
    QTest::mouseClick(w.StopButton(), Qt::LeftButton);
    visibleAfterStop = w.isVisible();
    checked = true;
    return true;
  });
  w.DoModal();
  EXPECT_TRUE(checked);
  EXPECT_TRUE(visibleAfterStop);
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.Engine().Result(), WriteResult::Stopped);
  EXPECT_EQ(w.Engine().m_bCancelled, 1);
  EXPECT_FALSE(kestrel::fs::Exists(f.archive));
}

TEST(CompressWindow, TheCloseBoxAsksForAStopLikeTheButton) {
  RunFixture f(16 << 20);
  CCompressProgressWindow& w = f.window;
  w.Engine().SetPaused(true);
  auto poll = Poll([&] {
    if (!w.isVisible() || w.Engine().m_bRunning != 1) return false;
    w.close();
    return true;
  });
  w.DoModal();
  EXPECT_EQ(w.Engine().Result(), WriteResult::Stopped);
  EXPECT_FALSE(kestrel::fs::Exists(f.archive));
}

TEST(CompressWindow, AFinishedRunFillsTheBarAndClosesItself) {
  // Per cent for zip; a cabinet's bar counts its two sources.
  struct Case {
    const char* name;
    int type, barEnd;
    const char* check;
  };
  for (const Case& c : {Case{"out.zip", kTypeZip, 100, "unzip -tq "}, Case{"out.cab", kTypeCab, 2, "cabextract -t "}}) {
    SCOPED_TRACE(c.name);
    RunFixture f(300000, c.name);
    f.window.Engine().m_nArchiveType = c.type;
    f.window.DoModal();
    EXPECT_FALSE(f.window.isVisible());
    EXPECT_EQ(f.window.Engine().Result(), WriteResult::Done);
    EXPECT_EQ(f.window.BarValue(), c.barEnd);
    EXPECT_EQ(f.window.BarMaximum(), c.barEnd);
    EXPECT_EQ(kestrel::test::Run(c.check + Quote(f.archive)).exitCode, 0);
  }
}

TEST(CompressWindow, MinimisedShowsThePercentInTheTitle) {
  RunFixture f(16 << 20);
  CCompressProgressWindow& w = f.window;
  w.Engine().SetPaused(true);
  QString minimisedTitle, restoredTitle;
  auto poll = Poll([&] {
    if (!w.isVisible() || w.Engine().m_bRunning != 1) return false;
    w.setWindowState(Qt::WindowMinimized);
    QTest::qWait(50);
    minimisedTitle = w.windowTitle();
    w.setWindowState(Qt::WindowNoState);
    QTest::qWait(20);
    restoredTitle = w.windowTitle();
    w.OnStopButton();
    return true;
  });
  w.DoModal();
  EXPECT_TRUE(minimisedTitle.contains(QStringLiteral("0% 압축"))) << minimisedTitle.toStdString();
  EXPECT_FALSE(minimisedTitle.contains(QStringLiteral("압축 푸는")));
  EXPECT_EQ(restoredTitle, QStringLiteral("압축 - out.zip"));
  ASSERT_NE(w.MiniProgress(), nullptr);
}
