/*
 * Drives the password, overwrite and new-folder dialogs with real mouse and key events, then
 * checks a progress bar's painting and a percent shown in a window title. Most dialog cases set
 * the input fields, start a Poll, call DoModal and check the result fields. DoModal blocks, so the
 * clicking is done by the Poll callback inside its event loop; the Poll must exist before DoModal
 * and outlive it. The callback returns false until the dialog is visible and true once it has
 * acted.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "common/date_text.h"
#include "common/wintime.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "tests/widgets/widget_test_util.h"
#include "widgets/new_folder_dialog.h"
#include "widgets/overwrite_dialog.h"
#include "widgets/password_dialog.h"
#include "widgets/text_progress.h"

using namespace kestrel::test;

TEST(PasswordDialog, EachWayOfClosingGivesItsAnswer) {
  // The close box keeps the typed text just as OK does; the Cancel button is what gives an empty
  // password.
  struct Case { const char* what; std::function<void(CArchivePasswordDialog&)> act; std::string expect; };
  std::vector<Case> cases = {
      {"ok button", [](auto& d) { QTest::mouseClick(d.OkButton(), Qt::LeftButton); }, "s3cret"},
      {"enter", [](auto& d) { QTest::keyClick(d.PasswordEdit(), Qt::Key_Return); }, "s3cret"},
      {"cancel button", [](auto& d) { QTest::mouseClick(d.CancelButton(), Qt::LeftButton); }, ""},
      {"close box", [](auto& d) { d.close(); }, "s3cret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CArchivePasswordDialog dlg;
    dlg.m_strFileName = "docs/비밀.txt";
    bool escapeKeptOpen = false;
    auto poll = Poll([&] {
      if (!dlg.isVisible()) return false;
      EXPECT_EQ(dlg.windowTitle(), QStringLiteral("암호 입력"));
      EXPECT_EQ(dlg.FileText(), QStringLiteral("docs/비밀.txt"));
      QTest::keyClicks(dlg.PasswordEdit(), "s3cret");
      EXPECT_EQ(dlg.PasswordEdit()->echoMode(), QLineEdit::Password);
      // Escape comes after the typing, so the "s3cret" rows also show that it leaves the text
      // alone.
      QTest::keyClick(dlg.PasswordEdit(), Qt::Key_Escape);
      escapeKeptOpen = dlg.isVisible();
      c.act(dlg);
      return true;
    });
    dlg.DoModal();
    EXPECT_TRUE(escapeKeptOpen);
    EXPECT_EQ(dlg.m_strPassword, c.expect);
    EXPECT_FALSE(dlg.isVisible());
  }
}

TEST(OverwriteDialog, ShowsBothFilesAndMapsButtons) {
  TempDir dir;
  std::string path = dir / "old.txt";
  WriteFile(path, "12345");
  // 2007-03-01 13:05:09 local time: the prompt form without leading zeros.
  SYSTEMTIME st{};
  // Hour 13 is expected back as "오후 1", and minute 5 and second 9 stay single digits: "2007-3-1 오후
  // 1:5:9".
  st.wYear = 2007; st.wMonth = 3; st.wDay = 1; st.wHour = 13; st.wMinute = 5; st.wSecond = 9;
  kestrel::fs::SetModTime(path, kestrel::wintime::LocalSystemTimeToUnix(st));

  // defaultAll is the box's state on opening, tick its state when the answer is given. They differ
  // in each row, so a dialog that handed back its default instead of reading the box would fail
  // the "yes" rows.
  struct Case { const char* what; bool tick; int defaultAll; int overwrite, cancel, applyAll; };
  std::vector<Case> cases = {
      {"yes", true, 0, 1, 0, 1},
      {"yes", false, 1, 1, 0, 0},
      {"no", true, 0, 0, 0, 0},      // the box is not read on No
      {"cancel", true, 0, 0, 1, 0},
      {"close", true, 0, 0, 0, 0},   // the close box answers No
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.tick ? " ticked" : ""));
    COverwriteConfirmDialog dlg;
    // The old file's size and date are read from disk (5 bytes here), while the new file's come
    // from the two fields below.
    dlg.m_strFilePath = path;
    dlg.m_nNewSize = 77;
    dlg.m_strNewDate = "2024-3-9 오전 0:15:0";
    dlg.m_bApplyToAllDefault = c.defaultAll;
    bool shownDefault = false;
    auto poll = Poll([&] {
      if (!dlg.isVisible()) return false;
      EXPECT_EQ(dlg.windowTitle(), QStringLiteral("파일 겹쳐쓰기 확인"));
      EXPECT_EQ(dlg.PathText().toStdString(), path);
      EXPECT_EQ(dlg.OldText(), QStringLiteral("5 Bytes\n2007-3-1 오후 1:5:9"));
      EXPECT_EQ(dlg.NewText(), QStringLiteral("77 Bytes\n2024-3-9 오전 0:15:0"));
      // Taken before setChecked below overwrites the state the dialog opened with.
      shownDefault = dlg.ApplyToAllBox()->isChecked() == (c.defaultAll != 0);
      dlg.ApplyToAllBox()->setChecked(c.tick);
      QTest::keyClick(&dlg, Qt::Key_Escape);  // swallowed
      // Return must not press a button either: taken as Yes, it would set m_bOverwrite in the rows
      // that expect 0.
      QTest::keyClick(&dlg, Qt::Key_Return);
      std::string w = c.what;
      if (w == "yes") QTest::mouseClick(dlg.YesButton(), Qt::LeftButton);
      if (w == "no") QTest::mouseClick(dlg.NoButton(), Qt::LeftButton);
      if (w == "cancel") QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
      if (w == "close") dlg.close();
      return true;
    });
    dlg.DoModal();
    EXPECT_TRUE(shownDefault);
    // No and the close box leave both m_bOverwrite and m_bCancel at 0; m_bCancel is what separates
    // giving up from skipping one file.
    EXPECT_EQ(dlg.m_bOverwrite, c.overwrite);
    EXPECT_EQ(dlg.m_bCancel, c.cancel);
    EXPECT_EQ(dlg.m_bApplyToAll, c.applyAll);
  }
}

TEST(OverwriteDialog, MissingFileShowsZeroSize) {
  TempDir dir;
  COverwriteConfirmDialog dlg;
  dlg.m_strFilePath = dir / "gone.txt";
  // Called directly to fill the texts, so this case needs no event loop and no Poll.
  dlg.OnInitDialog();
  EXPECT_TRUE(dlg.OldText().startsWith("0 Bytes\n"));
}

TEST(NewFolderDialog, CreatesWhereTheNameSays) {
  TempDir dir;
  std::vector<std::string> messages;
  // Stands in for the message box, which would otherwise wait for an answer in the middle of the
  // Poll callback. It refers to the local `messages`, so the old handler has to be put back before
  // the test returns.
  auto old = kestrel::SetMessageHandler([&](const std::string& t, const std::string&, unsigned) {
    messages.push_back(t);
    return kestrel::IDOK;
  });
  struct Case { std::string typed; std::string expect; int created; };
  // A bare name is made under m_strBaseFolder. A full path is used as it stands, and its missing
  // parent "elsewhere" is made along with "deep".
  std::vector<Case> cases = {
      {"새폴더", dir / "새폴더", 1},
      {dir / "elsewhere/deep", dir / "elsewhere/deep", 1},
      {"", "", 0},                                    // refused, then cancelled
      {"blocker/sub", "", 0},                         // cannot be made: said so, then cancelled
  };
  // A plain file in the place of a parent folder makes "blocker/sub" impossible to create.
  WriteFile(dir / "blocker", "a file, not a folder");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    messages.clear();
    CNewFolderDlg dlg;
    dlg.m_strBaseFolder = dir.path();
    auto poll = Poll([&] {
      if (!dlg.isVisible()) return false;
      dlg.NameEdit()->setText(QString::fromStdString(c.typed));
      QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
      // A successful OK has already hidden the dialog. After a refusal it is still open, and
      // without this Cancel DoModal would not return.
      if (dlg.isVisible()) QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
      return true;
    });
    dlg.DoModal();
    EXPECT_EQ(dlg.m_bCreated, c.created);
    EXPECT_EQ(dlg.m_strNewFolder, c.expect);
    if (c.created) {
      EXPECT_TRUE(kestrel::fs::IsFolder(c.expect));
    }
    EXPECT_EQ(messages.size(), c.created ? 0u : 1u);
  }
  kestrel::SetMessageHandler(old);
}

TEST(TextProgress, PaintsBarAndPercentText) {
  CTextProgressCtrl bar;
  bar.resize(200, 24);
  bar.SetBarColor(QColor(255, 0, 0));
  bar.SetBkColor(QColor(0, 0, 255));
  bar.SetPos(37);
  EXPECT_EQ(bar.PercentText(), QStringLiteral("37% 압축 푸는..."));
  bar.SetExtractMode(false);
  EXPECT_EQ(bar.PercentText(), QStringLiteral("37% 압축"));
  // 37% of the 200 pixel width is 74. The samples at x = 72 and x = 76 below lie on either side of
  // that edge.
  EXPECT_EQ(bar.BarWidth(), 74);
  QImage img = bar.grab().toImage();
  EXPECT_EQ(img.pixelColor(2, 1), QColor(255, 0, 0));
  EXPECT_EQ(img.pixelColor(72, 1), QColor(255, 0, 0));
  EXPECT_EQ(img.pixelColor(76, 1), QColor(0, 0, 255));
  EXPECT_EQ(img.pixelColor(198, 1), QColor(0, 0, 255));
  // A position over a non-zero lower bound, and an empty range painting nothing odd.
  bar.SetRange(50, 150);
  // Percent counts from the lower bound: (100 - 50) / (150 - 50) is 50%, not 100%.
  bar.SetPos(100);
  EXPECT_EQ(bar.Percent(), 50);
  // Equal bounds leave a span of zero to divide by; the width must come out as 0.
  bar.SetRange(10, 10);
  EXPECT_EQ(bar.BarWidth(), 0);
}

TEST(TaskbarProgress, TitleStandsInForTheTaskbarWindow) {
  QWidget owner;
  owner.setWindowTitle("압축풀기 - a.zip");
  {
    CTaskbarProgress mini(&owner);
    // A percent set while hidden is remembered: Show(true) below puts 37% in the title without
    // another SetPercent.
    mini.SetPercent(37);
    EXPECT_EQ(owner.windowTitle(), QStringLiteral("압축풀기 - a.zip"));  // not shown yet
    mini.Show(true);
    EXPECT_EQ(owner.windowTitle(), QStringLiteral("37% 압축 푸는..."));
    mini.SetPercent(38);
    EXPECT_EQ(owner.windowTitle(), QStringLiteral("38% 압축 푸는..."));
    mini.Show(false);
    EXPECT_EQ(owner.windowTitle(), QStringLiteral("압축풀기 - a.zip"));
    mini.Show(true);
  }
  // Destroyed while shown: the title comes back.
  EXPECT_EQ(owner.windowTitle(), QStringLiteral("압축풀기 - a.zip"));
}
