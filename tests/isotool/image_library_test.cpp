#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "isotool/core/image_contents.h"
#include "isotool/core/image_library.h"
#include "isotool/ui/platter_doc.h"
#include "tests/isotool/platter_fixture.h"
#include "tests/support/damage.h"

using namespace kestrel;
using namespace kestrel::platter;

namespace {

ImageRecord Record(const std::string& label, const std::string& path) {
  ImageRecord r;
  r.label = label;
  r.path = path;
  return r;
}

}  // namespace

TEST(ImageLibraryFile, KeepsOnlyWhatTheFileHolds) {
  std::string two = EncodeLibrary({Record("A", "/a.iso"), Record("", ""), Record("B", "/b.iso")});
  ASSERT_EQ(two.size(), 4 + 2 * kImageRecordSize);  // the unused slot is not written
  // A count of 1,000 over two records, and a cut tail.
  std::string claims = two;
  claims[0] = char(0xE8);
  claims[1] = char(0x03);
  EXPECT_EQ(DecodeLibrary(claims).size(), 2u);
  EXPECT_EQ(DecodeLibrary(two.substr(0, two.size() - 1)).size(), 1u);
  EXPECT_TRUE(DecodeLibrary("").empty());
  // Label and path fields without a NUL end at the field's last byte.
  std::string raw = two.substr(0, 4 + kImageRecordSize);
  std::fill(raw.begin() + 4 + 25, raw.end() - 3, 'x');
  auto loose = DecodeLibrary(raw);
  ASSERT_EQ(loose.size(), 1u);
  EXPECT_EQ(loose[0].label.size(), kRecordTextField - 1);
  EXPECT_EQ(loose[0].path.size(), kRecordTextField - 1);
  for (const auto& copy : test::DamagedCopies(two)) {
    SCOPED_TRACE(copy.label);
    EXPECT_LE(DecodeLibrary(copy.bytes).size(), 2u);
  }
}

TEST(ImageLibraryFile, ColumnTexts) {
  struct { uint64_t size; const char* text; } sizes[] = {
      {681574400, "665.60"}, {3000000000u, "2929.69"}, {5ull << 30, "5242.88"}, {0, "0.00"}};
  for (const auto& c : sizes) EXPECT_EQ(ImageSizeText(c.size), c.text) << c.size;
  struct { uint16_t h, m, s; const char* text; } times[] = {
      {12, 30, 0, "2007-11-20  AM 12:30:0"}, {0, 5, 0, "2007-11-20  AM 0:5:0"}, {13, 7, 9, "2007-11-20  PM 1:7:9"},
      {23, 59, 59, "2007-11-20  PM 11:59:59"}};
  for (const auto& c : times) {
    SYSTEMTIME t;
    t.wYear = 2007, t.wMonth = 11, t.wDay = 20, t.wHour = c.h, t.wMinute = c.m, t.wSecond = c.s;
    EXPECT_EQ(ImageDateText(t), c.text);
  }
}

TEST(ImageLibrary, AddsReadableImagesOnceByExactPath) {
  test::TempDir dir;
  test::RecordedMessages messages;
  test::PlatterWindow w;
  ASSERT_TRUE(w.Started());
  std::string image = test::MakeImage(dir, "data.iso", "MYDISC");
  fs::CreateFolders(dir / "backup");
  std::filesystem::copy_file(image, dir / "backup/data.iso");
  test::WriteFile(dir / "x.iso", "just text, not an image\n");
  w.doc.AddImage(image);
  w.doc.AddImage(image);
  w.doc.AddImage(dir / "x.iso");
  // A path inside another listed path's text is another image.
  w.doc.AddImage(dir / "backup/data.iso");
  EXPECT_TRUE(messages.texts.empty());
  EXPECT_EQ(w.Column(CPlatterView::kPath), (std::vector<std::string>{image, dir / "backup/data.iso"}));
  EXPECT_EQ(w.Column(CPlatterView::kLabel), (std::vector<std::string>{"MYDISC", "MYDISC"}));
  EXPECT_EQ(w.Column(CPlatterView::kUse)[0], "사용 안함");
  // A file that cannot be opened is told.
  w.doc.AddImage(dir / "missing.iso");
  EXPECT_EQ(messages.texts, std::vector<std::string>{"지원되지 않는 파일 형식입니다."});
  EXPECT_EQ(w.List()->RowCount(), 2);
}

