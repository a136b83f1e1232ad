// How the windows look: Korean texts, columns and dialogs that show their texts whole, the logo
// beside the toolbar, and pictures of the main window and its questions at two screen sizes
// (<build>/screenshots/).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QToolBar>
#include <algorithm>

#include "browser/extract_options_dialog.h"
#include "browser/logo_button.h"
#include "tests/browser_ui/main_window_fixture.h"
#include "widgets/overwrite_dialog.h"
#include "widgets/shell_file_info.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// A zip with a Korean name and Korean entries, made by python's zipfile.
std::string MakeKoreanZip(const TempDir& dir) {
  std::string src = dir / "src";
  fs::CreateFolders(src + "/문서/사진");
  WriteFile(src + "/읽어보기.txt", "안녕하세요\n");
  WriteFile(src + "/문서/보고서.txt", std::string(5000, 'a'));
  WriteFile(src + "/문서/사진/그림.jpg", RandomBytes(4000, 3));
  WriteFile(src + "/설정.xml", "<a/>");
  WriteFile(src + "/발표.pdf", RandomBytes(900, 4));
  // The entry gets a late evening time with an even second: ZIP keeps times in two-second steps,
  // so 23:59:58 comes back unchanged.
  Run("touch -d '2021-12-31 23:59:58' " + Quote(src + "/읽어보기.txt"));
  std::string zip = dir / "문서모음.zip";
  // The script runs inside src and writes files only, so the archive has no folder entries: the
  // folder rows must come from the entry paths. zipfile marks names outside ASCII as UTF-8, and
  // sorting the walk keeps the entry order the same on each run. The zip itself lies outside src,
  // so the walk never meets it.
  WriteFile(dir / "mk.py",
            "import zipfile,os,sys\n"
            "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
            "for r,ds,fs in sorted(os.walk('.')):\n"
            "  for f in sorted(fs): z.write(os.path.join(r,f), os.path.relpath(os.path.join(r,f),'.'))\n"
            "z.close()\n");
  EXPECT_EQ(Run(SystemPython() + " " + Quote(dir / "mk.py") + " " + Quote(zip), src).exitCode, 0);
  return zip;
}

// A screen of `size`: the main window filling it, `dialog` (when given) centred over it with a
// frame and its caption, as a window manager would show it.
std::string SaveScreen(CMainFrame& frame, QWidget* dialog, QSize size, const std::string& name) {
  frame.resize(size);
  QTest::qWait(50);
  QImage screen = frame.grab().toImage().convertToFormat(QImage::Format_RGB32);
  if (dialog) {
    QImage pane = dialog->grab().toImage();
    const int caption = 24;
    // One pixel of frame on the left, right and bottom, and the caption on top: a 300x200 pane
    // gets a 302x225 outer box, and the pane is drawn 1 across and 24 down inside it.
    QRect outer(QPoint(0, 0), pane.size() + QSize(2, caption + 1));
    outer.moveCenter(screen.rect().center());
    QPainter p(&screen);
    p.fillRect(outer, QColor(60, 80, 110));
    p.setPen(Qt::white);
    p.drawText(outer.adjusted(8, 0, 0, -(outer.height() - caption)), Qt::AlignVCenter | Qt::AlignLeft,
               dialog->windowTitle());
    p.drawImage(outer.topLeft() + QPoint(1, caption), pane);
  }
  std::string dir = BuildDir() + "/screenshots";
  QDir().mkpath(QString::fromStdString(dir));
  std::string path = dir + "/" + name + ".png";
  EXPECT_TRUE(screen.save(QString::fromStdString(path)));
  // The picture is as large as the window really became, so this also fails when a minimum size
  // keeps the window from shrinking to 640x480.
  EXPECT_EQ(QImage(QString::fromStdString(path)).size(), size) << name;
  return path;
}

std::string SizeName(QSize s) { return std::to_string(s.width()) + "x" + std::to_string(s.height()); }

}  // namespace

