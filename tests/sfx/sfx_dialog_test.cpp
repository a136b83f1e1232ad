// The stub's window: keys, the one Extract, questions on the GUI thread, closing while it runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "platform/fs.h"
#include "sfx/sfx_main_dialog.h"
#include "sfx/sfx_overwrite_dialog.h"
#include "widgets/password_dialog.h"
#include "tests/sfx/sfx_test_util.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Writes f0.bin, f1.bin and so on under src and stores them uncompressed, so the archive is a
// little larger than files times size. The index seeds the random bytes, so contents differ
// between files but repeat from run to run. It returns a value, so it can use EXPECT but not
// ASSERT.
std::string ZipOf(const TempDir& dir, int files, size_t size) {
  for (int i = 0; i < files; ++i) WriteFile(dir / ("src/f" + std::to_string(i) + ".bin"), RandomBytes(size, uint32_t(i)));
  EXPECT_EQ(test::Run("zip -q -0 -r ../a.zip .", dir / "src").exitCode, 0);
  return dir / "a.zip";
}

// Runs the event loop instead of sleeping, because the worker's questions and its end reach the
// window through this thread. The condition is tested once more after the timeout, so a change in
// the last round still counts.
bool WaitUntil(const std::function<bool()>& done, int ms = 30000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

}  // namespace

TEST(SfxDialog, ExtractsOnceAsksOnTheGuiThreadAndCloses) {
  TempDir dir;
  fs::CreateFolders(dir / "src");
  const std::string exe = MakeExe(ZipOf(dir, 3, 100), dir / "a.exe");
  fs::CreateFolders(dir / "t");
  // One of the three entries now collides, which is what brings up the overwrite question.
  WriteFile(dir / "t/f1.bin", "old");
  CSfxMainDialog dlg(exe);
  EXPECT_EQ(dlg.windowTitle(), "Kestrel SFX");
  EXPECT_EQ(dlg.FolderEdit()->text().toStdString(), dir.path());  // its own folder
  // Stays false if the question is never asked, so the later check covers both the asking and the
  // thread.
  bool onGuiThread = false;
  dlg.m_overwriteScript = [&](const std::string&) {
    onGuiThread = QThread::currentThread() == qApp->thread();
    return OverwriteAnswer{true, false, false};
  };
  dlg.show();
  QTest::keyClick(&dlg, Qt::Key_Escape);
  QTest::keyClick(&dlg, Qt::Key_Return);
  EXPECT_TRUE(dlg.isVisible());  // Enter and Escape are swallowed
  EXPECT_FALSE(fs::Exists(dir / "t/f0.bin"));
  dlg.FolderEdit()->setText(QString::fromStdString(dir / "t"));
  QTest::mouseClick(dlg.ExtractButton(), Qt::LeftButton);
  // No events have been processed by the test since the click, so the handler itself must have
  // disabled the button.
  EXPECT_FALSE(dlg.ExtractButton()->isEnabled());
  ASSERT_TRUE(WaitUntil([&] { return !dlg.isVisible(); }));
  EXPECT_TRUE(onGuiThread);
  EXPECT_EQ(ReadFile(dir / "t/f1.bin"), ReadFile(dir / "src/f1.bin"));
  EXPECT_EQ(dlg.ProgressBar()->value(), dlg.ProgressBar()->maximum());
}

TEST(SfxDialog, AnEmptyFolderIsRefusedWithAMessage) {
  TempDir dir;
  fs::CreateFolders(dir / "src");
  CSfxMainDialog dlg(MakeExe(ZipOf(dir, 1, 10), dir / "a.exe"));
  std::vector<std::string> messages;
  dlg.m_messageScript = [&](const std::string& text, const std::string&) { messages.push_back(text); };
  // Blanks alone count as no folder.
  dlg.FolderEdit()->setText("  ");
  dlg.OnExtract();
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_TRUE(dlg.ExtractButton()->isEnabled());  // the user may type a folder and try again
}

