// The extract front end in windows: the extract-options dialog, the folder tree, the Make-EXE
// dialog, and the main window's extract, double-click open and Platter commands.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <sys/stat.h>

#include "common/folders.h"
#include "browser/extract_options_dialog.h"
#include "browser/kestrel_doc.h"
#include "browser/kestrel_view.h"
#include "browser/main_frame.h"
#include "browser/make_exe_dialog.h"
#include "common/kest_job.h"
#include "extract/extract_dialog.h"
#include "platform/fs.h"
#include "platform/opener.h"
#include "platform/registry.h"
#include "tests/widgets/widget_test_util.h"
#include "widgets/new_folder_dialog.h"
#include "widgets/shell_folder_tree.h"

using namespace kestrel;
using test::Quote;
using test::TempDir;

namespace {

// Whole-tree comparison through diff: identical names and contents.
bool SameTree(const std::string& a, const std::string& b) {
  // diff exits with 0 only when it finds no difference, with 1 when it finds some and 2 on
  // trouble, so a missing tree also counts as different.
  return test::Run("diff -r " + Quote(a) + " " + Quote(b)).exitCode == 0;
}

// Replaces the three extraction routes with lines in a log, so a test can see which route each
// archive took and to which folder, without reading an archive. The functions made by Runner()
// capture this object, so it must outlive the dialog that holds them.
struct ScriptedRun {
  std::vector<std::string> log;
  ExtractRunner Runner() {
    ExtractRunner r;
    // Real dialog objects are still made, because the run functions below read the names and
    // folders the caller has put into them.
    r.makeProgress = [] { return std::make_unique<CExtractProgressDialog>(nullptr); };
    r.makeCabinet = [] { return std::make_unique<CExtractProgressDialog>(nullptr); };
    r.runProgress = [this](CExtractProgressDialog& d) {
      // Name i belongs to target folder i; the two arrays are walked as one, giving one log line
      // per archive.
      for (size_t i = 0; i < d.m_arrArchiveNames.size(); ++i)
        log.push_back("progress " + d.m_arrArchiveNames[i] + " -> " + d.m_arrTargetFolders[i]);
    };
    r.runCabinet = [this](CExtractProgressDialog& d) {
      for (size_t i = 0; i < d.m_arrArchiveNames.size(); ++i)
        log.push_back("cabinet " + d.m_arrArchiveNames[i] + " -> " + d.m_arrTargetFolders[i]);
    };
    // Only the display name and target are logged. Returning true reports a successful start, and
    // the option flags and the string list are ignored.
    r.startKest7z = [this](const std::vector<KestJobArchive>& a, bool, bool, bool, const std::vector<std::string>&) {
      for (const auto& x : a) log.push_back("kest7z " + x.displayName + " -> " + x.targetFolder);
      return true;
    };
    return r;
  }
};

// Deletes the remembered extract options, so that a test begins with the built-in defaults and not
// with boxes saved by the test or case before it.
void ClearLastState() { reg::DeleteKey(reg::Root::CurrentUser, "Software\\Kestrel\\LastState\\Extract"); }

}  // namespace

