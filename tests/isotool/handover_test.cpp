/*
 * Checks how the window takes over an image path left in the file at VcdListPath. Each test writes
 * or removes that file before it makes the PlatterWindow, because the path is picked up during
 * start-up. An ISO path joins the library, while an nrg path serves only as the burn source. The
 * saved library is decoded by a python script, so its byte layout is checked apart from the C++
 * code that wrote it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/folders.h"
#include "isotool/core/image_library.h"
#include "tests/isotool/platter_fixture.h"

using namespace kestrel;
using namespace kestrel::platter;

namespace {

// pltcd.lst as python's struct module reads it: count, then label|path|size|time per record.
std::string PythonReadsLibrary(const std::string& file) {
  // A record is 4 * 4 + 8 + 1 + 260 + 260 = 545 bytes plus 3 zero bytes of padding, 548 in all.
  // The "<" formats add no padding of their own, so the script checks those three bytes itself. A
  // failed assert ends python with a nonzero exit code.
  std::string script =
      "import struct,sys\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "n,=struct.unpack_from('<I',d,0)\n"
      "assert len(d)==4+548*n, len(d)\n"
      "print(n)\n"
      "for i in range(n):\n"
      "  m,num,let,size,ft,ch,label,path=struct.unpack_from('<IIIIQc260s260s',d,4+548*i)\n"
      "  assert d[4+548*i+545:4+548*i+548]==b'\\0\\0\\0'\n"
      "  print(m,num,let,size,ft,label.split(b'\\0')[0].decode(),path.split(b'\\0')[0].decode(),sep='|')\n";
  test::TempDir dir;
  test::WriteFile(dir / "read.py", script);
  auto r = test::Run("python3 " + test::Quote(dir / "read.py") + " " + test::Quote(file));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  return r.out;
}

}  // namespace

TEST(PlatterHandover, UpperCaseIsoJoinsTheLibrary) {
  test::TempDir dir;
  std::string image = test::MakeImage(dir, "DISC.ISO", "HANDED");
  test::WriteFile(VcdListPath(), image);
  test::PlatterWindow w;
  ASSERT_TRUE(w.Started());
  // The file is gone after start-up, so the next start does not take the same image again.
  EXPECT_FALSE(fs::Exists(VcdListPath()));
  EXPECT_EQ(w.Column(CPlatterView::kPath), std::vector<std::string>{image});
  EXPECT_EQ(w.frame.m_strHandedOverPath, image);
  uint64_t size = *fs::FileSize(image);
  FILETIME ft = wintime::UnixToFileTime(*fs::ModTime(image));
  EXPECT_EQ(PythonReadsLibrary(CPlatterDoc::LibraryFile()),
            "1\n0|0|0|" + std::to_string(size) + "|" + std::to_string(ft) + "|HANDED|" + image + "\n");
}

// The file holds the whole path with no line end: a name with a line break is still that one
// image, never the one its first line names.
TEST(PlatterHandover, PathWithALineBreakIsTakenWhole) {
  test::TempDir dir;
  // A real image stands at the path's first line, so a reader that stopped at the break would list
  // this one.
  test::MakeImage(dir, "disc.iso", "OTHER");
  std::string image = test::MakeImage(dir, "disc.iso\nnew.iso", "HANDED");
  test::WriteFile(VcdListPath(), image);
  test::PlatterWindow w;
  ASSERT_TRUE(w.Started());
  EXPECT_EQ(w.Column(CPlatterView::kPath), std::vector<std::string>{image});
  EXPECT_EQ(w.frame.m_strHandedOverPath, image);
}

TEST(PlatterHandover, NrgIsOnlyTheBurnSource) {
  test::TempDir dir;
  std::string iso = test::MakeImage(dir, "a.iso", "A");
  // The bytes are those of a valid ISO, so it is the nrg ending that keeps the file out of the
  // list.
  std::filesystem::copy_file(iso, dir / "disc.nrg");
  test::WriteFile(VcdListPath(), dir / "disc.nrg");
  test::PlatterWindow w;
  ASSERT_TRUE(w.Started());
  EXPECT_FALSE(fs::Exists(VcdListPath()));
  EXPECT_EQ(w.List()->RowCount(), 0);
  EXPECT_EQ(w.frame.BurnSourcePath(), dir / "disc.nrg");
  // A selected image comes first.
  w.doc.AddImage(iso);
  w.Select({0});
  EXPECT_EQ(w.frame.BurnSourcePath(), iso);
}

TEST(PlatterHandover, NoListStartsWithTheLibraryAlone) {
  // Clears what an earlier test may have left; removing a file that does not exist is no error.
  std::filesystem::remove(VcdListPath());
  test::PlatterWindow w;
  ASSERT_TRUE(w.Started());
  EXPECT_EQ(w.List()->RowCount(), 0);
  EXPECT_EQ(w.frame.BurnSourcePath(), "");
}