TEST(SfxDialog, ClosingDuringAnExtractionStopsItWithinSeconds) {
  TempDir dir;
  fs::CreateFolders(dir / "src");
  // 16 stored files of 2 MiB make 32 MiB, so there is work left when Cancel comes.
  const std::string exe = MakeExe(ZipOf(dir, 16, 2 << 20), dir / "a.exe");
  CSfxMainDialog dlg(exe);
  dlg.FolderEdit()->setText(QString::fromStdString(dir / "t"));
  dlg.show();
  dlg.OnExtract();
  // Gives the worker 50 ms to get going.
  QTest::qWait(50);
  QElapsedTimer t;
  t.start();
  dlg.CancelButton()->click();
  // click() returns after its handler, so the time includes any waiting for the worker. No events
  // are processed before the next two checks: the thread must already be finished and the window
  // hidden.
  EXPECT_LT(t.elapsed(), 4500);
  EXPECT_TRUE(dlg.WorkerFinished());
  EXPECT_FALSE(dlg.isVisible());
}

TEST(SfxDialog, OverwriteQuestionTexts) {
  TempDir dir;
  WriteFile(dir / "x.txt", "12345");
  // The 5 bytes are read from the file on disk, while 77 and the time describe the incoming entry.
  CSfxOverwriteDialog dlg(dir / "x.txt", 77, "1/2/2020 PM 12:0:0", true);
  EXPECT_EQ(dlg.windowTitle(), "Overwrite File");
  QStringList texts;
  for (QLabel* l : dlg.findChildren<QLabel*>()) texts << l->text();
  // The separator keeps an expected text from matching across two labels.
  const QString all = texts.join('|');
  for (const char* t : {"Would you want to replace the existing file", "with this one?", "5 Bytes", "77 Bytes\n1/2/2020 PM 12:0:0"})
    EXPECT_TRUE(all.contains(QString::fromUtf8(t))) << t << " in " << all.toStdString();
  EXPECT_TRUE(dlg.ApplyToAllBox()->isChecked());
  EXPECT_EQ(dlg.ApplyToAllBox()->text(), "Apply All Files");
}

TEST(SfxDialog, PasswordQuestionTexts) {
  CArchivePasswordDialog dlg(nullptr, CArchivePasswordDialog::Wording::Sfx);
  dlg.m_strFileName = "secret.txt";
  EXPECT_EQ(dlg.windowTitle(), "Password");
  QStringList texts;
  for (QLabel* l : dlg.findChildren<QLabel*>()) texts << l->text();
  for (QPushButton* b : dlg.findChildren<QPushButton*>()) texts << b->text();
  // The list's contains() compares whole strings, so each text must match exactly.
  for (const char* t : {"Please enter password.", "OK", "Cancel"}) EXPECT_TRUE(texts.contains(t)) << t;
}

TEST(SfxDialog, TheBarHoldsMoreThan65535Entries) {
  CSfxMainDialog dlg("/nowhere/a.exe");
  // Cut to 16 bits, 70000 would become 4464 and 140000 would become 8928.
  dlg.SetProgress(70000, 140000);
  QApplication::processEvents();
  EXPECT_EQ(dlg.ProgressBar()->maximum(), 140000);
  EXPECT_EQ(dlg.ProgressBar()->value(), 70000);
}

TEST(SfxDialog, AboutItemOpensTheAboutBox) {
  TempDir dir;
  CSfxMainDialog dlg(dir / "a.exe");
  QMenu menu;
  dlg.AddSystemMenuItems(menu);
  ASSERT_EQ(menu.actions().size(), 1);
  EXPECT_EQ(menu.actions()[0]->text(), "&About kestsfx...");
  QString title;
  QStringList texts;
  bool closed = false;
  // The box is modal: it is read and closed from inside its own loop.
  std::function<void()> look = [&] {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // Until the box is up there is no modal widget, so the check re-arms itself every 20 ms.
    if (!box) return QTimer::singleShot(20, look);
    title = box->windowTitle();
    for (QLabel* l : box->findChildren<QLabel*>())
      if (!l->text().isEmpty()) texts << l->text();
    fs::CreateFolders(BuildDir() + "/screenshots");
    box->grab().save(QString::fromStdString(BuildDir() + "/screenshots/sfx_about.png"));
    QTest::mouseClick(box->findChild<QPushButton*>("ok"), Qt::LeftButton);
    closed = !box->isVisible();
  };
  // The timer has to be set before trigger(), which does not return until the box is closed.
  QTimer::singleShot(20, look);
  menu.actions()[0]->trigger();
  EXPECT_TRUE(closed);
  EXPECT_EQ(title, "About kestsfx");
  ASSERT_EQ(texts.size(), 2);
  EXPECT_EQ(texts[0], "kestsfx Version 1.0");
  EXPECT_FALSE(texts[1].isEmpty());
}