TEST(ExtractOptionsDialog, ShowModeThreeRoutesWithoutShowingAndRemembersOptions) {
  ClearLastState();
  TempDir dir;
  ScriptedRun run;
  bool everShown = false;
  {
    CExtractOptionsDialog dlg;
    dlg.m_request.names = {"a.zip", "b.cab", "c.7z"};
    dlg.m_request.paths = {dir / "a.zip", dir / "b.cab", dir / "c.7z"};
    dlg.m_request.targets = {dir.path(), dir.path(), dir.path()};
    // With this mode DoModal() goes straight to the extraction; the poll below watches that the
    // dialog never becomes visible on the way.
    dlg.m_nShowMode = 3;
    dlg.m_runner = run.Runner();
    // Returns false each time so that it keeps looking for as long as DoModal() runs, instead of
    // ending after its first look.
    auto poll = test::Poll([&] { everShown |= dlg.isVisible(); return false; });
    dlg.DoModal();
    EXPECT_TRUE(dlg.m_bExtracted);
    // Remembered defaults the first time.
    EXPECT_TRUE(dlg.ExpandDirBox()->isChecked());
    EXPECT_TRUE(dlg.OpenFolderBox()->isChecked());
    EXPECT_FALSE(dlg.OverwriteBox()->isChecked());
    EXPECT_FALSE(dlg.UpdateBox()->isChecked());
  }
  EXPECT_FALSE(everShown);
  // The ending picks the route: .zip goes to the progress run, .cab to the cabinet run and .7z to
  // kest7z. Since ExpandDir is on, each target gains the archive's name without its ending, so
  // a.zip goes to the folder a.
  EXPECT_EQ(run.log, (std::vector<std::string>{"progress a.zip -> " + dir / "a", "cabinet b.cab -> " + dir / "b",
                                               "kest7z c.7z -> " + dir / "c"}));
  // The options are saved as the words TRUE and FALSE. A value that was never written reads as an
  // empty string here and fails the comparison.
  for (const char* v : {"ExpandDir", "OpenFolder"})
    EXPECT_EQ(reg::GetString(reg::Root::CurrentUser, "Software\\Kestrel\\LastState\\Extract", v).value_or(""), "TRUE");
  for (const char* v : {"OverWrite", "Update"})
    EXPECT_EQ(reg::GetString(reg::Root::CurrentUser, "Software\\Kestrel\\LastState\\Extract", v).value_or(""), "FALSE");
}

// The shown dialog: the check boxes and the folder text decide the targets.
TEST(ExtractOptionsDialog, ShownDialogHonoursTypedTextChecksAndTreeClicks) {
  TempDir home;
  // Typed relative text and an emptied field are both resolved from the home folder, so HOME
  // points into the temporary folder for the length of the test.
  test::ScopedEnv h("HOME", home.path());
  fs::CreateFolders(home / "picked");
  struct Case {
    const char* what;
    std::function<void(CExtractOptionsDialog&)> act;
    std::vector<std::string> want;
  };
  const std::string archiveDir = home / "arch";
  // Each case is an action on the open dialog and the log line it should lead to. With the
  // folder-name box on, /x is added to the chosen folder; the cases that turn it off get the
  // folder exactly as chosen.
  const std::vector<Case> cases = {
      {"defaults: one folder per archive beside it", [](CExtractOptionsDialog&) {}, {"progress x.tgz -> " + archiveDir + "/x"}},
      {"use folder name off", [](CExtractOptionsDialog& d) { d.ExpandDirBox()->setChecked(false); },
       {"progress x.tgz -> " + archiveDir}},
      {"typed relative text from the home folder",
       [](CExtractOptionsDialog& d) {
         d.ExpandDirBox()->setChecked(false);
         d.FolderEdit()->selectAll();
         QTest::keyClicks(d.FolderEdit(), "out/here");
       },
       {"progress x.tgz -> " + home / "out/here"}},
      {"emptied text means the home folder",
       [](CExtractOptionsDialog& d) {
         d.FolderEdit()->selectAll();
         QTest::keyClick(d.FolderEdit(), Qt::Key_Delete);
       },
       {"progress x.tgz -> " + home / "x"}},
      {"a click in the tree",
       [&](CExtractOptionsDialog& d) {
         d.ExpandDirBox()->setChecked(false);
         // A failed ASSERT leaves only this lambda. The Extract button is still pressed
         // afterwards, so the dialog closes and the test goes on to the comparison.
         ASSERT_TRUE(d.Tree()->ExpandToPath(home / "picked"));
         QTreeWidgetItem* it = d.Tree()->ItemFor(home / "picked");
         ASSERT_NE(it, nullptr);
         // The click goes to a position in the viewport, so the row has to be scrolled into view
         // before its rectangle is of any use.
         d.Tree()->scrollToItem(it);
         QTest::mouseClick(d.Tree()->viewport(), Qt::LeftButton, {}, d.Tree()->visualItemRect(it).center());
       },
       {"progress x.tgz -> " + home / "picked"}},
      {"a new folder",
       [](CExtractOptionsDialog& d) {
         d.ExpandDirBox()->setChecked(false);
         // Set up before the button is clicked, because click() does not return until the
         // new-folder dialog it opens has been answered.
         auto answer = test::Poll([] {
           auto* nf = test::FindVisible<CNewFolderDlg>();
           if (!nf) return false;
           nf->NameEdit()->setText("made");
           nf->OkButton()->click();
           return true;
         });
         d.NewFolderButton()->click();
       },
       {"progress x.tgz -> " + archiveDir + "/made"}},
  };
  fs::CreateFolders(archiveDir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each run saves its boxes. Without this, a case that turned the folder-name box off would
    // pass that on to the next one, which counts on the default.
    ClearLastState();
    ScriptedRun run;
    CExtractOptionsDialog dlg;
    dlg.m_request.names = {"x.tgz"};
    dlg.m_request.paths = {archiveDir + "/x.tgz"};
    dlg.m_request.targets = {archiveDir};
    dlg.m_runner = run.Runner();
    auto poll = test::Poll([&] {
      if (!dlg.isVisible()) return false;
      EXPECT_EQ(dlg.windowTitle(), QStringLiteral("압축풀기 - x.tgz"));
      // The field shows the bare target folder even though the folder-name box is on; the /x is
      // added only when the extraction starts.
      EXPECT_EQ(dlg.FolderEdit()->text().toStdString(), archiveDir);
      c.act(dlg);
      dlg.ExtractButton()->click();
      return true;
    });
    dlg.DoModal();
    EXPECT_EQ(run.log, c.want);
  }
  // Cancel extracts nothing but keeps the boxes.
  ClearLastState();
  // A dialog and log of their own for Cancel: the empty log shows that no route was taken, while
  // the ticked overwrite box must still be saved.
  ScriptedRun run;
  CExtractOptionsDialog dlg;
  dlg.m_request.names = {"x.tgz"};
  dlg.m_request.targets = {archiveDir};
  dlg.m_runner = run.Runner();
  auto poll = test::Poll([&] {
    if (!dlg.isVisible()) return false;
    dlg.OverwriteBox()->setChecked(true);
    dlg.CancelButton()->click();
    return true;
  });
  dlg.DoModal();
  EXPECT_TRUE(run.log.empty());
  EXPECT_TRUE(LoadLastState().overWrite);
}