TEST(Look, Screens) {
  TempDir dir;
  Frame f({"kestrel", QString::fromStdString(MakeKoreanZip(dir))});
  ASSERT_TRUE(f.WaitListed());
  f.frame.LeftView()->expandAll();
  for (QSize size : {QSize(1280, 800), QSize(640, 480)}) {
    SaveScreen(f.frame, nullptr, size, "main_window_" + SizeName(size));

    CExtractOptionsDialog options(&f.frame);
    options.m_request.names = {"문서모음.zip"};
    options.m_request.paths = {dir / "문서모음.zip"};
    options.m_request.targets = {dir.path()};
    // The poll must be set up before DoModal, which holds this function until the dialog ends. It
    // tries again while the dialog is not yet visible, then takes the picture and clicks Cancel to
    // let DoModal return.
    auto shoot = Poll([&] {
      if (!options.isVisible()) return false;
      QTest::qWait(50);
      SaveScreen(f.frame, &options, size, "extract_dialog_" + SizeName(size));
      options.CancelButton()->click();
      return true;
    });
    options.DoModal();

    WriteFile(dir / "보고서.txt", "existing");
    COverwriteConfirmDialog question(&f.frame);
    question.m_strFilePath = dir / "보고서.txt";
    question.m_nNewSize = 5000;
    question.m_strNewDate = "2021-12-31 오후 11:59:58";
    // The question is shown without a modal run, so its set-up is called by hand, after the fields
    // it is to show have been set.
    question.OnInitDialog();
    question.show();
    QTest::qWait(50);
    SaveScreen(f.frame, &question, size, "overwrite_question_" + SizeName(size));
    question.hide();
  }
  CKestrelAboutDialog about(&f.frame);
  about.show();
  QTest::qWait(50);
  SaveScreen(f.frame, &about, QSize(640, 480), "about");
}

namespace {

// What a child really shows: a widget that does not grow shows its natural size, centred
// across and from the start along (labels and check boxes draw their text there).
QRect Shown(QWidget* c) {
  QRect g = c->geometry();
  QSize hint = c->sizeHint();
  QSizePolicy policy = c->sizePolicy();
  // Expanding policies carry ExpandFlag and count with their whole geometry. Others are cut to
  // their size hint, but never beyond the room they got: 40 high with a hint of 16 counts as 16,
  // while 10 high with the same hint stays 10.
  int h = policy.verticalPolicy() & QSizePolicy::ExpandFlag ? g.height() : std::min(g.height(), hint.height());
  int w = policy.horizontalPolicy() & QSizePolicy::ExpandFlag ? g.width() : std::min(g.width(), hint.width());
  return QRect(g.left(), g.top() + (g.height() - h) / 2, w, h);
}

// The largest stretch along one axis of the widget that no child shows anything in: an empty band.
int WidestEmptyBand(QWidget* w, Qt::Orientation axis) {
  std::vector<std::pair<int, int>> spans;
  for (QWidget* c : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!c->isVisible()) continue;
    // Spans are half open, since QRect's bottom and right are the last pixel inside: top 10 and
    // height 20 give bottom 29 and the span 10 to 30.
    QRect g = Shown(c);
    spans.push_back(axis == Qt::Vertical ? std::make_pair(g.top(), g.bottom() + 1) : std::make_pair(g.left(), g.right() + 1));
  }
  std::sort(spans.begin(), spans.end());
  int end = axis == Qt::Vertical ? w->height() : w->width();
  int reached = 0, widest = 0;
  // With the spans sorted by start, one pass is enough. Spans 0-20, 10-30 and 50-60 in a height of
  // 100 give gaps of 0, -10 and 20, and the rest after the last one is 40, the result. Overlaps
  // give negative gaps, which max drops, and a widget without visible children counts as one band
  // of its full size.
  for (auto [from, to] : spans) {
    widest = std::max(widest, from - reached);
    reached = std::max(reached, to);
  }
  return std::max(widest, end - reached);
}

