/*
 * Drives the real main window, built by the shared PlatterWindow fixture, and compares what a user
 * would see with fixed texts, sizes and states. Handlers are called straight or through their menu
 * action, while hooks stand in for the outside: environment variables for the Windows version and
 * drive table, a message handler, an opener, and frame members that pick images and send drive
 * requests. Library and placement are stored outside the window, so they can be checked apart from
 * it.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <cstdlib>

#include "common/folders.h"
#include "isotool/ui/burn_dialog.h"
#include "isotool/ui/file_view.h"
#include "isotool/ui/sort_list_ctrl.h"
#include "isotool/ui/tree_list_ctrl.h"
#include "isotool/ui/left_view.h"
#include "isotool/ui/multi_pane_splitter.h"
#include "platform/opener.h"
#include "platform/registry.h"
#include "tests/isotool/platter_fixture.h"
#include "tests/widgets/widget_test_util.h"

using namespace kestrel;
using namespace kestrel::platter;

namespace {

// A separator is reported as "-", so the expected lists pin the grouping as well as the order. The
// menu must not be null, so each menu bar action needs a menu of its own.
std::vector<std::string> MenuTexts(QMenu* menu) {
  std::vector<std::string> out;
  for (QAction* a : menu->actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  return out;
}

}  // namespace

TEST(PlatterFrame, WindowCommandsAndPanes) {
  test::PlatterWindow w;
  ASSERT_TRUE(w.Started());
  EXPECT_EQ(w.frame.windowTitle().toStdString(), "플래터 v3.0");
  std::vector<std::string> titles;
  std::vector<std::vector<std::string>> items;
  for (QAction* a : w.frame.menuBar()->actions()) {
    titles.push_back(a->text().toStdString());
    items.push_back(MenuTexts(a->menu()));
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"파일", "실행", "보기", "도움말"}));
  EXPECT_EQ(items[0], (std::vector<std::string>{"ISO 추가", "ISO 만들기", "-", "종료"}));
  EXPECT_EQ(items[1], (std::vector<std::string>{"삽입", "-", "꺼내기"}));
  EXPECT_EQ(items[2], (std::vector<std::string>{"툴바", "스테이터스 바"}));
  EXPECT_EQ(items[3], (std::vector<std::string>{"도움말", "플래터 정보"}));

  std::vector<std::string> buttons;
  for (QAction* a : w.frame.ToolBar()->actions()) {
    buttons.push_back(a->text().toStdString());
    QWidget* b = w.frame.ToolBar()->widgetForAction(a);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size(), QSize(80, 55));
  }
  EXPECT_EQ(buttons, (std::vector<std::string>{"삽입", "꺼내기", "ISO 만들기", "ISO 추가", "ISO 삭제", "압축풀기",
                                               "ISO로 변환", "시디 굽기"}));
  EXPECT_TRUE(w.frame.statusBar()->isVisible());
  // isVisible() is true only while the window itself is shown, which the fixture's constructor
  // sees to. The bar starts visible, so one trigger of this toggle has to hide it.
  w.frame.Action(ID_VIEW_STATUS_BAR)->trigger();
  EXPECT_FALSE(w.frame.statusBar()->isVisible());

  // Drive tree left, image list upper right, contents lower right, at their ideal sizes.
  CMultiPaneSplitter* s = w.frame.Splitter();
  EXPECT_EQ(s->Pane(1), w.frame.LeftView());
  EXPECT_EQ(s->Pane(2), w.frame.ImageList());
  EXPECT_EQ(s->Pane(3), w.frame.Contents());
  EXPECT_EQ(s->sizes().value(0), 200);
  EXPECT_EQ(s->Nested()->sizes().value(0), 190);
  std::vector<std::string> headers;
  for (int c = 0; c < w.List()->columnCount(); ++c) headers.push_back(w.List()->headerItem()->text(c).toStdString());
  EXPECT_EQ(headers, (std::vector<std::string>{" 설명", " 파일", "사용", "크기(MB)", "날짜"}));
  // A larger window gives the room to the right and lower panes.
  w.frame.resize(1000, 800);
  QTest::qWait(20);
  EXPECT_EQ(s->sizes().value(0), 200);
  EXPECT_EQ(s->Nested()->sizes().value(0), 190);
}

TEST(PlatterFrame, BurnDisabledOnlyOnWindows2000) {
  for (const char* code : {"4", "5", "6"}) {
    // Both variables are set before the window is built and, by reverse destruction, outlast it.
    test::ScopedEnv os("KESTREL_OS_VERSION_CODE", code);
    test::ScopedEnv drives("KESTREL_DRIVE_TABLE", "C:\tfixed\t/\n");  // no CD/DVD drive: the dialog only says so
    test::RecordedMessages messages;
    test::PlatterWindow w;
    bool win2000 = std::string(code) == "4";
    EXPECT_EQ(w.frame.Action(ID_BURN_DISC)->isEnabled(), !win2000) << code;
    // Called directly, past the disabled action, so the handler itself must stay silent for code
    // 4; with 5 and 6 it goes on and reports the lack of a drive.
    w.frame.OnBurnDisc();
    EXPECT_EQ(messages.texts.empty(), win2000) << code;
  }
}

TEST(PlatterFrame, BusyCommandsDoNothing) {
  test::TempDir dir;
  test::RecordedMessages messages;
  test::PlatterWindow w;
  ASSERT_TRUE(w.Started());
  w.doc.AddImage(test::MakeImage(dir, "a.iso", "A"));
  // With a row selected there is something to mount, so a count of 0 is owed to the busy flag: the
  // same call reaches 1 once the flag is down.
  w.Select({0});
  int requests = 0;
  w.frame.m_sendDriveRequest = [&](const MountRequest&) {
    ++requests;
    return RequestResult::kSent;
  };
  w.frame.m_bBusy = true;
  w.frame.OnMountImage();
  w.frame.OnEjectImage();
  w.frame.OnMakeIso();
  EXPECT_TRUE(messages.texts.empty());
  EXPECT_EQ(requests, 0);
  w.frame.m_bBusy = false;
  w.frame.OnMountImage();
  EXPECT_EQ(requests, 1);
  EXPECT_FALSE(w.frame.m_bBusy);
}

TEST(PlatterFrame, HelpOpensThePageOrSaysItIsMissing) {
  test::RecordedMessages messages;
  std::vector<std::string> opened;
  auto previous = desktop::SetOpener([&](const std::string& t) {
    opened.push_back(t);
    return desktop::OpenResult::Started;
  });
  test::PlatterWindow w;
  ASSERT_TRUE(fs::Exists(CMainFrame::HelpPath()));  // laid out beside the programs by the build
  w.frame.OnHelpContents();
  EXPECT_EQ(opened, std::vector<std::string>{CMainFrame::HelpPath()});
  {
    test::TempDir install;
    const char* key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrel";
    // The install folder now holds no help page, so the second call must show a message and leave
    // opened at the one entry from before.
    reg::SetString(reg::Root::LocalMachine, key, "InstallLocation", install.path() + "/");
    w.frame.OnHelpContents();
    reg::DeleteValue(reg::Root::LocalMachine, key, "InstallLocation");
  }
  EXPECT_EQ(opened.size(), 1u);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_NE(messages.texts[0].find("kestrel.html"), std::string::npos);
  desktop::SetOpener(previous);
}

TEST(PlatterFrame, AboutDialog) {
  test::PlatterWindow w;
  std::string title;
  std::vector<std::string> lines;
  // The poll is set up before the trigger because the title is read as soon as trigger() returns.
  // While that call runs, the callback returns false until the dialog is visible, then copies its
  // texts and clicks its buttons to close it.
  auto poll = test::Poll([&] {
    auto* dlg = test::FindVisible<CPlatterAboutDialog>();
    if (!dlg) return false;
    title = dlg->windowTitle().toStdString();
    for (QLabel* l : dlg->findChildren<QLabel*>())
      if (!l->text().isEmpty()) lines.push_back(l->text().toStdString());
    for (QPushButton* b : dlg->findChildren<QPushButton*>()) b->click();
    return true;
  });
  w.frame.Action(ID_APP_ABOUT)->trigger();
  EXPECT_EQ(title, "플래터 정보");
  EXPECT_EQ(lines.front(), "플래터 Version 3.0");
}

TEST(PlatterFrame, AddCommandTakesEveryChosenImage) {
  test::TempDir dir;
  // B is made without "-J -R", so it has no Joliet or Rock Ridge names; its label must be read and
  // the image listed all the same.
  std::string a = test::MakeImage(dir, "a.iso", "A"), b = test::MakeImage(dir, "b.iso", "B", "");
  test::PlatterWindow w;
  ASSERT_TRUE(w.Started());
  w.frame.m_pickImages = [&] { return std::vector<std::string>{a, b}; };
  w.frame.OnAddImage();
  EXPECT_EQ(w.Column(CPlatterView::kLabel), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(DecodeLibrary(*fs::ReadFile(CPlatterDoc::LibraryFile())).size(), 2u);
}

TEST(PlatterFrame, PlacementKeptBetweenRuns) {
  reg::DeleteKey(reg::Root::CurrentUser, CMainFrame::kPlacementKey);
  QRect placed(120, 90, 640, 480);
  {
    // The inner scope ends the first window: its destructor closes the frame, and the placement
    // must be in the registry by then. The wait lets the new geometry take effect first.
    test::PlatterWindow w;
    w.frame.setGeometry(placed);
    QTest::qWait(20);
  }
  auto wp = reg::GetBinary(reg::Root::CurrentUser, "Software\\Local AppWizard-Generated Applications\\Platter\\MainFrame",
                           "WP");
  ASSERT_TRUE(wp);
  EXPECT_EQ(wp->size(), 44u);
  test::PlatterWindow again;
  EXPECT_EQ(again.frame.geometry(), placed);
}

// The date columns hold their longest texts: Qt's own measure of the cells (text, padding and
// the root's indent) must fit the column.
TEST(PlatterColumns, DateTextsAreNotCut) {
  // The call goes through QAbstractItemView because QTreeView redeclares sizeHintForColumn() as
  // protected.
  auto need = [](QAbstractItemView* v, int c) { return v->sizeHintForColumn(c); };
  test::PlatterWindow w;
  ASSERT_TRUE(w.Started());
  SYSTEMTIME late;
  // Date parts are not padded with zeros, so two digits in each make the text long: 23:58:58 is
  // listed as 11:58:58 with its PM mark, where 13:07:09 would give only 1:7:9.
  late.wYear = 2000, late.wMonth = 12, late.wDay = 28, late.wHour = 23, late.wMinute = 58, late.wSecond = 58;
  w.List()->AddRow("LABEL", "/x/a.iso", false, 681574400, wintime::LocalSystemTimeToFileTime(late));
  EXPECT_GE(w.List()->columnWidth(CPlatterView::kDate), need(w.List(), CPlatterView::kDate));
  CFileView* files = w.doc.m_pFileView;
  ASSERT_NE(files, nullptr);
  QTreeWidgetItem* root = files->SetRootItem("DISC", "/x/a.iso");
  files->AddTopEntry("A.TXT", "A.TXT", 0, 1, late);
  // Qt measures only rows that are laid out, so the entry under a collapsed root would not count.
  root->setExpanded(true);
  EXPECT_GE(files->Tree()->columnWidth(CFileView::kDate), need(files->Tree(), CFileView::kDate));
  drives::DriveTable table = drives::DriveTable::Parse("D:\tcdrom\t/nonexistent/d.iso\n");
  CBurnDiscDialog burn;
  ASSERT_TRUE(burn.OnInitDialog(table));
  int row = burn.FileList()->InsertRow(0, "a.txt");
  burn.FileList()->SetCell(row, 3, CBurnDiscDialog::DateText(2000, 12, 28, 23, 58, 58));
  EXPECT_GE(burn.FileList()->columnWidth(3), need(burn.FileList(), 3));
}