TEST(ShellFolderTree, LazyFillRootStaysOpenZipHiddenAndClicksGivePaths) {
  TempDir dir;
  // a/skip.ZIP and a/x.zip.d are folders too, one with the ending in capitals and one with .zip in
  // the middle of its name. Both have to be left out when a is filled.
  for (const char* d : {"a/b/c", "a/skip.ZIP", "a/x.zip.d", "e"}) fs::CreateFolders(dir / d);
  test::WriteFile(dir / "a/file.txt", "not a folder");
  CShellFolderTree tree;
  tree.resize(400, 400);
  tree.show();
  tree.PopulateTree({dir.path()});
  ASSERT_EQ(tree.topLevelItemCount(), 1);
  QTreeWidgetItem* root = tree.topLevelItem(0);
  ASSERT_EQ(root->childCount(), 2);  // a, e; nothing deeper read yet
  QTreeWidgetItem* a = root->child(0);
  // No children are known before a is opened; expanding it is what reads the disk for that level.
  EXPECT_EQ(a->childCount(), 0);
  a->setExpanded(true);
  ASSERT_EQ(a->childCount(), 1);  // b only: no files, no ".zip" names in any case
  EXPECT_EQ(tree.PathOf(a->child(0)), dir / "a/b");
  // Collapsing the root is undone at once, while the folder a below it may be closed as usual.
  root->setExpanded(false);
  EXPECT_TRUE(root->isExpanded());
  a->setExpanded(false);
  EXPECT_FALSE(a->isExpanded());

  // Reaches c although that level has not been read yet, accepts the slash at the end and makes
  // the folder the current item. A missing folder or a path outside the root gives false.
  EXPECT_TRUE(tree.ExpandToPath(dir / "a/b/c/"));
  EXPECT_EQ(tree.PathOf(tree.currentItem()), dir / "a/b/c");
  EXPECT_FALSE(tree.ExpandToPath(dir / "a/missing"));
  EXPECT_FALSE(tree.ExpandToPath("/elsewhere"));

  QString clicked;
  QObject::connect(&tree, &CShellFolderTree::pathClicked, [&](const QString& p) { clicked = p; });
  QTreeWidgetItem* e = tree.ItemFor(dir / "e");
  ASSERT_NE(e, nullptr);
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(e).center());
  EXPECT_EQ(clicked.toStdString(), dir / "e");
  // A click records the path in the tree's own fields as well as sending the signal.
  EXPECT_TRUE(tree.m_bPathChanged);
  EXPECT_EQ(tree.m_strSelectedPath, dir / "e");
}