// Every text of the dialog shows whole, no empty band crosses it, and it fits a 640x480 screen.
void ExpectLaidOut(QWidget* dialog) {
  SCOPED_TRACE(dialog->windowTitle().toStdString());
  // Shown first, because the children of a hidden dialog are not visible and would be skipped
  // below.
  dialog->show();
  QTest::qWait(30);
  for (QWidget* c : dialog->findChildren<QWidget*>()) {
    if (!c->isVisible() || !(qobject_cast<QLabel*>(c) || qobject_cast<QAbstractButton*>(c))) continue;
    SCOPED_TRACE(c->metaObject()->className());
    EXPECT_GE(c->width(), c->sizeHint().width());
    EXPECT_GE(c->height(), c->sizeHint().height());
  }
  // An ordinary gap between rows must pass: a top margin of 9 and a spacing of 6 allow 9 + 12 + 8
  // = 29 pixels. The dialog must have a layout, as its margins are read here.
  int slack = dialog->layout()->contentsMargins().top() + 2 * dialog->style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing) + 8;
  EXPECT_LE(WidestEmptyBand(dialog, Qt::Vertical), slack);
  EXPECT_LE(WidestEmptyBand(dialog, Qt::Horizontal), slack);
  EXPECT_LE(dialog->width(), 640);
  EXPECT_LE(dialog->height(), 480);
  dialog->hide();
}

}  // namespace

TEST(Look, AboutBoxAndExtractDialogShowEveryTextWithoutEmptyBands) {
  Frame f({"kestrel"});
  CKestrelAboutDialog about(&f.frame);
  ExpectLaidOut(&about);
  CExtractOptionsDialog options(&f.frame);
  options.m_request.names = {"a.zip"};
  options.m_request.targets = {"/tmp"};
  ExpectLaidOut(&options);
  COverwriteConfirmDialog question(&f.frame);
  question.m_strFilePath = "/nonexistent/보고서.txt";
  question.m_strNewDate = "2021-12-31 오후 11:59:58";
  question.OnInitDialog();
  ExpectLaidOut(&question);
}

TEST(Look, ColumnsShowTheirTextsWhole) {
  TempDir dir;
  Frame f({"kestrel", QString::fromStdString(MakeKoreanZip(dir))});
  ASSERT_TRUE(f.WaitListed());
  for (QSize size : {QSize(1280, 800), QSize(640, 480)}) {
    f.frame.resize(size);
    QTest::qWait(30);
    CKestrelView* v = f.frame.ListView();
    QFontMetrics fm(v->font());
    // An item's text has the style's focus margin plus one pixel on both sides, and column 0 also
    // holds an icon. With a margin of 2 and icons of 16, a text of 80 pixels needs 80 + 6 + 20 =
    // 106 there and 86 elsewhere.
    int margin = 2 * (v->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, v) + 1);
    int icon = v->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, v) + 4;
    ASSERT_GE(v->RowCount(), 4);
    for (int c = 0; c < 6; ++c) {
      int header = fm.horizontalAdvance(v->model()->headerData(c, Qt::Horizontal).toString());
      EXPECT_GE(v->columnWidth(c), header + margin) << "header " << c;
      for (int r = 0; r < v->RowCount(); ++r) {
        QString text = v->CellText(r, c);
        EXPECT_GE(v->columnWidth(c), fm.horizontalAdvance(text) + margin + (c == 0 ? icon : 0))
            << text.toStdString() << " in column " << c;
      }
    }
  }
}

