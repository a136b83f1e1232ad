// Platter's contents pane filled from an image: the image read through the ISO reader, every
// level put into the tree as the user's presses ask for them, then one sort by name. Prints the
// rows and the time; run offscreen.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "isotool/ui/file_view.h"
#include "isotool/ui/platter_doc.h"
#include "isotool/ui/platter_view.h"
#include "isotool/ui/tree_list_ctrl.h"

using namespace kestrel::platter;

namespace {
int CountRows(QTreeWidgetItem* item) {
  int n = item->childCount();
  for (int i = 0; i < item->childCount(); ++i) n += CountRows(item->child(i));
  return n;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: platter_fill_bench IMAGE [--sort]\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  CPlatterDoc doc;
  CPlatterView list(&doc);
  CFileView contents(&doc);
  contents.resize(600, 400);
  contents.show();
  doc.AddImage(argv[1]);
  if (list.RowCount() != 1) {
    std::fprintf(stderr, "not an image: %s\n", argv[1]);
    return 1;
  }
  list.topLevelItem(0)->setSelected(true);
  auto start = std::chrono::steady_clock::now();
  doc.OpenSelectedImage();
  doc.AddContentsLevel2();
  doc.AddContentsLevels3To4();
  doc.AddDeepContentsLevels();
  if (argc > 2) contents.OnHeaderClick(CFileView::kName);
  app.processEvents();
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  int rows = contents.RootItem() ? CountRows(contents.RootItem()) : 0;
  std::printf("%d rows in %.1f ms\n", rows, ms);
  return rows == int(doc.Contents().Items().size()) ? 0 : 1;
}