TEST(MakeExeDialog, CancelAndCloseBoxEmptyBothConfirmReturnsBoth) {
  enum How { Confirm, Cancel, CloseBox };
  // All three ways start from the same proposal and change the file name before closing. Only
  // Confirm may return the change; the other two must give back neither the new name nor the
  // proposed folder.
  for (How how : {Confirm, Cancel, CloseBox}) {
    SCOPED_TRACE(int(how));
    CMakeExeDialog dlg;
    dlg.m_strFolder = "/tmp/out";
    dlg.m_strFileName = "a.exe";
    auto poll = test::Poll([&] {
      if (!dlg.isVisible()) return false;
      EXPECT_EQ(dlg.FolderEdit()->text(), "/tmp/out");
      dlg.FileEdit()->setText("b.exe");
      if (how == Confirm) dlg.ConfirmButton()->click();
      if (how == Cancel) dlg.CancelButton()->click();
      if (how == CloseBox) dlg.close();
      return true;
    });
    dlg.DoModal();
    EXPECT_EQ(dlg.m_bCancelled, how == Confirm ? 0 : 1);
    // Read after DoModal() has returned: the same members carry the proposal in and the result
    // out, so on a cancel they have to be emptied and not left at the proposal.
    EXPECT_EQ(dlg.m_strFolder, how == Confirm ? "/tmp/out" : "");
    EXPECT_EQ(dlg.m_strFileName, how == Confirm ? "b.exe" : "");
  }
}

// The proposed folder shows whole in its field, within a 640-pixel screen; a picture shows it.
TEST(MakeExeDialog, ProposedFolderShowsWhole) {
  CMakeExeDialog dlg;
  dlg.m_strFolder = "/home/사용자/문서/다운로드/2024년 프로젝트 자료/압축 파일 모음";
  dlg.m_strFileName = "프로젝트 자료.exe";
  // The dialog is filled and shown by hand instead of through DoModal(), which would not return
  // until someone closed it.
  dlg.OnInitDialog();
  dlg.show();
  QTest::qWait(30);
  QLineEdit* edit = dlg.FolderEdit();
  QStyleOptionFrame opt;
  // Builds the option the style needs to work out the text area inside the frame. The frame width
  // comes from the current style, so the measure does not depend on one theme.
  opt.initFrom(edit);
  opt.rect = edit->rect();
  opt.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit);
  QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &opt, edit);
  // QLineEdit keeps two pixels free on each side of its text.
  EXPECT_GE(contents.width() - 4, edit->fontMetrics().horizontalAdvance(edit->text()));
  EXPECT_LE(dlg.width(), 640);
  // Saving a picture does not create missing folders, so the folder has to exist first.
  fs::CreateFolders(test::BuildDir() + "/screenshots");
  dlg.grab().save(QString::fromStdString(test::BuildDir() + "/screenshots/make_exe.png"));
  dlg.hide();
}

