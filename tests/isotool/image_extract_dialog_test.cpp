// The image extraction windows, offscreen: the progress dialog's run, pause and continue,
// cancel, clock and open-file mode; the options dialog's target rules.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidgetItem>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "isotool/ui/image_extract_dialog.h"
#include "isotool/ui/image_extract_progress_dialog.h"
#include "platform/message.h"
#include "tests/iso/iso_test_util.h"
#include "tests/isotool/platter_fixture.h"
#include "tests/support/test_support.h"
#include "tests/widgets/widget_test_util.h"
#include "widgets/shell_folder_tree.h"

namespace kestrel::platter {
namespace {

namespace sfs = std::filesystem;

struct Image {
  test::TempDir dir;
  std::string path = dir / "iso/disc.iso";
  Image() {
    sfs::create_directories(dir / "src/sub");
    test::WriteFile(dir / "src/a.txt", "new a");
    test::WriteFile(dir / "src/sub/b.bin", test::RandomBytes(400000, 4));
    test::WriteFile(dir / "src/sub/c.txt", "new c");
    sfs::create_directories(dir / "iso");
    test::MakeIso("xorriso", "-J -R", dir / "src", path);
  }
};

// Collects messages instead of showing boxes.
struct Messages {
  std::vector<std::string> texts;
  MessageHandler old;
  Messages() {
    old = SetMessageHandler([this](const std::string& t, const std::string&, unsigned) {
      texts.push_back(t);
      return IDOK;
    });
  }
  ~Messages() { SetMessageHandler(old); }
};

void Configure(CImageExtractProgressDialog& dlg, const std::string& image, const std::string& target) {
  dlg.m_arrImagePaths = {image};
  dlg.m_arrDisplayNames = {sfs::path(image).filename().string()};
  dlg.m_arrTargetFolders = {target};
}

TEST(ImageExtractProgress, RunsShowsAndOpensTheFolder) {
  Image img;
  std::string out = img.dir / "out";
  CImageExtractProgressDialog dlg;
  Configure(dlg, img.path, out);
  std::vector<std::string> opened;
  dlg.m_openPath = [&](const std::string& p) { opened.push_back(p); };
  bool sawVisible = false;
  auto poll = test::Poll([&] {
    sawVisible |= dlg.isVisible();
    return false;
  });
  EXPECT_EQ(dlg.PauseButton()->text(), QStringLiteral("중 지"));
  dlg.DoModal();
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("압축 풀기 - disc.iso"));
  EXPECT_TRUE(sawVisible);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(test::ReadFile(out + "/sub/b.bin"), test::ReadFile(img.dir / "src/sub/b.bin"));
  EXPECT_EQ(opened, std::vector<std::string>{out});
  EXPECT_EQ(dlg.BarValue(), 100);
}

// Pause at the overwrite question of the first file: the run stops after it; Continue writes the
// rest, with the button reading "Continue" and then "Pause".
TEST(ImageExtractProgress, PauseThenContinue) {
  Image img;
  std::string out = img.dir / "out";
  test::WriteFile(out + "/a.txt", "old");
  CImageExtractProgressDialog dlg;
  Configure(dlg, img.path, out);
  dlg.m_openPath = [](const std::string&) {};
  QString pausedText;
  dlg.m_askOverwrite = [&](const OverwriteQuestion& q) {
    EXPECT_EQ(q.targetPath, out + "/a.txt");
    dlg.OnPauseContinue();
    pausedText = dlg.PauseButton()->text();
    return OverwriteAnswer{true, false, false};
  };
  std::vector<std::string> filesWhilePaused;
  bool continued = false;
  auto poll = test::Poll([&] {
    if (continued || !dlg.IsWorkerDone() || dlg.PauseButton()->text() != QStringLiteral("Continue")) return false;
    if (!dlg.m_result.paused) return false;
    for (const auto& e : sfs::recursive_directory_iterator(out))
      if (e.is_regular_file()) filesWhilePaused.push_back(sfs::relative(e.path(), out).string());
    test::WriteFile(out + "/a.txt", "after pause");
    continued = true;
    dlg.OnPauseContinue();
    return true;
  });
  dlg.DoModal();
  EXPECT_EQ(pausedText, QStringLiteral("Continue"));
  EXPECT_EQ(filesWhilePaused, std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(continued);
  EXPECT_EQ(dlg.PauseButton()->text(), QStringLiteral("Pause"));
  EXPECT_EQ(test::ReadFile(out + "/a.txt"), "after pause");  // not written again
  EXPECT_EQ(test::ReadFile(out + "/sub/c.txt"), "new c");
}

// At the first per cent inside a file, runs `onWindow` on the window's thread and holds the
// worker until `release` lets it go on.
struct HookedDialog : CImageExtractProgressDialog {
  std::atomic<bool> asked{false};
  std::function<void()> onWindow;
  std::function<bool()> release;
  void SetProgress(int percent) override {
    CImageExtractProgressDialog::SetProgress(percent);
    if (asked || percent <= 0 || percent >= 100) return;
    asked = true;
    QMetaObject::invokeMethod(this, [this] { onWindow(); }, Qt::QueuedConnection);
    while (!release()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
};

// Continue pressed while the paused run still finishes its current file: that file is completed,
// the rest follows, and the run ends as a finished one.
TEST(ImageExtractProgress, ContinueWhileTheCurrentFileIsStillWritten) {
  Image img;
  std::string out = img.dir / "out";
  HookedDialog dlg;
  std::atomic<bool> continuing{false};
  // Inside sub/b.bin: Pause, then Continue at once, before the file is complete.
  dlg.onWindow = [&] {
    dlg.OnPauseContinue();
    continuing = true;
    dlg.OnPauseContinue();
  };
  dlg.release = [&] {
    if (!continuing) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return true;
  };
  Configure(dlg, img.path, out);
  std::vector<std::string> opened;
  dlg.m_openPath = [&](const std::string& p) { opened.push_back(p); };
  dlg.DoModal();
  EXPECT_TRUE(dlg.asked);
  EXPECT_TRUE(test::ReadFile(out + "/sub/b.bin") == test::ReadFile(img.dir / "src/sub/b.bin"));
  EXPECT_EQ(test::ReadFile(out + "/sub/c.txt"), "new c");
  EXPECT_EQ(opened, std::vector<std::string>{out});
  EXPECT_EQ(dlg.PauseButton()->text(), QStringLiteral("Pause"));
}

// Continue pressed after the paused run has ended but before the window has handled that end:
// the late end of the old run neither waits on the new one (which asks a question) nor ends it.
TEST(ImageExtractProgress, ContinueBeforeTheEndOfThePausedRunIsHandled) {
  Image img;
  std::string out = img.dir / "out";
  test::WriteFile(out + "/sub/c.txt", "old c");
  HookedDialog dlg;
  // The window's thread pauses, then stays busy until the run has ended, then continues.
  dlg.onWindow = [&] {
    dlg.OnPauseContinue();
    while (!dlg.IsWorkerDone()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    dlg.OnPauseContinue();
  };
  dlg.release = [&] { return dlg.m_state.run.paused != 0; };
  Configure(dlg, img.path, out);
  int questions = 0;
  dlg.m_askOverwrite = [&](const OverwriteQuestion&) {
    ++questions;
    return OverwriteAnswer{true, false, false};
  };
  std::vector<std::string> opened;
  dlg.m_openPath = [&](const std::string& p) { opened.push_back(p); };
  dlg.DoModal();
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(test::ReadFile(out + "/sub/c.txt"), "new c");
  EXPECT_EQ(opened, std::vector<std::string>{out});
}

// Cancel pressed while a question is open is not lost: the run ends there, the dialog closes
// once the worker has stopped, and no folder opens.
TEST(ImageExtractProgress, CancelDuringAQuestion) {
  Image img;
  std::string out = img.dir / "out";
  test::WriteFile(out + "/a.txt", "old");
  CImageExtractProgressDialog dlg;
  Configure(dlg, img.path, out);
  std::vector<std::string> opened;
  dlg.m_openPath = [&](const std::string& p) { opened.push_back(p); };
  dlg.m_askOverwrite = [&](const OverwriteQuestion&) {
    dlg.CancelButton()->click();
    return OverwriteAnswer{true, false, false};
  };
  dlg.DoModal();
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(test::ReadFile(out + "/a.txt"), "old");
  EXPECT_FALSE(sfs::exists(out + "/sub"));
}

TEST(ImageExtractProgress, UnreadableImageIsReported) {
  Image img;
  test::WriteFile(img.dir / "bad.iso", std::string(50000, 'z'));
  Messages messages;
  CImageExtractProgressDialog dlg;
  Configure(dlg, img.dir / "bad.iso", img.dir / "out");
  std::vector<std::string> opened;
  dlg.m_openPath = [&](const std::string& p) { opened.push_back(p); };
  dlg.DoModal();
  EXPECT_EQ(messages.texts, std::vector<std::string>{kUnsupportedFormatText});
  EXPECT_TRUE(opened.empty());
}

TEST(ImageExtractProgress, ClockAndEstimate) {
  CImageExtractProgressDialog dlg;
  dlg.m_state.run.running = 1;
  dlg.m_state.meter.Reset(1000);
  dlg.OnClockTimer();
  EXPECT_EQ(dlg.EstimateText(), QStringLiteral("0 : 0 : 0"));
  for (int i = 1; i < 10; ++i) dlg.OnClockTimer();
  dlg.m_state.meter.Add(500);
  dlg.m_state.run.prompting = 1;  // a question is open: the clock stands
  dlg.OnClockTimer();
  EXPECT_EQ(dlg.ElapsedText(), QStringLiteral("0 : 0 : 10"));
  dlg.m_state.run.prompting = 0;
  dlg.OnClockTimer();  // 11 s, 500 bytes: 45 bytes a second
  EXPECT_EQ(dlg.EstimateText(), QStringLiteral("0 : 0 : 22"));
  for (int i = 11; i < 60; ++i) dlg.OnClockTimer();
  EXPECT_EQ(dlg.ElapsedText(), QStringLiteral("0 : 1 : 0"));
}

// Double-click open: nothing is shown, the entry lands in the caller's scratch folder, replacing
// an earlier copy, and goes to the opener.
TEST(ImageExtractProgress, OpenFileMode) {
  Image img;
  std::string scratch = img.dir / "scratch";
  test::WriteFile(scratch + "/sub/c.txt", "earlier copy");
  std::vector<std::string> opened;
  bool sawVisible = false;
  auto poll = test::Poll([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) sawVisible |= w->isVisible();
    return false;
  });
  // Items: a.txt, sub, sub/b.bin, sub/c.txt.
  std::string written = OpenImageEntry(img.path, 3, scratch, [&](const std::string& p) { opened.push_back(p); });
  EXPECT_FALSE(sawVisible);
  EXPECT_EQ(written, scratch + "/sub/c.txt");
  EXPECT_EQ(opened, std::vector<std::string>{written});
  EXPECT_EQ(test::ReadFile(written), "new c");
  EXPECT_FALSE(sfs::exists(scratch + "/a.txt"));
}

// What the options dialog hands the progress dialog.
struct Options {
  Image img;
  test::TempDir home;
  test::ScopedEnv env{"HOME", home.path()};
  CImageExtractDialog dlg;
  CImageExtractProgressDialog* given = nullptr;
  std::string target;
  bool overwrite = false, openAfter = false;
  Options() {
    dlg.m_arrImagePaths = {img.path};
    dlg.m_arrImageNames = {"disc.iso"};
    dlg.m_arrTargetFolders = {img.dir / "iso"};
    dlg.m_bPresetOverwrite = true;
    dlg.m_runProgress = [this](CImageExtractProgressDialog& p) {
      given = &p;
      target = p.m_arrTargetFolders[0];
      overwrite = p.m_bOverwriteAll;
      openAfter = p.m_bOpenFolderAfter;
    };
  }
  // Opens the dialog, lets `act` change it, then presses the extract button.
  void Run(const std::function<void()>& act) {
    auto poll = test::Poll([&] {
      if (!dlg.isVisible()) return false;
      act();
      dlg.OnExtract();
      return true;
    });
    dlg.DoModal();
  }
};

TEST(ImageExtractOptions, Defaults) {
  Options o;
  o.Run([&] {
    EXPECT_EQ(o.dlg.windowTitle(), QStringLiteral("Extract - disc.iso"));
    EXPECT_EQ(o.dlg.FolderEdit()->text().toStdString(), o.img.dir / "iso");
    EXPECT_TRUE(o.dlg.OverwriteBox()->isChecked());
    EXPECT_TRUE(o.dlg.FolderNamesBox()->isChecked());
    QTreeWidgetItem* current = o.dlg.Tree()->currentItem();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(o.dlg.Tree()->PathOf(current), o.img.dir / "iso");
  });
  EXPECT_EQ(o.target, o.img.dir / "iso/disc");
  EXPECT_TRUE(sfs::is_directory(o.target));
  EXPECT_TRUE(o.overwrite);
  EXPECT_TRUE(o.openAfter);
}

TEST(ImageExtractOptions, TypedFolders) {
  struct Case {
    const char* typed;
    bool folderNames;
    std::string want;  // under the home folder
  };
  for (const Case& c : {Case{"backup", true, "/backup/disc"}, Case{"", true, "/disc"}, Case{"plain", false, "/plain"}}) {
    SCOPED_TRACE(c.typed);
    Options o;
    o.Run([&] {
      o.dlg.FolderEdit()->setText(QString::fromUtf8(c.typed));
      o.dlg.FolderNamesBox()->setChecked(c.folderNames);
    });
    EXPECT_EQ(o.target, o.home.path() + c.want);
  }
  Options o;
  o.dlg.m_arrImageNames = {"noextension"};
  std::string typed = o.img.dir / "abs";
  o.Run([&] { o.dlg.FolderEdit()->setText(QString::fromStdString(typed)); });
  EXPECT_EQ(o.target, typed);
}

// The home folder stands for the special folders: chosen in the tree, it is the target itself.
// The check boxes keep what the user gave them.
TEST(ImageExtractOptions, TreeChoice) {
  Options o;
  o.Run([&] {
    o.dlg.OpenAfterBox()->setChecked(false);
    QTreeWidgetItem* home = o.dlg.Tree()->ItemFor(o.home.path());
    ASSERT_NE(home, nullptr);
    emit o.dlg.Tree()->itemClicked(home, 0);
    EXPECT_EQ(o.dlg.FolderEdit()->text().toStdString(), o.home.path());
    EXPECT_FALSE(o.dlg.OpenAfterBox()->isChecked());
  });
  EXPECT_EQ(o.target, o.home.path());
  EXPECT_FALSE(o.openAfter);
}

TEST(ImageExtractOptions, CancelMakesNothing) {
  Options o;
  auto poll = test::Poll([&] {
    if (!o.dlg.isVisible()) return false;
    o.dlg.OnCancelButton();
    return true;
  });
  o.dlg.DoModal();
  EXPECT_EQ(o.given, nullptr);
  EXPECT_FALSE(sfs::exists(o.img.dir / "iso/disc"));
}

// The frame's extract command opens the options dialog on the selected image.
TEST(ImageExtractOptions, FrameCommand) {
  test::TempDir dir;
  test::PlatterWindow w;
  ASSERT_TRUE(w.Started());
  std::string image = test::MakeImage(dir, "disc.iso", "DISC");
  w.doc.AddImage(image);
  w.Select({0});
  QString title;
  auto poll = test::Poll([&] {
    auto* dlg = test::FindVisible<CImageExtractDialog>();
    if (!dlg) return false;
    title = dlg->windowTitle();
    EXPECT_EQ(dlg->FolderEdit()->text().toStdString(), dir.path());
    dlg->OnCancelButton();
    return true;
  });
  w.frame.OnExtractImage();
  EXPECT_EQ(title, QStringLiteral("Extract - disc.iso"));
}

}  // namespace
}  // namespace kestrel::platter
