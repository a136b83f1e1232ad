// Shared pieces of Platter's tests: images made by genisoimage, recorded messages, and the
// main window as the program builds it.
#pragma once
#include <gtest/gtest.h>

#include <QTest>
#include <cstdio>
#include <string>
#include <vector>

#include "isotool/ui/main_frame.h"
#include "isotool/ui/platter_doc.h"
#include "isotool/ui/platter_view.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "tests/support/test_support.h"

namespace kestrel::test {

// An image of a small tree made by genisoimage with the given volume id and extra options.
inline std::string MakeImage(const TempDir& dir, const std::string& name, const std::string& volumeId,
                             const std::string& options = "-J -R") {
  std::string src = dir / (name + ".src");
  fs::CreateFolders(src + "/docs/deep");
  WriteFile(src + "/README.TXT", "read me\n");
  WriteFile(src + "/docs/a long file name.txt", "long\n");
  WriteFile(src + "/docs/deep/data.bin", RandomBytes(5000, 3));
  std::string out = dir / name;
  EXPECT_EQ(Run("genisoimage -quiet " + options + " -V " + Quote(volumeId) + " -o " + Quote(out) + " " + Quote(src))
                .exitCode,
            0);
  return out;
}

// Messages shown while it lives, with their captions, answered with OK.
struct RecordedMessages {
  std::vector<std::string> texts, captions;
  MessageHandler previous = SetMessageHandler([this](const std::string& t, const std::string& c, unsigned) {
    texts.push_back(t);
    captions.push_back(c);
    return IDOK;
  });
  ~RecordedMessages() { SetMessageHandler(previous); }
};

// The document and its main window; the start timer has run once Started() is true.
struct PlatterWindow {
  platter::CPlatterDoc doc;
  platter::CMainFrame frame{&doc};
  // A fresh window starts without the library an earlier test left.
  explicit PlatterWindow(bool keepLibrary = false) {
    if (!keepLibrary) std::remove(platter::CPlatterDoc::LibraryFile().c_str());
    frame.show();
  }
  ~PlatterWindow() { frame.close(); }
  bool Started() { return QTest::qWaitFor([&] { return frame.m_bStarted; }, 3000); }
  platter::CPlatterView* List() { return frame.ImageList(); }
  std::vector<std::string> Column(int col) {
    std::vector<std::string> out;
    for (int r = 0; r < List()->RowCount(); ++r) out.push_back(List()->CellText(r, col).toStdString());
    return out;
  }
  void Select(const std::vector<int>& rows) {
    List()->clearSelection();
    for (int r : rows) List()->topLevelItem(r)->setSelected(true);
  }
};

}  // namespace kestrel::test
