// Times the browser on a zip of many entries: the listing thread (lister, folder tree, root rows),
// a folder's rows, and filling the list view; `unzip -l` on the same archive runs beside it.
#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "browser/doc_views.h"
#include "browser/kestrel_doc.h"
#include "browser/kestrel_view.h"
#include "browser/left_view.h"
#include "common/wintime.h"

namespace {

// Passes the document's view calls on to the two widgets. It owns neither pointer and tests
// neither, so both must be set before the document is given this object.
struct Views : IDocViews {
  CLeftView* tree;
  CKestrelView* list;
  void ShowTree(const std::string& r, const std::vector<FolderNode>& n) override { tree->ShowTree(r, n); }
  void RefreshList() override { list->RefreshList(); }
  void SelectTreeNode(int i) override { tree->SelectNode(i); }
  std::vector<std::string> SelectedRowNames() override { return list->SelectedRowNames(); }
};

// Reads nanoseconds and divides, because QElapsedTimer's own elapsed() gives whole milliseconds
// and would show short steps as 0.
double Ms(QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  kestrel::wintime::PinSystemZone();  // as the program's main does
  QApplication app(argc, argv);
  // Without an argument 200000 entries are made; atoi turns text that is not a number into 0,
  // which gives an empty archive.
  int count = argc > 1 ? std::atoi(argv[1]) : 200000;
  char tmpl[] = "/tmp/kestrel-bench-XXXXXX";
  // mkdtemp writes the final name over the X's, so tmpl has to be a writable array and not a
  // pointer to a literal.
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl, zip = dir + "/many.zip";
  // 500 folders of files, 20 more folders at the top with 10 files each, empty members (stored).
  std::string py = "import zipfile,sys\n"
                   "n=int(sys.argv[2])\n"
                   "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_STORED)\n"
                   "for i in range(n):\n"
                   "  z.writestr('top%02d/dir%03d/file%06d.txt' % (i % 20, i % 500, i), b'')\n"
                   "z.close()\n";
  std::string script = dir + "/mk.py";
  FILE* f = std::fopen(script.c_str(), "w");
  std::fputs(py.c_str(), f);
  std::fclose(f);
  // The paths stand unquoted in the shell command, which works because the folder name made above
  // has no spaces. The script is run before any timer starts, so building the archive is not
  // measured.
  if (std::system(("/usr/bin/python3 " + script + " " + zip + " " + std::to_string(count)).c_str()) != 0) return 1;

  CKestrelDoc doc;
  CLeftView tree(&doc);
  CKestrelView list(&doc);
  Views views;
  views.tree = &tree;
  views.list = &list;
  QElapsedTimer t;
  t.start();
  doc.OpenArchive("many.zip", zip);
  // The clock is read only after this wait; without it the figure would cover little more than
  // starting the listing.
  doc.WaitForListing();
  double listing = Ms(t);
  // The views are attached after the listing has been timed, so filling widgets cannot count
  // towards that figure. The steps below then repeat parts of the work one at a time on this
  // thread.
  doc.SetViews(&views);
  t.restart();
  doc.BuildFolderTree();
  double treeMs = Ms(t);
  t.restart();
  doc.BuildRootList();
  double rootMs = Ms(t);
  t.restart();
  // A file lands here when i % 20 and i % 500 are both 3. As 500 is a multiple of 20, the second
  // implies the first, so dir003 exists under top03 alone and holds 400 of 200000 files (3, 503,
  // 1003 and so on).
  doc.ShowFolder("many.zip\\top03\\dir003");
  double folderMs = Ms(t);
  t.restart();
  doc.ShowRootList();
  double viewsMs = Ms(t);
  t.restart();
  int rc = std::system(("unzip -l " + zip + " >/dev/null").c_str());
  double unzipMs = Ms(t);
  std::printf("entries %d, folders %zu\n", count, doc.GetFolderNodes().size());
  std::printf("kestrel listing thread (lister + tree + root rows): %8.1f ms\n", listing);
  std::printf("  folder tree:                                      %8.1f ms\n", treeMs);
  std::printf("  root rows:                                        %8.1f ms\n", rootMs);
  std::printf("  one folder's rows (into the list view):           %8.1f ms\n", folderMs);
  std::printf("  tree and list views filled:                       %8.1f ms\n", viewsMs);
  std::printf("unzip -l:                                           %8.1f ms%s\n", unzipMs, rc ? " (failed)" : "");
  std::printf("ratio (listing thread / unzip -l):                  %8.2f\n", unzipMs > 0 ? listing / unzipMs : 0.0);
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
