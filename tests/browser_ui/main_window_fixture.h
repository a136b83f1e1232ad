// The main window as the program builds it, for tests: a desktop opener and a message handler
// that record instead of acting, rows found by name and clicked with real mouse events.
#pragma once
#include <gtest/gtest.h>

#include <QTest>
#include <QWindow>
#include <string>
#include <vector>

#include "browser/kestrel_doc.h"
#include "browser/kestrel_view.h"
#include "browser/left_view.h"
#include "browser/main_frame.h"
#include "platform/fs.h"
#include "platform/gui/korean.h"
#include "platform/message.h"
#include "platform/opener.h"
#include "tests/widgets/widget_test_util.h"

namespace kestrel::test {

// A zip made by the zip tool: root files of different compressibility, nested folders.
inline std::string MakeToolZip(const TempDir& dir, const std::string& name = "t.zip") {
  std::string src = dir / "src";
  fs::CreateFolders(src + "/d/f");
  fs::CreateFolders(src + "/h");
  std::string text;
  for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i % 7) + "\n";
  WriteFile(src + "/a.txt", text);
  WriteFile(src + "/b.bin", RandomBytes(3000, 7));
  WriteFile(src + "/d/e.txt", "e");
  WriteFile(src + "/d/f/g.txt", text);
  WriteFile(src + "/h/i.txt", "i");
  WriteFile(src + "/empty.txt", "");
  EXPECT_EQ(Run("zip -q -r " + Quote(dir / name) + " a.txt b.bin d h empty.txt", src).exitCode, 0);
  return dir / name;
}

// Messages shown while it lives, answered with OK.
struct RecordedMessages {
  std::vector<std::string> texts;
  MessageHandler previous = SetMessageHandler([this](const std::string& t, const std::string&, unsigned) {
    texts.push_back(t);
    return IDOK;
  });
  ~RecordedMessages() { SetMessageHandler(previous); }
};

// The desktop as a test sees it: every open is recorded and answered with `result`.
struct RecordedOpener {
  std::vector<std::string> opened;
  desktop::OpenResult result = desktop::OpenResult::Started;
  desktop::Opener previous = desktop::SetOpener([this](const std::string& target) {
    opened.push_back(target);
    return result;
  });
  ~RecordedOpener() { desktop::SetOpener(previous); }
};

struct Frame {
  bool korean = gui::UseKoreanTexts();
  RecordedOpener desktop;
  std::vector<std::string>& opened = desktop.opened;
  CKestrelDoc doc;
  CMainFrame frame;
  explicit Frame(const QStringList& args) : frame(&doc, args) {}
  ~Frame() { frame.close(); }
  bool WaitShown() { return QTest::qWaitFor([&] { return frame.isVisible(); }, 3000); }
  bool WaitListed() {
    return QTest::qWaitFor([&] { return doc.IsListingDone() && frame.ListingOk(); }, 15000);
  }
  std::vector<std::string> Column(int col) const {
    std::vector<std::string> out;
    for (int r = 0; r < frame.ListView()->RowCount(); ++r) out.push_back(frame.ListView()->CellText(r, col).toStdString());
    return out;
  }
  // The centre of the row's name cell in viewport coordinates.
  QPoint RowPoint(const QString& name) {
    CKestrelView* v = frame.ListView();
    for (int r = 0; r < v->RowCount(); ++r)
      if (v->CellText(r, 0) == name) return v->visualRect(v->model()->index(r, 0)).center();
    ADD_FAILURE() << "no row " << name.toStdString();
    return {};
  }
  void ClickRow(const QString& name) {
    QTest::mouseClick(frame.ListView()->viewport(), Qt::LeftButton, {}, RowPoint(name));
  }
  // A double-click as the window system delivers it: press, release, press, release on the
  // window, turned into widget events (the second press a double-click) by Qt itself.
  void DoubleClickRow(const QString& name) {
    QWidget* viewport = frame.ListView()->viewport();
    QPoint at = viewport->mapTo(&frame, RowPoint(name));
    QTest::mouseDClick(frame.windowHandle(), Qt::LeftButton, {}, at);
    QTest::qWait(20);
  }
  std::string CurrentTreePath() const {
    QTreeWidgetItem* it = frame.LeftView()->currentItem();
    return it ? frame.LeftView()->GetItemPath(it).toStdString() : std::string();
  }
};

}  // namespace kestrel::test