TEST(ImageLibrary, LongPathRefusedNotCut) {
  test::TempDir dir;
  test::RecordedMessages messages;
  test::PlatterWindow w;
  ASSERT_TRUE(w.Started());
  std::string deep = dir.path();
  while (deep.size() < 300) deep += "/" + std::string(60, 'd');
  fs::CreateFolders(deep);
  std::string image = test::MakeImage(dir, "a.iso", "A");
  std::filesystem::copy_file(image, deep + "/a.iso");
  w.doc.AddImage(deep + "/a.iso");
  EXPECT_EQ(w.List()->RowCount(), 0);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_NE(messages.texts[0].find(deep + "/a.iso"), std::string::npos);
}

TEST(ImageLibrary, HugeImageShowsItsTrueSize) {
  test::TempDir dir;
  test::PlatterWindow w;
  ASSERT_TRUE(w.Started());
  std::string image = test::MakeImage(dir, "big.iso", "BIG");
  std::filesystem::resize_file(image, 5ull << 30);  // sparse
  w.doc.AddImage(image);
  ASSERT_EQ(w.List()->RowCount(), 1);
  EXPECT_EQ(w.Column(CPlatterView::kSize)[0], "5242.88");
  EXPECT_EQ(w.doc.m_records[0].size, uint32_t((5ull << 30) & 0xFFFFFFFFu));
}

TEST(ImageLibrary, DeleteByExactPathAndRefuseMounted) {
  test::TempDir dir;
  test::RecordedMessages messages;
  std::string base = test::MakeImage(dir, "a.iso", "CDROM");
  for (const char* n : {"b.iso", "c.iso"}) std::filesystem::copy_file(base, dir / n);
  test::PlatterWindow w;
  ASSERT_TRUE(w.Started());
  for (const char* n : {"a.iso", "b.iso", "c.iso"}) w.doc.AddImage(dir / n);
  ASSERT_EQ(w.List()->RowCount(), 3);
  // Same labels: the selected row's own image is the burn source.
  w.Select({1});
  EXPECT_EQ(w.doc.GetBurnSource(), dir / "b.iso");
  EXPECT_EQ(w.doc.GetSelectedPath(), dir / "b.iso");
  w.doc.m_records[2].mounted = 1;
  w.Select({0, 2});
  w.frame.OnDeleteImage();
  EXPECT_EQ(messages.texts, std::vector<std::string>{"CDROM 이(가) 사용중이므로 삭제되지 않습니다."});
  EXPECT_EQ(messages.captions, std::vector<std::string>{"삭제 불가"});
  EXPECT_EQ(w.List()->RowCount(), 3);
  w.doc.m_records[2].mounted = 0;
  w.frame.OnDeleteImage();
  EXPECT_EQ(w.Column(CPlatterView::kPath), std::vector<std::string>{dir / "b.iso"});
  auto saved = DecodeLibrary(*fs::ReadFile(CPlatterDoc::LibraryFile()));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].path, dir / "b.iso");
  w.List()->clearSelection();
  EXPECT_EQ(w.doc.GetBurnSource(), "");
  EXPECT_EQ(w.doc.GetSelectedPath(), "");
}

TEST(ImageLibrary, ManyImagesSaveAndLoadAndVanishedOnesAreDropped) {
  test::TempDir dir;
  std::string base = test::MakeImage(dir, "base.iso", "MANY");
  std::vector<std::string> paths;
  {
    test::PlatterWindow w;
    ASSERT_TRUE(w.Started());
    for (int i = 0; i < 30; ++i) {
      paths.push_back(dir / ("i" + std::to_string(i) + ".iso"));
      std::filesystem::copy_file(base, paths.back());
      w.doc.AddImage(paths.back());
    }
    w.doc.m_records[3].letterIndex = 7;  // once mounted on H:
    w.doc.SaveLibrary();
  }
  {
    test::PlatterWindow w(true);
    ASSERT_TRUE(w.Started());
    EXPECT_EQ(w.Column(CPlatterView::kPath), paths);
    // A letter once held is no claim: the next mount takes the lowest letter no mounted image holds.
    EXPECT_EQ(w.doc.m_nNextLetterIndex, w.doc.m_nFirstLetterIndex);
    EXPECT_EQ(w.doc.m_records[3].letterIndex, 7u);
  }
  for (const auto& p : paths) std::filesystem::remove(p);
  {
    test::PlatterWindow w(true);
    ASSERT_TRUE(w.Started());
    EXPECT_EQ(w.List()->RowCount(), 0);
  }
  EXPECT_EQ(*fs::ReadFile(CPlatterDoc::LibraryFile()), std::string(4, '\0'));
}