namespace {

// The main window started with an archive on its command line, so listing begins without a further
// command. Whatever the program would open on the desktop is recorded in opened instead. doc
// stands before frame because frame keeps working on it until it is destroyed.
struct Frame {
  CKestrelDoc doc;
  CMainFrame frame;
  std::vector<QUrl> opened;
  desktop::Opener previousOpener;
  explicit Frame(const std::string& archive) : frame(&doc, {"kestrel", QString::fromStdString(archive)}) {
    previousOpener = desktop::SetOpener([this](const std::string& t) {
      opened.push_back(QUrl::fromLocalFile(QString::fromStdString(t)));
      return desktop::OpenResult::Started;
    });
  }
  // The window is closed first, so anything it opens while closing still goes to the recorder and
  // not to the real desktop.
  ~Frame() {
    frame.close();
    desktop::SetOpener(previousOpener);
  }
  bool WaitListed() {
    return QTest::qWaitFor([&] { return doc.IsListingDone() && frame.ListingOk(); }, 15000);
  }
  // Runs the extract command, pressing "압축 풀기" in the options dialog.
  void Extract() {
    // The poll is started before the action, since trigger() does not return until the options
    // dialog has been dealt with.
    auto poll = test::Poll([] {
      auto* dlg = test::FindVisible<CExtractOptionsDialog>();
      if (!dlg) return false;
      dlg->ExtractButton()->click();
      return true;
    });
    frame.Action(ID_EXTRACT)->trigger();
  }
  // Compares the first column only and gives -1 for a name that is not listed; callers check for
  // that before using the row.
  int Row(const QString& name) {
    for (int r = 0; r < frame.ListView()->RowCount(); ++r)
      if (frame.ListView()->CellText(r, 0) == name) return r;
    return -1;
  }
};

}  // namespace

// Every kind through the browser's extract command, against the oracle tool's extraction.
TEST(MainWindowExtract, ZipLzhTgzMatchTheOracleTools) {
  TempDir dir;
  std::string src = dir / "src";
  fs::CreateFolders(src + "/d/e");
  std::string text;
  // Eleven different lines repeated over 300 rows compress well, while the random bytes in b.bin
  // hardly compress at all, so each format is tried on both sorts of content.
  for (int i = 0; i < 300; ++i) text += "row " + std::to_string(i % 11) + "\n";
  test::WriteFile(src + "/a.txt", text);
  test::WriteFile(src + "/d/b.bin", test::RandomBytes(2000, 3));
  test::WriteFile(src + "/d/e/c.txt", "c");
  struct Kind {
    const char* name;
    std::string make, oracle;
  };
  // make runs in the source folder and oracle in an empty folder beside it, which is why both
  // reach the archive through "../".
  const std::vector<Kind> kinds = {
      {"k.zip", "zip -q -r ../k.zip a.txt d", "unzip -q ../k.zip"},
      {"k.lzh", "jlha a ../k.lzh a.txt d/b.bin d/e/c.txt", "lhasa -xq ../k.lzh"},
      {"k.tgz", "tar czf ../k.tgz a.txt d", "tar xzf ../k.tgz"},
  };
  ClearLastState();
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(test::Run(k.make, src).exitCode, 0);
    std::string oracle = dir / (std::string("oracle-") + k.name);
    fs::CreateFolders(oracle);
    ASSERT_EQ(test::Run(k.oracle, oracle).exitCode, 0);
    Frame f(dir / k.name);
    ASSERT_TRUE(f.WaitListed());
    f.Extract();
    // All three names begin with k, so this gives "k", the folder the default options create for
    // each archive.
    std::string stem = std::string(k.name).substr(0, 1);
    EXPECT_TRUE(SameTree(dir / stem, oracle));
    ASSERT_EQ(f.opened.size(), 1u);  // "압축 푼후 보여주기": the target folder
    EXPECT_EQ(f.opened[0].toLocalFile().toStdString(), dir / stem);
    // The next kind extracts into the same folder k. Without this, leftovers could hide a file it
    // failed to write.
    test::Run("rm -rf " + Quote(dir / stem));
  }
}

