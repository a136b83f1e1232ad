// The kest7z program and its window: job files written by a python struct helper, the program
// run under the offscreen platform, the window's keys, buttons and close box.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "common/kest_job.h"
#include "platform/fs.h"
#include "sevenzip/tool/sevenzip_main_dialog.h"
#include "tests/support/test_support.h"

using namespace kestrel;
namespace fsys = std::filesystem;

namespace {

// Writes the job file the way the main program lays it out, with python's struct module.
// `pythonBody` is a python expression built from extraction(...) or compression(...).
void WriteJobWithPython(const std::string& pythonBody) {
  // Built without the C++ writer, so a mistake shared by that writer and the reader cannot hide.
  // Integers are little-endian, and a text is its byte count followed by UTF-16LE: "a.7z" becomes
  // the count 8 and then 8 bytes. The first byte is 0 for extraction and 1 for compression. The
  // selection count and names follow only when the third flag byte is 1.
  std::string script =
      "import struct, sys\n"
      "def text(s):\n"
      "    b = s.encode('utf-16-le')\n"
      "    return struct.pack('<i', len(b)) + b\n"
      "def extraction(records, open_folder, overwrite, selected=None):\n"
      "    out = struct.pack('<Bi', 0, len(records))\n"
      "    for r in records: out += b''.join(text(t) for t in r)\n"
      "    out += struct.pack('<BBB', open_folder, overwrite, 1 if selected is not None else 0)\n"
      "    if selected is not None:\n"
      "        out += struct.pack('<i', len(selected)) + b''.join(text(t) for t in selected)\n"
      "    return out\n"
      "def compression(new, password, archive, base, files):\n"
      "    return struct.pack('<BB', 1, new) + text(password) + text(archive) + text(base) + \\\n"
      "        struct.pack('<i', len(files)) + b''.join(text(f) for f in files)\n"
      "data = " + pythonBody + "\n"
      "import os\n"
      "fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)\n"
      "os.write(fd, data)\n"
      "os.close(fd)\n";
  // The job path travels as sys.argv[1], which keeps it out of the python source and its quoting.
  // A failed ASSERT here returns from this helper only; the calling test goes on.
  auto r = test::Run(test::SystemPython() + " -c " + test::Quote(script) + " " + test::Quote(KestJobFilePath()));
  ASSERT_EQ(r.exitCode, 0) << r.out;
}

std::string Kest7z() { return test::BuildDir() + "/Kestrel/kest7z"; }

// Runs the program with a fake file manager on PATH that records what it was asked to open.
test::CommandResult RunKest7z(const std::string& scratch) {
  fsys::create_directories(scratch + "/bin");
  // printf '%s' adds no newline, so the record can be compared with the folder path as it is. Each
  // call overwrites the record, which leaves the last folder opened.
  test::WriteFile(scratch + "/bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > " + test::Quote(scratch + "/opened") + "\n");
  ::chmod((scratch + "/bin/xdg-open").c_str(), 0755);
  // The scratch folder goes in front of PATH so that the fake xdg-open is found first, while the
  // rest of PATH still serves the other commands. A program that never closes is ended after 120
  // seconds and gives a nonzero exit code.
  return test::Run("PATH=" + test::Quote(scratch + "/bin") + ":\"$PATH\" QT_QPA_PLATFORM=offscreen timeout 120 " +
                   test::Quote(Kest7z()));
}

// The marker keeps a result file that was never written apart from one that is empty.
std::string ResultText() { return fs::Exists(KestResultFilePath()) ? test::ReadFile(KestResultFilePath()) : "(none)"; }

// Nothing is escaped, so the text must hold no single quote or backslash.
std::string Py(const std::string& s) { return "'" + s + "'"; }

}  // namespace