TEST(ImageLibrary, RowTextsFromTheRecord) {
  test::PlatterWindow w;
  SYSTEMTIME local;
  local.wYear = 2007, local.wMonth = 11, local.wDay = 20, local.wHour = 13, local.wMinute = 7, local.wSecond = 9;
  w.List()->AddRow("LABEL", "/x/a.iso", true, 681574400, wintime::LocalSystemTimeToFileTime(local));
  w.List()->AddRow("OTHER", "/x/b.iso", false, 0, wintime::LocalSystemTimeToFileTime(local));
  EXPECT_EQ(w.Column(CPlatterView::kUse), (std::vector<std::string>{"사용", "사용 안함"}));
  EXPECT_EQ(w.Column(CPlatterView::kSize)[0], "665.60");
  EXPECT_EQ(w.Column(CPlatterView::kDate)[0], "2007-11-20  PM 1:7:9");
  w.List()->SetMountedText("/x/b.iso", true);
  EXPECT_EQ(w.Column(CPlatterView::kUse)[1], "사용");
}

// A FIFO named like an image is refused at once, added or clicked: opening it must not wait for
// a writer. (The watchdog plays the writer, so a regression fails instead of hanging.)
TEST(ImageLibrary, FifoNamedIsoIsRefusedWithoutBlocking) {
  test::TempDir dir;
  test::RecordedMessages messages;
  test::PlatterWindow w;
  ASSERT_TRUE(w.Started());
  std::string fifo = dir / "pipe.iso";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> done{false}, blocked{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (done) return;
    blocked = true;
    for (int i = 0; i < 50 && !done; ++i) {  // release the open that waits for a writer
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  w.doc.AddImage(fifo);
  ImageContents contents;
  ImageContents::ReadResult read = contents.Read(fifo);
  done = true;
  watchdog.join();
  EXPECT_FALSE(blocked);
  EXPECT_EQ(read, ImageContents::ReadResult::CannotOpen);
  EXPECT_EQ(messages.texts, std::vector<std::string>{"지원되지 않는 파일 형식입니다."});
  EXPECT_EQ(w.List()->RowCount(), 0);
}

// A damaged library loads into states the window can handle: a mounted record has a letter up
// to Z, a drive number, its letter character and a drive of its own, so it can be ejected; one
// that cannot be is not mounted, so it can be deleted.
TEST(ImageLibrary, DamagedDriveStatesLoadUsable) {
  test::TempDir dir;
  std::string base = test::MakeImage(dir, "base.iso", "DRV");
  auto rec = [&](const char* name, uint32_t mounted, uint32_t number, uint32_t letter, char ch) {
    std::string path = dir / name;
    std::filesystem::copy_file(base, path);
    ImageRecord r;
    r.path = path, r.label = name, r.mounted = mounted, r.driveNumber = number, r.letterIndex = letter;
    r.driveLetter = ch;
    return r;
  };
  std::vector<ImageRecord> records{rec("past-z.iso", 1, 2, 30, char('A' + 30)), rec("no-number.iso", 1, 0, 5, 'F'),
                                   rec("odd-flag.iso", 7, 3, 6, 'X'), rec("same-drive.iso", 1, 3, 6, 'G'),
                                   rec("huge-number.iso", 1, 0xFFFFFFFF, 8, 'I'), rec("fine.iso", 0, 4, 9, 'J')};
  fs::CreateFolders(fs::ParentFolder(CPlatterDoc::LibraryFile()));
  fs::WriteFileAtomic(CPlatterDoc::LibraryFile(), EncodeLibrary(records), 0600);
  test::RecordedMessages messages;
  test::PlatterWindow w(true);
  ASSERT_TRUE(w.Started());
  ASSERT_EQ(w.doc.m_records.size(), records.size());
  std::set<uint32_t> numbers, letters;
  for (const ImageRecord& r : w.doc.m_records) {
    SCOPED_TRACE(r.label);
    EXPECT_LE(r.mounted, 1u);
    if (!r.mounted) continue;
    EXPECT_LE(r.letterIndex, 25u);
    EXPECT_GE(r.driveNumber, 1u);
    EXPECT_LE(r.driveNumber, 26u);
    EXPECT_EQ(r.driveLetter, char('A' + r.letterIndex));
    EXPECT_TRUE(numbers.insert(r.driveNumber).second);
    EXPECT_TRUE(letters.insert(r.letterIndex).second);
  }
  EXPECT_EQ(w.doc.m_records[0].mounted, 0u);  // no letter past Z: not mounted, deletable
  EXPECT_EQ(w.doc.m_records[2].mounted, 1u);  // a flag other than 0 or 1 still means mounted
  EXPECT_EQ(w.doc.m_records[5].driveNumber, 4u);  // a sound record keeps its drive for the next mount
  EXPECT_EQ(w.Column(CPlatterView::kUse)[0], "사용 안함");
  w.Select({0});
  w.doc.DeleteSelectedImages();
  EXPECT_TRUE(messages.texts.empty());
  EXPECT_EQ(w.List()->RowCount(), int(records.size()) - 1);
}