TEST(MainWindowExtract, DoubleClickOpensTheEntryFromTheScratchFolder) {
  TempDir dir;
  fs::CreateFolders(dir / "src");
  test::WriteFile(dir / "src/open me.txt", "hello");
  test::WriteFile(dir / "src/other.txt", "other");
  fs::CreateFolders(dir / "src/fold");
  test::WriteFile(dir / "src/fold/in.txt", "in");
  ASSERT_EQ(test::Run("zip -q -r ../z.zip fold 'open me.txt' other.txt", dir / "src").exitCode, 0);
  ClearLastState();
  // A known value to compare with at the end, which shows whether the silent extraction behind the
  // double-click has touched the saved options.
  reg::SetString(reg::Root::CurrentUser, "Software\\Kestrel\\LastState\\Extract", "OverWrite", "FALSE");
  Frame f(dir / "z.zip");
  ASSERT_TRUE(f.WaitListed());
  // A folder row opens nothing.
  CKestrelView* fv = f.frame.ListView();
  int folderRow = f.Row("fold");
  ASSERT_GE(folderRow, 0);
  fv->selectionModel()->select(fv->model()->index(folderRow, 0),
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  emit fv->doubleClicked(fv->model()->index(folderRow, 0));
  // That nothing happens can only be seen by giving it time to happen; a check right after the
  // signal could pass too early.
  QTest::qWait(200);
  EXPECT_TRUE(f.opened.empty());
  int row = f.Row("open me.txt");
  ASSERT_GE(row, 0);
  CKestrelView* v = f.frame.ListView();
  QRect rect = v->visualRect(v->model()->index(row, 0));
  // A single click comes first to select the row, as it would with a real mouse. The two together
  // must still open the file only once.
  QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, rect.center());
  QTest::mouseDClick(v->viewport(), Qt::LeftButton, {}, rect.center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.opened.empty(); }, 10000));
  ASSERT_EQ(f.opened.size(), 1u);
  std::string file = f.opened[0].toLocalFile().toStdString();
  EXPECT_EQ(file, f.frame.OpenScratchFolder() + "/open me.txt");
  EXPECT_EQ(test::ReadFile(file), "hello");
  // Only the entry that was double-clicked is extracted, not the whole archive.
  EXPECT_FALSE(fs::Exists(f.frame.OpenScratchFolder() + "/other.txt"));
  // The silent run leaves the user's remembered options alone.
  EXPECT_EQ(reg::GetString(reg::Root::CurrentUser, "Software\\Kestrel\\LastState\\Extract", "OverWrite").value_or(""),
            "FALSE");
}

TEST(MainWindowHandoffs, PlatterMinimisesThenRestoresOnceItHasGone) {
  kestrel::test::MachineLock lock("platter");  // the watch sees every "platter" process on the machine
  TempDir install;
  // The program folder is looked up through this registry value, so the command finds the script
  // written below at Kestrel/platter under the temporary folder.
  reg::SetString(reg::Root::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrel",
                 "InstallLocation", install.path());
  std::string platter = install / "Kestrel/platter";
  test::WriteFile(platter, "#!/bin/sh\nsleep 2\n");
  // A freshly written file cannot be started until it has the execute bit.
  chmod(platter.c_str(), 0755);
  TempDir dir;
  fs::CreateFolders(dir / "src");
  test::WriteFile(dir / "src/f.txt", "disc");
  ASSERT_EQ(test::Run("genisoimage -quiet -o ../d.iso .", dir / "src").exitCode, 0);
  {
    Frame f(dir / "d.iso");
    ASSERT_TRUE(f.WaitListed());
    // Set before the command starts the watch. With a check every 200 ms, the script's two seconds
    // span about ten checks.
    f.frame.m_nPlatterCheckMs = 200;
    ASSERT_TRUE(f.frame.Action(ID_VIRTUAL_CD)->isEnabled());
    f.frame.Action(ID_VIRTUAL_CD)->trigger();
    EXPECT_TRUE(f.frame.isMinimized());
    EXPECT_EQ(test::ReadFile(kestrel::VcdListPath()), dir / "d.iso");
    EXPECT_TRUE(QTest::qWaitFor([&] { return handoff::IsPlatterRunning(); }, 3000));
    // Long enough for about two checks while the script still sleeps; the window must not come
    // back just because a check took place.
    QTest::qWait(400);
    EXPECT_TRUE(f.frame.isMinimized());  // still running
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.frame.isMinimized(); }, 8000));
    EXPECT_FALSE(handoff::IsPlatterRunning());
    EXPECT_FALSE(f.frame.IsWatchingPlatter());
  }
  // Done after the inner block has closed the window, so the watch is over before the install
  // location disappears.
  reg::DeleteKey(reg::Root::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrel");
}

