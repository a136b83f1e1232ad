/*
 * Drives the browser's main window with real mouse clicks, actions and command lines, and checks
 * the tree, the rows, the command states, the status bar and the logo. A test that needs an
 * archive builds or borrows one, starts a Frame and waits for the listing, which runs on its own
 * thread, before it reads the rows. The expected figures of the rows come from a separate program,
 * kdrive, and from the ratio rule repeated here. Where a command opens a dialog, a poll set up
 * beforehand answers it, since the command does not return until the dialog closes.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QPushButton>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>
#include <sstream>
#include <thread>

#include "browser/extract_options_dialog.h"
#include "browser/kestrel_doc.h"
#include "browser/kestrel_view.h"
#include "browser/left_view.h"
#include "browser/logo_button.h"
#include "browser/main_frame.h"
#include "browser/progress_bar.h"
#include "common/date_text.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "tests/browser_ui/main_window_fixture.h"
#include "widgets/password_dialog.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// One line of kdrive's list output: name, packed size, size, attributes and date in that order,
// separated by tabs.
struct KdriveLine {
  std::string name;
  uint64_t packed = 0, size = 0;
  uint32_t attr = 0;
  SYSTEMTIME st{};
};

std::vector<KdriveLine> KdriveList(const std::string& archive) {
  CommandResult r = kestrel::test::Run(Quote(BuildDir() + "/tests/kdrive") + " list " + Quote(archive));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::vector<KdriveLine> out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    KdriveLine k;
    std::string packed, size, attr, date;
    // Fields are split at tabs, so a name with blanks stays whole; the date is the last field and
    // runs to the end of the line.
    std::getline(f, k.name, '\t');
    std::getline(f, packed, '\t');
    std::getline(f, size, '\t');
    std::getline(f, attr, '\t');
    std::getline(f, date);
    k.packed = std::stoull(packed);
    k.size = std::stoull(size);
    k.attr = uint32_t(std::stoul(attr));
    int y, mo, d, h, mi, s;
    std::sscanf(date.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    k.st.wYear = uint16_t(y); k.st.wMonth = uint16_t(mo); k.st.wDay = uint16_t(d);
    k.st.wHour = uint16_t(h); k.st.wMinute = uint16_t(mi); k.st.wSecond = uint16_t(s);
    // Folder levels are separated by backslashes from here on, so a name without a backslash is an
    // entry of the root.
    for (char& c : k.name)
      if (c == '/') c = '\\';
    out.push_back(k);
  }
  return out;
}

// The row rule for the ratio column.
int Ratio(uint64_t packed, uint64_t size) {
  // An empty file or a packed size of zero shows 0, which also keeps the division below from
  // meeting a zero.
  if (size == 0 || packed == 0) return 0;
  // Large sizes lose their last three digits before the division, so the expected figure rounds as
  // the row does: 2,500,999 of 10,000,001 becomes 2500 of 10000 and gives 75.
  if (size > 10000000) {
    packed /= 1000;
    size /= 1000;
  }
  // The division drops the fraction of the packed share, so the saving rounds up: 333 of 1000 is
  // 33 and shows 67. The signed cast matters when packing made the data larger: 120 of 100 gives
  // -20, shown as 0, where unsigned arithmetic would wrap to a huge number.
  int64_t r = 100 - int64_t(packed * 100 / size);
  return r < 0 ? 0 : int(r);
}

}  // namespace

TEST(MainWindow, StartsHiddenAndShowsTheEmptyBrowser) {
  QElapsedTimer clock;
  // The clock starts before the window is built, so the 45 ms below cover construction and the
  // delay until the event loop shows it.
  clock.start();
  Frame f({"kestrel"});
  EXPECT_FALSE(f.frame.isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame.isVisible(); }, 3000));
  EXPECT_GE(clock.elapsed(), 45);
  EXPECT_EQ(f.frame.m_nShellMode, 0);
  EXPECT_EQ(f.frame.windowTitle(), QStringLiteral("케스트렐 v3.5"));
  EXPECT_EQ(f.frame.LeftView()->topLevelItemCount(), 0);
  EXPECT_EQ(f.frame.ListView()->RowCount(), 0);
  EXPECT_EQ(f.frame.MessagePane()->text(), QStringLiteral("준비"));
  EXPECT_FALSE(f.frame.Action(ID_EXTRACT)->isEnabled());
  EXPECT_TRUE(f.frame.Action(ID_FILE_OPEN_ARCHIVE)->isEnabled());
  // The toolbar: six buttons with their own texts, in this order.
  QStringList texts;
  for (QAction* a : f.frame.ToolBar()->actions()) texts << a->text();
  EXPECT_EQ(texts, QStringList({"새 압축", "압축열기", "추가하기", "압축풀기", "가상시디", "시디굽기"}));
}

TEST(MainWindow, CommandLineZipShowsTreeAndRowsAsListed) {
  TempDir dir;
  std::string zip = MakeToolZip(dir);
  Frame f({"kestrel", QString::fromStdString(zip)});
  ASSERT_TRUE(f.WaitListed());
  EXPECT_EQ(f.frame.m_nShellMode, 1);
  EXPECT_EQ(f.frame.m_strCurrentArchive, zip);

  // Tree: root = file name; folders in discovery order, nested under their parents.
  CLeftView* tree = f.frame.LeftView();
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* root = tree->topLevelItem(0);
  EXPECT_EQ(root->text(0), "t.zip");
  ASSERT_EQ(root->childCount(), 2);
  EXPECT_EQ(root->child(0)->text(0), "d");
  EXPECT_EQ(root->child(1)->text(0), "h");
  ASSERT_EQ(root->child(0)->childCount(), 1);
  EXPECT_EQ(root->child(0)->child(0)->text(0), "f");
  EXPECT_EQ(tree->currentItem(), nullptr);  // after a listing nothing is selected

  // Rows: folder rows first (once each), then the root files with the kdrive figures.
  std::vector<std::string> want0 = {"d", "h"}, want1 = {"", ""}, want2 = {"", ""}, want3 = {"", ""}, want5 = {"", ""};
  for (const KdriveLine& k : KdriveList(zip)) {
    // Folder entries and files below a folder are left out: the list first shows the root, where
    // a.txt, b.bin and empty.txt remain.
    if (k.attr != kAttrFile || k.name.find('\\') != std::string::npos) continue;
    want0.push_back(k.name);
    want1.push_back(std::to_string(k.packed));
    want2.push_back(std::to_string(k.size));
    want3.push_back(std::to_string(Ratio(k.packed, k.size)) + "%");
    want5.push_back(FormatDateText(k.st, HourZero::AsTwelve));
  }
  // Two folders and three root files. The check stops the test when the tool's output gave fewer,
  // before the columns are compared.
  ASSERT_EQ(want0.size(), 5u);
  EXPECT_EQ(f.Column(0), want0);
  EXPECT_EQ(f.Column(1), want1);
  EXPECT_EQ(f.Column(2), want2);
  EXPECT_EQ(f.Column(3), want3);
  EXPECT_EQ(f.Column(5), want5);
  std::vector<std::string> types = f.Column(4);
  EXPECT_EQ(types[0], "File Folder");
  EXPECT_NE(types[2], "");  // a.txt: a type name from the MIME database
  // Compressible text shows a real ratio; random data none.
  EXPECT_GT(std::stoi(f.Column(3)[2]), 50);
  EXPECT_EQ(f.Column(3)[3], "0%");

  EXPECT_EQ(f.frame.m_bArchiveOpen, 1);
  EXPECT_EQ(f.frame.m_bArchiveEditable, 1);
  EXPECT_TRUE(f.frame.Action(ID_EXTRACT)->isEnabled());
  EXPECT_TRUE(f.frame.Action(ID_ADD_FILES)->isEnabled());
}

TEST(MainWindow, ClicksAndParentRowKeepTreeAndListInStep) {
  TempDir dir;
  Frame f({"kestrel", QString::fromStdString(MakeToolZip(dir))});
  ASSERT_TRUE(f.WaitListed());
  f.ClickRow("d");
  EXPECT_EQ(f.CurrentTreePath(), "t.zip/d");
  EXPECT_EQ(f.Column(0), (std::vector<std::string>{"..", "f", "e.txt"}));
  EXPECT_EQ(f.Column(4)[0], "Parent Folder");
  f.ClickRow("f");
  EXPECT_EQ(f.CurrentTreePath(), "t.zip/d/f");
  EXPECT_EQ(f.Column(0), (std::vector<std::string>{"..", "g.txt"}));
  f.ClickRow("..");
  EXPECT_EQ(f.CurrentTreePath(), "t.zip/d");
  EXPECT_EQ(f.Column(0), (std::vector<std::string>{"..", "f", "e.txt"}));
  f.ClickRow("..");
  EXPECT_EQ(f.CurrentTreePath(), "t.zip");
  EXPECT_EQ(f.Column(0)[0], "d");
  // Clicking a file row navigates nowhere.
  f.ClickRow("a.txt");
  EXPECT_EQ(f.CurrentTreePath(), "t.zip");
  // The tree drives the list too.
  f.frame.LeftView()->setCurrentItem(f.frame.LeftView()->NodeItem(2));  // h
  EXPECT_EQ(f.Column(0), (std::vector<std::string>{"..", "i.txt"}));
  f.ClickRow("..");
  EXPECT_EQ(f.CurrentTreePath(), "t.zip");
  // The selection reaches the document as whole entry paths.
  f.ClickRow("d");
  f.frame.ListView()->selectAll();
  // Inside d the rows are "..", f and e.txt. The parent row adds nothing, while f brings its own
  // entry and the file below it, so the selection holds three paths.
  f.doc.CollectSelection();
  std::vector<std::string> sel = f.doc.m_saSelection;
  std::sort(sel.begin(), sel.end());
  for (std::string& s : sel)
    for (char& c : s)
      if (c == '\\') c = '/';
  EXPECT_EQ(sel, (std::vector<std::string>{"d/e.txt", "d/f/", "d/f/g.txt"}));
}

TEST(MainWindow, CommandAvailabilityFollowsTheTable) {
  struct Case { int type; int editable; };
  for (Case c : {Case{kTypeZip, 1}, Case{kTypeTar, 1}, Case{kTypeLzh, 1}, Case{kTypeTgz, 1}, Case{kTypeBz2, 1},
                 Case{kType7z, 1}, Case{kTypeJar, 1}, Case{kTypeRar, 0}, Case{kTypeCab, 0}, Case{kTypeGz, 0},
                 Case{kTypeAlz, 0}, Case{kTypeTarZ, 0}, Case{kTypeZ, 0}, Case{kTypeZoo, 0}, Case{kTypeArj, 0},
                 Case{kTypeRpm, 0}, Case{kTypeIso, 0}, Case{kTypeNrg, 0}, Case{kTypeLcd, 0}}) {
    // Both start at values no case expects, so a call that left one unset would fail.
    int open = 0, editable = -1;
    CMainFrame::FlagsForType(c.type, &open, &editable);
    EXPECT_EQ(open, 1) << c.type;
    EXPECT_EQ(editable, c.editable) << c.type;
  }

  // Real opens: a zip enables extract; a file that is no archive is refused and changes nothing.
  TempDir dir;
  std::string zip = MakeToolZip(dir);
  // The name says zip but the content does not, so the refusal must come from looking into the
  // file.
  WriteFile(dir / "notes.zip", "just text, no archive");
  std::vector<std::string> messages;
  auto old = SetMessageHandler([&](const std::string& t, const std::string&, unsigned) {
    messages.push_back(t);
    return IDOK;
  });
  Frame f({"kestrel"});
  f.frame.OpenArchiveFile(zip);
  ASSERT_TRUE(f.WaitListed());
  EXPECT_TRUE(f.frame.Action(ID_EXTRACT)->isEnabled());
  f.frame.OpenArchiveFile(dir / "notes.zip");
  EXPECT_EQ(messages, std::vector<std::string>{kUnsupportedFormatText});
  EXPECT_EQ(f.frame.m_bArchiveOpen, 1);
  EXPECT_EQ(f.frame.m_bArchiveEditable, 1);
  SetMessageHandler(old);
}

TEST(MainWindow, ExtractCommandWritesTheSelectedRows) {
  TempDir dir;
  std::string zip = MakeToolZip(dir);
  Frame f({"kestrel", QString::fromStdString(zip)});
  ASSERT_TRUE(f.WaitListed());
  f.ClickRow("d");
  f.frame.ListView()->selectAll();  // "..", f, e.txt
  // The poll has to exist before the action is triggered, because the trigger returns only after
  // the dialog and the extraction have ended. That is why the files can be read right after it
  // without a wait.
  auto press = Poll([] {
    auto* dlg = FindVisible<CExtractOptionsDialog>();
    if (!dlg) return false;
    dlg->ExtractButton()->click();
    return true;
  });
  f.frame.Action(ID_EXTRACT)->trigger();
  // The output goes beside the archive into a folder with its name minus .zip, and entries keep
  // their whole path, so d/ appears again although the list stood inside d.
  std::string out = dir / "t";
  EXPECT_EQ(ReadFile(out + "/d/e.txt"), ReadFile(dir / "src/d/e.txt"));
  EXPECT_EQ(ReadFile(out + "/d/f/g.txt"), ReadFile(dir / "src/d/f/g.txt"));
  EXPECT_FALSE(fs::Exists(out + "/a.txt"));
  // Extraction ends by opening the output folder on the desktop, once.
  ASSERT_EQ(f.opened.size(), 1u);
  EXPECT_EQ(f.opened[0], out);
}

TEST(MainWindow, OpenCommandOffersTheFiltersAndOpensTheChoice) {
  QStringList filters = CMainFrame::OpenFilters();
  ASSERT_EQ(filters.size(), 22);
  EXPECT_EQ(filters[0].count("*."), 21);
  EXPECT_EQ(filters.filter("Z Files").size(), 2);
  TempDir dir;
  std::string zip = MakeToolZip(dir);
  Frame f({"kestrel"});
  auto poll = Poll([&] {
    auto* dlg = FindVisible<QFileDialog>();
    if (!dlg) return false;
    EXPECT_EQ(dlg->selectedNameFilter(), filters[0]);
    dlg->selectFile(QString::fromStdString(zip));
    // QFileDialog declares accept as protected, but it is public in QDialog. The call is virtual,
    // so the file dialog's own version still runs and takes the chosen file.
    static_cast<QDialog*>(dlg)->accept();
    return true;
  });
  f.frame.Action(ID_FILE_OPEN_ARCHIVE)->trigger();
  ASSERT_TRUE(f.WaitListed());
  EXPECT_EQ(f.frame.m_strCurrentArchive, zip);
  EXPECT_EQ(f.frame.LeftView()->topLevelItem(0)->text(0), "t.zip");
}

TEST(MainWindow, GeometrySurvivesARestart) {
  QRect placed(123, 77, 640, 480);
  {
    // The inner scope closes and destroys the first window before the second is built, so the
    // geometry can only come from what was stored on the way.
    Frame f({"kestrel"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame.isVisible(); }, 3000));
    f.frame.setGeometry(placed);
    QTest::qWait(20);
    f.frame.close();
  }
  Frame g({"kestrel"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return g.frame.isVisible(); }, 3000));
  EXPECT_EQ(g.frame.geometry(), placed);
}

TEST(MainWindow, StatusBarProgressFollowsTheListingThread) {
  Frame f({"kestrel"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame.isVisible(); }, 3000));
  // Progress is reported from a second thread. Joining it only proves that the call returned; the
  // bar itself appears once the window's event loop has run, hence the wait.
  std::thread lister([&] { f.frame.SetListingProgress(37); });
  lister.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame.StatusProgress() && f.frame.StatusProgress()->isVisible(); }, 2000));
  CProgressBar* bar = f.frame.StatusProgress();
  EXPECT_EQ(bar->value(), 37);
  // Geometry: right of the text and four blanks, half the rest, a tenth of the height free.
  QLabel* pane = f.frame.MessagePane();
  QFontMetrics fm(pane->font());
  QRect r = pane->geometry();
  int left = r.left() + fm.horizontalAdvance(QStringLiteral("준비")) + 4 * fm.horizontalAdvance(' ');
  int right = r.left() + r.width();
  int m = r.height() / 10;
  // A pane at 0 that is 600 wide and 20 high, with text of 30 and blanks of 4, gives left = 46,
  // width 554 * 50 / 100 = 277 and m = 2, so the bar is 16 high.
  EXPECT_EQ(bar->LastRect(), QRect(left, r.top() + m, (right - left) * 50 / 100, r.height() - 2 * m));
  std::thread done([&] { f.frame.SetListingProgress(-1); });
  done.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->isVisible(); }, 2000));
  EXPECT_EQ(pane->text(), QStringLiteral("준비"));
}

// A RAR archive with encrypted names: the window asks its password once, on the listing
// thread's behalf, and lists the names with what was typed.
TEST(MainWindow, EncryptedRarNamesAskThePasswordOnce) {
  std::string rar = SharedFixture("rar/rar3-encrypted-headers.rar");
  int asked = 0;
  // The poll returns false even after answering, so it keeps looking and a second question would
  // be counted too.
  auto poll = Poll([&] {
    auto* dlg = FindVisible<CArchivePasswordDialog>();
    if (!dlg) return false;
    ++asked;
    EXPECT_EQ(dlg->FileText(), QStringLiteral("rar3-encrypted-headers.rar"));
    dlg->PasswordEdit()->setText(QStringLiteral("password"));
    QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
    return false;
  });
  Frame f({"kestrel", QString::fromStdString(rar)});
  ASSERT_TRUE(f.WaitListed());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(f.Column(0), std::vector<std::string>({"file1.txt", "file2.txt"}));
}

TEST(MainWindow, LogoRotatesShowsItsTextAndOpensTheHomePage) {
  Frame f({"kestrel"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame.isVisible(); }, 3000));
  CLogoButton* logo = f.frame.Logo();
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->Picture(), 0);
  std::vector<int> seen;
  // The timer handler is called directly, so the test does not wait for the real interval. The
  // first picture is 0, and the sequence wraps after 2.
  for (int i = 0; i < 4; ++i) {
    f.frame.OnLogoTimer();
    seen.push_back(logo->Picture());
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 0, 1}));
  // Wide enough for the logo whatever size an earlier test of this process left stored.
  f.frame.resize(900, 500);
  QTest::qWait(80);
  EXPECT_TRUE(logo->isVisible());
  QTest::mouseMove(logo, logo->rect().center());
  QTest::qWait(20);
  EXPECT_EQ(f.frame.statusBar()->currentMessage(), QStringLiteral("케스트렐 홈페이지"));
  QTest::mouseClick(logo, Qt::LeftButton);
  ASSERT_EQ(f.opened.size(), 1u);
  EXPECT_EQ(f.opened[0], CMainFrame::kHomePage);
  // Too narrow for toolbar and logo side by side: the logo steps aside.
  f.frame.resize(300, 400);
  QTest::qWait(20);
  EXPECT_FALSE(logo->isVisible());
  f.frame.resize(900, 500);
  QTest::qWait(20);
  EXPECT_TRUE(logo->isVisible());
}

TEST(MainWindow, ScreenshotWithKoreanArchive) {
  TempDir dir;
  std::string src = dir / "src";
  fs::CreateFolders(src + "/문서/사진");
  WriteFile(src + "/읽어보기.txt", "안녕하세요\n");
  WriteFile(src + "/문서/보고서.txt", std::string(5000, 'a'));
  WriteFile(src + "/문서/사진/그림.jpg", RandomBytes(4000, 3));
  std::string zip = dir / "문서모음.zip";
  // Only files are written, so the 문서 row comes from the paths below it and not from an entry of
  // its own.
  std::string script =
      "import zipfile,os,sys\n"
      "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
      "for r,ds,fs in sorted(os.walk('.')):\n"
      "  for f in sorted(fs): z.write(os.path.join(r,f), os.path.relpath(os.path.join(r,f),'.'))\n"
      "z.close()\n";
  WriteFile(dir / "mk.py", script);
  ASSERT_EQ(kestrel::test::Run(SystemPython() + " " + Quote(dir / "mk.py") + " " + Quote(zip), src).exitCode, 0);
  Frame f({"kestrel", QString::fromStdString(zip)});
  ASSERT_TRUE(f.WaitListed());
  f.frame.resize(820, 420);
  f.frame.LeftView()->expandAll();
  QTest::qWait(50);
  EXPECT_EQ(f.frame.LeftView()->topLevelItem(0)->text(0), QStringLiteral("문서모음.zip"));
  EXPECT_EQ(f.Column(0), (std::vector<std::string>{"문서", "읽어보기.txt"}));
  std::string shot = SaveScreenshot(&f.frame, "main_window");
  EXPECT_FALSE(QImage(QString::fromStdString(shot)).isNull());
}

TEST(MainWindow, CommandLineModes) {
  TempDir dir;
  // One byte is enough: parsing only takes the path over and does not need a real archive.
  WriteFile(dir / "a b.zip", "x");
  Frame f({"kestrel"});
  struct Case { QStringList args; int mode; };
  std::vector<Case> cases = {
      {{"kestrel"}, 0},
      {{"kestrel", QString::fromStdString(dir / "a b.zip")}, 1},
      {{"kestrel", "a", "b.zip"}, 0},                        // an unquoted path with a blank: no verb
      {{"kestrel", "Extarct|Select", "f"}, 2},
      {{"kestrel", "xxExtarct|Directyy", "f", "g"}, 3},      // found anywhere in the token
      {{"kestrel", "Extract|Select", "f"}, 0},              // the verb is spelled as the extension sends it
      {{"kestrel", "Comress|Email", "f"}, 7},
      {{"kestrel", "Send|All", "f"}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    // One window serves every case, so the files of the case before must go first.
    f.frame.m_arrCommandFiles.clear();
    EXPECT_EQ(f.frame.ParseShellCommandLine(c.args), c.mode);
    if (c.mode == 1) {
      EXPECT_EQ(f.frame.m_strCurrentArchive, dir / "a b.zip");
    }
    // The program name and the next token are not counted as files, whether or not that token is a
    // known verb: four arguments leave two files, and "a" "b.zip" leaves one.
    if (c.args.size() > 2) {
      EXPECT_EQ(f.frame.m_arrCommandFiles.size(), size_t(c.args.size() - 2));
    }
  }
}

TEST(MainWindow, ToolbarPromptsGoToTheStatusBarWithoutTooltips) {
  Frame f({"kestrel"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame.isVisible(); }, 3000));
  QAction* open = f.frame.ToolBar()->actions()[1];
  QWidget* button = f.frame.ToolBar()->widgetForAction(open);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->size(), QSize(70, 55));
  QTest::mouseMove(button, button->rect().center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame.statusBar()->currentMessage() == QStringLiteral("압축열기"); }, 2000));
  // The event is sent by hand, which needs no hover delay, and sendEvent returns only when it has
  // been handled, so the check can follow at once.
  QHelpEvent tip(QEvent::ToolTip, button->rect().center(), button->mapToGlobal(button->rect().center()));
  QApplication::sendEvent(button, &tip);
  EXPECT_FALSE(QToolTip::isVisible());
}

TEST(MainWindow, LargeListingLeavesTheWindowServing) {
  TempDir dir;
  std::string zip = dir / "many.zip";
  // i % 40 spreads the 30000 empty files evenly over d00 to d39, 750 in each, and none lies in the
  // root.
  WriteFile(dir / "mk.py",
            "import zipfile,sys\n"
            "z=zipfile.ZipFile(sys.argv[1],'w')\n"
            "for i in range(30000): z.writestr('d%02d/f%05d.txt' % (i % 40, i), b'')\n"
            "z.close()\n");
  ASSERT_EQ(kestrel::test::Run(SystemPython() + " " + Quote(dir / "mk.py") + " " + Quote(zip)).exitCode, 0);
  Frame f({"kestrel"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame.isVisible(); }, 3000));
  // The listing runs on its own thread: the window's timers keep firing meanwhile.
  int ticksDuringListing = 0;
  QTimer ticker;
  // Only ticks during the listing count. A listing on the window's own thread would block the
  // event loop and leave the count at 0.
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (!f.doc.IsListingDone()) ++ticksDuringListing;
  });
  ticker.start(1);
  f.frame.OpenArchiveFile(zip);
  ASSERT_TRUE(f.WaitListed());
  EXPECT_GT(ticksDuringListing, 0);
  EXPECT_EQ(f.frame.LeftView()->topLevelItem(0)->childCount(), 40);
  EXPECT_EQ(f.frame.ListView()->RowCount(), 40);
  f.ClickRow("d07");
  // The parent row and the 750 files of d07.
  EXPECT_EQ(f.frame.ListView()->RowCount(), 1 + 30000 / 40);
}