TEST(Kest7zProgram, WithoutAJobItClosesAtOnceAndReportsOne) {
  test::TempDir dir;
  ::unlink(KestJobFilePath().c_str());
  // The opposite of the expected value, so the "1" below can only come from this run.
  test::WriteFile(KestResultFilePath(), "0");  // left from an earlier run
  auto r = RunKest7z(dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(ResultText(), "1");
  // A damaged job file shows a message box, so that case runs in-process (below).
}

TEST(Kest7zProgram, LoadsQtsKoreanTextsForItsBoxes) {
  // A damaged job keeps the program in its message box; the translation it loaded at start stays
  // mapped meanwhile, so the box's buttons say 확인, not OK.
  ASSERT_TRUE(fs::WriteFileAtomic(KestJobFilePath(), std::string("\0\5\0\0\0", 5), 0600));
  // The program runs in the background with its output discarded, leaving the echo as the only
  // text to compare. Its maps are polled up to 100 times, 0.1 seconds apart, so about 10 seconds
  // at most. The kill is needed because nobody answers the message box.
  auto r = test::Run("QT_QPA_PLATFORM=offscreen " + test::Quote(Kest7z()) + " >/dev/null 2>&1 & pid=$!; found=no; "
                     "for i in $(seq 100); do grep -q 'qtbase_ko[.]qm' /proc/$pid/maps 2>/dev/null && { found=yes; break; }; "
                     "sleep 0.1; done; kill $pid; wait $pid; echo $found");
  EXPECT_EQ(r.out, "yes\n");
  ::unlink(KestJobFilePath().c_str());
}

TEST(Kest7zProgram, ExtractionJobOverTwoArchivesLikeBsdtar) {
  test::TempDir dir;
  fsys::create_directories(dir / "src/sub");
  test::WriteFile(dir / "src/a.txt", "alpha\n");
  test::WriteFile(dir / "src/sub/b.bin", test::RandomBytes(70000, 3));
  test::Run("touch -d '2019-05-06 07:08:09' " + test::Quote(dir / "src/a.txt"));
  // One archive per method, each with its own bsdtar extraction as the reference.
  for (const char* opt : {"lzma1", "copy"}) {
    std::string a = dir / (std::string(opt) + ".7z");
    ASSERT_EQ(test::Run("bsdtar --format 7zip --options 7zip:compression=" + std::string(opt) + " -cf " + test::Quote(a) +
                        " -C " + test::Quote(dir / "src") + " a.txt sub").exitCode, 0);
    fsys::create_directories(dir / (std::string("ref-") + opt));
    ASSERT_EQ(test::Run("bsdtar -xf " + test::Quote(a) + " -C " + test::Quote(dir / (std::string("ref-") + opt))).exitCode, 0);
  }
  // The trailing 1, 0 turns opening the folder on and overwriting off. With no selection given,
  // the third flag is written as 0 and everything is extracted.
  WriteJobWithPython("extraction([(" + Py("lzma1.7z") + "," + Py(dir / "lzma1.7z") + "," + Py(dir / "out1") + "), (" +
                     Py("copy.7z") + "," + Py(dir / "copy.7z") + "," + Py(dir / "out2") + ")], 1, 0)");
  struct stat st {};
  ASSERT_EQ(::stat(KestJobFilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto r = RunKest7z(dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_FALSE(fs::Exists(KestJobFilePath()));
  EXPECT_EQ(ResultText(), "1");
  for (const char* opt : {"lzma1", "copy"}) {
    // opt is a char pointer; wrapping one side in std::string makes this compare the text and not
    // the addresses.
    std::string out = dir / (opt == std::string("lzma1") ? "out1" : "out2");
    auto d = test::Run("diff -r " + test::Quote(dir / (std::string("ref-") + opt)) + " " + test::Quote(out));
    EXPECT_EQ(d.exitCode, 0) << d.out;
    struct stat a {}, b {};
    ASSERT_EQ(::stat((dir / "src/a.txt").c_str(), &a), 0);
    ASSERT_EQ(::stat((out + "/a.txt").c_str(), &b), 0);
    // diff looks at contents only, so the time needs its own check. The 2019 date set above cannot
    // be mistaken for the time of extraction.
    EXPECT_EQ(a.st_mtime, b.st_mtime);
  }
  // Both archives have their own target, and the one opened last must be that of the last archive.
  EXPECT_EQ(test::ReadFile(dir / "opened"), dir / "out2");
}

TEST(Kest7zProgram, CompressionJobReadBackByBsdtarAndPy7zr) {
  test::TempDir dir;
  fsys::create_directories(dir / "src/sub");
  test::WriteFile(dir / "src/one.txt", std::string(20000, 'x') + "end");
  test::WriteFile(dir / "src/sub/two.bin", test::RandomBytes(30000, 9));
  const std::string archive = dir / "new.7z";
  // The files are given by full path with src as the base folder. The members must therefore come
  // out as one.txt and sub/two.bin for the diff against src to match.
  WriteJobWithPython("compression(1, '', " + Py(archive) + ", " + Py(dir / "src") + ", [" + Py(dir / "src/one.txt") + ", " +
                     Py(dir / "src/sub/two.bin") + "])");
  auto r = RunKest7z(dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(ResultText(), "1");
  fsys::create_directories(dir / "bsd");
  auto x = test::Run("bsdtar -xf " + test::Quote(archive) + " -C " + test::Quote(dir / "bsd"));
  ASSERT_EQ(x.exitCode, 0) << x.out;
  auto d = test::Run("diff -r " + test::Quote(dir / "src") + " " + test::Quote(dir / "bsd"));
  EXPECT_EQ(d.exitCode, 0) << d.out;
  auto py = test::Run(test::SystemPython() + " -m py7zr t " + test::Quote(archive));
  EXPECT_EQ(py.exitCode, 0) << py.out;

  // With a password (one character is a password too): py7zr reads it back with it.
  const std::string locked = dir / "locked.7z";
  WriteJobWithPython("compression(1, 'k', " + Py(locked) + ", " + Py(dir / "src") + ", [" + Py(dir / "src/one.txt") + "])");
  r = RunKest7z(dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(ResultText(), "1");
  // Only the last three characters are printed: the "end" that follows 20000 x's, which shows that
  // the member was decrypted through to its tail.
  auto back = test::Run(test::SystemPython() + " -c " +
                        test::Quote("import py7zr, sys\nz = py7zr.SevenZipFile(sys.argv[1], password='k')\n"
                                    "print(z.readall()['one.txt'].read().decode()[-3:])") +
                        " " + test::Quote(locked));
  EXPECT_EQ(back.out, "end\n");
  EXPECT_NE(test::Run("bsdtar -xOf " + test::Quote(locked)).exitCode, 0);  // not readable without it
}

// The window in-process: keys, the pause caption, the close box as a stop request.
TEST(Kest7zWindow, KeysPauseCaptionAndTheCloseBox) {
  test::TempDir dir;
  fsys::create_directories(dir / "src");
  test::WriteFile(dir / "src/a.txt", "alpha");
  ASSERT_EQ(test::Run("bsdtar --format 7zip -cf " + test::Quote(dir / "a.7z") + " -C " + test::Quote(dir / "src") + " a.txt").exitCode, 0);
  KestJob job;
  job.archives = {{"a.7z", dir / "a.7z", dir / "out"}};
  ASSERT_TRUE(WriteKestJobFile(job));
  test::WriteFile(KestResultFilePath(), "0");

  CSevenZipMainDialog dlg;
  // Long enough for the zero timer below to press pause before the worker starts, and short enough
  // that the worker has started by the time of the close at 500 ms.
  dlg.m_nStartDelayMs = 100;
  std::vector<std::string> messages;
  // Stands in for the message box, which would otherwise wait for a user and block the test.
  dlg.m_showMessage = [&](const std::string& t, const std::string&, unsigned) {
    messages.push_back(t);
    return 1;
  };
  // Both are set inside timer callbacks that run in DoModal's event loop. Checking them afterwards
  // shows that the callbacks really ran.
  bool checked = false, stillOpenAfterClose = false;
  QTimer::singleShot(0, &dlg, [&] {
    EXPECT_EQ(dlg.windowTitle().toStdString(), "압축 풀기 - a.7z");
    EXPECT_FALSE(fs::Exists(KestResultFilePath()));  // the stale result went at the start
    // A plain QDialog closes on Escape, and Return can press its default button; this window must
    // ignore both.
    QTest::keyClick(&dlg, Qt::Key_Return);
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_TRUE(dlg.isVisible());
    // The caption names what the next click will do. Three clicks go paused, running, paused, so
    // the job ends up held.
    dlg.PauseButton()->click();
    EXPECT_EQ(dlg.PauseButton()->text().toStdString(), "시 작");
    dlg.PauseButton()->click();
    EXPECT_EQ(dlg.PauseButton()->text().toStdString(), "중 지");
    dlg.PauseButton()->click();  // held: the worker starts paused
    checked = true;
  });
  QTimer::singleShot(500, &dlg, [&] {
    EXPECT_TRUE(dlg.isVisible());
    // Visibility is read straight after close(), before the event loop can run again, so it shows
    // that the close event itself did not shut the window. DoModal returns only later, once the
    // stop has taken effect.
    dlg.close();  // the close box: a stop request only
    stillOpenAfterClose = dlg.isVisible();
  });
  dlg.DoModal();
  EXPECT_TRUE(checked);
  EXPECT_TRUE(stillOpenAfterClose);
  // The worker was held from its start until the stop, so no member may have been written.
  EXPECT_FALSE(fs::Exists(dir / "out/a.txt"));
  EXPECT_EQ(ResultText(), "1");  // a cancelled extraction still reports 1
  EXPECT_TRUE(messages.empty());
}

TEST(Kest7zWindow, CancelledCompressionAndDamagedJob) {
  test::TempDir dir;
  test::WriteFile(dir / "f.txt", "data");
  {
    KestJob job;
    job.extract = false;
    job.archivePath = dir / "new.7z";
    job.baseFolder = dir.path();
    job.files = {dir / "f.txt"};
    ASSERT_TRUE(WriteKestJobFile(job));
    CSevenZipMainDialog dlg;
    // A minute's delay keeps the worker from starting before the click, so this covers a cancel
    // ahead of any compression.
    dlg.m_nStartDelayMs = 60000;
    QTimer::singleShot(0, &dlg, [&] {
      EXPECT_EQ(dlg.windowTitle().toStdString(), "압축 - new.7z");
      dlg.CancelButton()->click();
    });
    dlg.DoModal();
    EXPECT_EQ(ResultText(), "0");
    EXPECT_FALSE(fs::Exists(dir / "new.7z"));
  }
  {
    // A cancelled job that was adding to an existing archive must not get it deleted.
    test::WriteFile(dir / "old.7z", "earlier entries");
    KestJob job;
    job.extract = false;
    // This flag is what changes the outcome: the same cancel reports 0 and leaves no archive for a
    // new one, but reports 1 and keeps the file here.
    job.newArchive = false;
    job.archivePath = dir / "old.7z";
    job.files = {dir / "f.txt"};
    ASSERT_TRUE(WriteKestJobFile(job));
    CSevenZipMainDialog dlg;
    dlg.m_nStartDelayMs = 60000;
    QTimer::singleShot(0, &dlg, [&] { dlg.CancelButton()->click(); });
    dlg.DoModal();
    EXPECT_EQ(ResultText(), "1");
    EXPECT_EQ(test::ReadFile(dir / "old.7z"), "earlier entries");
  }
  {
    // A damaged job file: told, deleted, and the result says nothing was cancelled.
    ASSERT_TRUE(fs::WriteFileAtomic(KestJobFilePath(), std::string("\0\5\0\0\0", 5), 0600));
    // No timer presses anything in this case; the dialog has to end by itself once the message is
    // answered.
    CSevenZipMainDialog dlg;
    std::vector<std::string> messages;
    dlg.m_showMessage = [&](const std::string& t, const std::string&, unsigned) {
      messages.push_back(t);
      return 1;
    };
    dlg.DoModal();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], kJobFileDamagedText);
    EXPECT_FALSE(fs::Exists(KestJobFilePath()));
    EXPECT_EQ(ResultText(), "1");
  }
}

TEST(Kest7zWindow, MinimisedTitleShowsThePercentAndTheAboutBox) {
  CSevenZipMainDialog dlg;
  dlg.show();
  // Kept to check that restoring the window brings back the exact title, with no percent left in
  // it.
  std::string before = dlg.windowTitle().toStdString();
  dlg.setWindowState(Qt::WindowMinimized);
  ASSERT_NE(dlg.MiniProgress(), nullptr);
  EXPECT_NE(dlg.windowTitle().toStdString().find('%'), std::string::npos) << dlg.windowTitle().toStdString();
  dlg.setWindowState(Qt::WindowNoState);
  EXPECT_EQ(dlg.windowTitle().toStdString(), before);
  dlg.hide();

  CSevenZipAboutDialog about;
  EXPECT_EQ(about.windowTitle().toStdString(), "케스트렐 정보");
  bool version = false;
  // The loop accepts the version text on any label, so the layout of the box may change but the
  // wording may not.
  for (QLabel* l : about.findChildren<QLabel*>()) version = version || l->text() == QStringLiteral("케스트렐 버전 3.5");
  EXPECT_TRUE(version);
  about.show();
  QTest::keyClick(&about, Qt::Key_Escape);
  EXPECT_TRUE(about.isVisible());
  // The button is looked up by its object name "ok", not by its caption. Renaming it makes
  // findChild return null, and the click would then crash.
  about.findChild<QPushButton*>(QStringLiteral("ok"))->click();
  EXPECT_FALSE(about.isVisible());
}