// Timer 10: no result keeps polling; "1" opens the archive; "0" removes an unfinished new archive.
TEST(MainWindowHandoffs, Kest7zPollWaitsThenActsOnTheResult) {
  TempDir dir;
  fs::CreateFolders(dir / "src");
  test::WriteFile(dir / "src/n.txt", "new");
  // Two copies of one archive, so the success and the failure below can each be checked on a file
  // of its own.
  ASSERT_EQ(test::Run("zip -q ../made.zip n.txt && cp ../made.zip ../gone.zip", dir / "src").exitCode, 0);
  CKestrelDoc doc;
  CMainFrame frame(&doc, {"kestrel"});
  frame.m_nKest7zFirstPollMs = 50;
  frame.m_nKest7zPollMs = 50;
  ::unlink(KestResultFilePath().c_str());

  // The result file has been removed just before, so the watch starts with nothing to read. The
  // true marks the archive as new, which is what allows a failed job to delete it.
  frame.WatchKest7zJob({dir / "made.zip", true});
  // With both intervals at 50 ms this covers about five polls, none of which finds a result.
  QTest::qWait(300);
  EXPECT_TRUE(frame.IsWatchingKest7z());  // nothing yet: still polling
  test::WriteFile(KestResultFilePath(), "1");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !frame.IsWatchingKest7z(); }, 5000));
  frame.WaitForListing();
  EXPECT_EQ(doc.m_strArchivePath, dir / "made.zip");
  EXPECT_EQ(frame.m_bArchiveOpen, 1);
  // The result is used up once it has been read; a "1" left lying here would be taken as the
  // answer to the next job.
  EXPECT_FALSE(fs::Exists(KestResultFilePath()));

  frame.WatchKest7zJob({dir / "gone.zip", true});
  test::WriteFile(KestResultFilePath(), "0");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !frame.IsWatchingKest7z(); }, 5000));
  // The failed job removes only its own archive; made.zip, the result of the earlier job, stays.
  EXPECT_FALSE(fs::Exists(dir / "gone.zip"));
  EXPECT_TRUE(fs::Exists(dir / "made.zip"));
  frame.close();
}

// The window runner runs the cabinet engine in the progress window: same files as cabextract.
TEST(ExtractOptionsDialog, CabinetRunsInTheWindowLikeCabextract) {
  ClearLastState();
  TempDir dir;
  fs::CreateFolders(dir / "src/sub");
  test::WriteFile(dir / "src/one.txt", "one");
  test::WriteFile(dir / "src/sub/two.bin", test::RandomBytes(5000, 9));
  ASSERT_EQ(test::Run("gcab -cnz ../c.cab one.txt sub/two.bin", dir / "src").exitCode, 0);
  fs::CreateFolders(dir / "oracle");
  ASSERT_EQ(test::Run("cabextract -q -d " + Quote(dir / "oracle") + " " + Quote(dir / "c.cab")).exitCode, 0);
  std::vector<std::string> opened;
  CExtractOptionsDialog dlg;
  dlg.m_request.names = {"c.cab"};
  dlg.m_request.paths = {dir / "c.cab"};
  dlg.m_request.targets = {dir.path()};
  // No runner is set on this dialog, so its own one does the work, and mode 3 lets it run without
  // the options dialog being shown.
  dlg.m_nShowMode = 3;
  // Records the folder to be shown instead of opening it. With the default options that is the
  // folder c, named after the archive, and it is expected exactly once.
  dlg.m_openPath = [&](const std::string& p) { opened.push_back(p); };
  dlg.DoModal();
  EXPECT_TRUE(SameTree(dir / "c", dir / "oracle"));
  EXPECT_EQ(opened, std::vector<std::string>{dir / "c"});
}