TEST(Look, LogoStaysOffTheToolbarButtonsAndChangesWithoutABlankFrame) {
  Frame f({"kestrel"});
  ASSERT_TRUE(f.WaitShown());
  CLogoButton* logo = f.frame.Logo();
  QToolBar* bar = f.frame.ToolBar();
  // Geometries compare only between children of one parent. The logo is left out because it would
  // intersect itself.
  auto overlapsAButton = [&] {
    for (QWidget* w : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (w != logo && w->isVisible() && w->geometry().intersects(logo->geometry())) return true;
    return false;
  };
  for (QSize size : {QSize(420, 300), QSize(600, 400), QSize(700, 400), QSize(900, 500), QSize(1280, 800)}) {
    SCOPED_TRACE(SizeName(size));
    f.frame.resize(size);
    QTest::qWait(30);
    // A change of picture keeps the rule: the logo never lies over the buttons.
    for (int i = 0; i < 2; ++i) {
      // Each round checks before it changes the picture, so the second one sees the layout after a
      // change. A hidden logo passes.
      EXPECT_FALSE(logo->isVisible() && overlapsAButton());
      f.frame.OnLogoTimer();
      QTest::qWait(80);
    }
  }
  EXPECT_TRUE(logo->isVisible());  // wide enough at 1280
  f.frame.resize(420, 300);
  QTest::qWait(30);
  EXPECT_FALSE(logo->isVisible());

  // Wide again: each change paints the next picture at once, and the logo is never hidden meanwhile.
  f.frame.resize(1280, 800);
  QTest::qWait(30);
  ASSERT_TRUE(logo->isVisible());
  struct HideCounter : QObject {
    int hides = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Hide) ++hides;
      return false;
    }
  } counter;
  logo->installEventFilter(&counter);
  for (int i = 0; i < 3; ++i) {
    f.frame.OnLogoTimer();
    EXPECT_TRUE(logo->isVisible());
    // There is no wait after the timer call, so a picture that only arrived later would show up
    // here as a difference. Both sides take one pixel format for the comparison.
    QImage shown = logo->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, CLogoButton::DrawPicture(logo->Picture()).toImage().convertToFormat(QImage::Format_RGB32));
  }
  EXPECT_EQ(counter.hides, 0);
  logo->removeEventFilter(&counter);
}

TEST(Look, QtDialogsAndTypeNamesAreKorean) {
  // An English locale makes sure that the Korean texts come from the call and not from the
  // environment.
  ScopedEnv lang("LANG", "en_US.UTF-8");
  ASSERT_TRUE(gui::UseKoreanTexts()) << "Qt's Korean translations are missing";
  QMessageBox box(QMessageBox::Warning, "t", "x", QMessageBox::Ok | QMessageBox::Cancel);
  EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("확인"));
  EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("취소"));
  QFileDialog files;
  files.setOption(QFileDialog::DontUseNativeDialog, true);
  QStringList buttons;
  for (QDialogButtonBox* b : files.findChildren<QDialogButtonBox*>())
    for (QAbstractButton* x : b->buttons()) buttons << x->text().remove('&');
  EXPECT_TRUE(buttons.contains(QStringLiteral("취소"))) << buttons.join(',').toStdString();

  // The MIME database's own Korean names are the oracle.
  const char* names[] = {"a.txt", "b.pdf", "c.xml", "d.jpg", "e.html"};
  QMimeDatabase db;
  std::string types;
  // Matching by extension needs no files on disk. The leading blank separates the names on the
  // script's command line.
  for (const char* n : names) types += " " + db.mimeTypeForFile(n, QMimeDatabase::MatchExtension).name().toStdString();
  TempDir dir;
  // The script prints one line per argument, in order, and a question mark for a type without a
  // Korean name, so line i belongs to names[i].
  WriteFile(dir / "ko.py",
            "import sys, xml.etree.ElementTree as ET\n"
            "ns = '{http://www.freedesktop.org/standards/shared-mime-info}'\n"
            "lang = '{http://www.w3.org/XML/1998/namespace}lang'\n"
            "root = ET.parse('/usr/share/mime/packages/freedesktop.org.xml').getroot()\n"
            "ko = {}\n"
            "for t in root.iter(ns + 'mime-type'):\n"
            "    for c in t.findall(ns + 'comment'):\n"
            "        if c.get(lang) == 'ko': ko[t.get('type')] = c.text\n"
            "for name in sys.argv[1:]: print(ko.get(name, '?'))\n");
  CommandResult r = test::Run(SystemPython() + " " + Quote(dir / "ko.py") + types);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  QStringList want = QString::fromStdString(r.out).trimmed().split('\n');
  ASSERT_EQ(want.size(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(CShellFileInfo::GetTypeName(names[i]).toStdString(), want[i].toStdString());
}
