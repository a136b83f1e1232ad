// Platter's image extraction: every layout against xorriso's extraction of the plain image, the
// overwrite question, pause and resume, cancel, unsafe names and damaged images.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "isotool/core/image_extract.h"
#include "platform/fs.h"
#include "tests/extract/scripted_host.h"
#include "tests/iso/iso_test_util.h"
#include "tests/support/damage.h"
#include "tests/support/test_support.h"

namespace kestrel::platter {
namespace {

namespace sfs = std::filesystem;
using test::HandIso;

// A scripted host that can act when a name or a percentage is shown.
struct Host : ScriptedExtractHost {
  std::vector<std::string> names;
  int maxPercent = -1;
  std::function<void(const std::string&)> onStatus;
  std::function<void(int)> onPercent;
  void SetStatus(const std::string& name) override {
    names.push_back(name);
    if (onStatus) onStatus(name);
  }
  void SetProgress(int percent) override {
    maxPercent = std::max(maxPercent, percent);
    if (onPercent) onPercent(percent);
  }
};

ImageExtractOutcome Extract(const std::string& image, const std::string& target, Host& host,
                           ImageExtractState& state, ImageExtractMode mode = ImageExtractMode::Dialog,
                           bool overwriteAll = true) {
  ImageExtractJob job;
  job.imagePath = image;
  job.targetFolder = target;
  job.mode = mode;
  job.overwriteAll = overwriteAll;
  state.run.Start();
  return ExtractImage(job, state, &host);
}

ImageExtractOutcome Extract(const std::string& image, const std::string& target, bool overwriteAll = true) {
  Host host;
  ImageExtractState state;
  return Extract(image, target, host, state, ImageExtractMode::Dialog, overwriteAll);
}

// Regular files under a folder, relative names.
std::vector<std::string> Files(const std::string& root) {
  std::vector<std::string> out;
  if (!sfs::exists(root)) return out;
  for (const auto& e : sfs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(sfs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Same files, same bytes, same times to the second. Folders that hold no file are not made.
void ExpectSameFiles(const std::string& ours, const std::string& oracle) {
  std::vector<std::string> want = Files(oracle);
  ASSERT_EQ(Files(ours), want);
  for (const std::string& rel : want) {
    EXPECT_EQ(test::ReadFile(ours + "/" + rel), test::ReadFile(oracle + "/" + rel)) << rel;
    // The boot catalog is written by the mastering tool with its own clock.
    if (rel != "boot/boot.cat") {
      EXPECT_EQ(fs::ModTime(ours + "/" + rel), fs::ModTime(oracle + "/" + rel)) << rel;
    }
  }
  for (const auto& e : sfs::recursive_directory_iterator(ours)) {
    if (e.is_directory()) {
      EXPECT_FALSE(sfs::is_empty(e.path())) << e.path();
    }
  }
}

class ImageExtractLayouts : public ::testing::TestWithParam<const char*> {};

// Plain, raw 2352 (both modes, at 0 and at 4096), "CD001" at 0x53000 and the 36881 layout: every
// file comes out as xorriso extracts the plain image.
TEST_P(ImageExtractLayouts, EveryLayoutMatchesXorriso) {
  test::TempDir dir;
  test::MakeSourceTree(dir / "src");
  test::WriteFile(dir / "src/docs/odd.bin", test::RandomBytes(2049, 3));
  std::string iso = dir / "image.iso";
  test::MakeIso(GetParam(), "-J -joliet-long -R -b boot/boot.img -c boot/boot.cat -no-emul-boot -boot-load-size 4",
                dir / "src", iso);
  test::OracleExtract(iso, dir / "oracle");
  for (const char* kind : {"", "raw1", "raw2", "raw1at4096", "raw2at4096", "nrg", "lcd"}) {
    SCOPED_TRACE(kind);
    std::string image = iso;
    if (*kind) {
      image = dir / (std::string(kind) + ".img");
      test::WrapImage(kind, iso, image, 3);
    }
    std::string out = dir / (std::string("out_") + kind);
    ImageExtractOutcome r = Extract(image, out);
    EXPECT_TRUE(r.Complete());
    EXPECT_TRUE(ImageExtractFailureText(r).empty());
    ExpectSameFiles(out, dir / "oracle");
    EXPECT_FALSE(sfs::exists(out + "/emptydir"));
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, ImageExtractLayouts, ::testing::Values("genisoimage", "xorriso"));

// A Rock Ridge image without Joliet gives the "NM" names.
TEST(ImageExtract, RockRidgeNamesWithoutJoliet) {
  test::TempDir dir;
  sfs::create_directories(dir / "src/Mixed Case");
  test::WriteFile(dir / "src/Mixed Case/a long name.text", "rr");
  test::MakeIso("xorriso", "-R", dir / "src", dir / "rr.iso");
  test::OracleExtract(dir / "rr.iso", dir / "oracle");
  Extract(dir / "rr.iso", dir / "out");
  ExpectSameFiles(dir / "out", dir / "oracle");
}

// Identifiers of a plain volume: ";1" and then one final "." go, other versions stay.
TEST(ImageExtract, PlainIdentifiers) {
  test::TempDir dir;
  HandIso iso = HandIso::Simple({HandIso::Record("A;1B", 30, 2, 0), HandIso::Record("FILE.TXT;1", 31, 4, 0),
                                 HandIso::Record("NOTES;2", 32, 5, 0), HandIso::Record("README.;1", 33, 3, 0)});
  iso.PutSector(30, "ab");
  iso.PutSector(31, "file");
  iso.PutSector(32, "notes");
  iso.PutSector(33, "rdm");
  iso.PutSector(34, std::string(2048, '\0'));
  test::WriteFile(dir / "hand.iso", iso.bytes);
  EXPECT_TRUE(Extract(dir / "hand.iso", dir / "out").Complete());
  EXPECT_EQ(Files(dir / "out"), (std::vector<std::string>{"A;1B", "FILE.TXT", "NOTES;2", "README"}));
  EXPECT_EQ(test::ReadFile(dir / "out/NOTES;2"), "notes");
  EXPECT_EQ(test::ReadFile(dir / "out/README"), "rdm");
  // The records' time, with the zone they record (GMT here).
  SYSTEMTIME st = wintime::UnixToUtcSystemTime(*fs::ModTime(dir / "out/FILE.TXT"));
  EXPECT_EQ(st.wYear, 2008);
  EXPECT_EQ(st.wMonth, 1);
  EXPECT_EQ(st.wHour, 0);
}

// A file recorded in several extents comes out as all its extents joined, in order.
TEST(ImageExtract, MultiExtentFileIsJoined) {
  test::TempDir dir;
  HandIso iso = HandIso::Simple({HandIso::Record("BIG;1", 30, 2048, 0x80), HandIso::Record("BIG;1", 32, 100, 0)});
  iso.PutSector(30, std::string(2048, 'A'));
  iso.PutSector(31, std::string(2048, 'x'));
  iso.PutSector(32, std::string(100, 'B'));
  iso.PutSector(33, std::string(2048, '\0'));
  test::WriteFile(dir / "multi.iso", iso.bytes);
  EXPECT_TRUE(Extract(dir / "multi.iso", dir / "out").Complete());
  EXPECT_EQ(test::ReadFile(dir / "out/BIG"), std::string(2048, 'A') + std::string(100, 'B'));
}

// A small image whose files the overwrite tests find already there.
struct SmallImage {
  test::TempDir dir;
  std::string image = dir / "small.iso";
  std::string out = dir / "out";
  SmallImage() {
    sfs::create_directories(dir / "src/sub");
    test::WriteFile(dir / "src/a.txt", "new a");
    test::WriteFile(dir / "src/empty", "");
    test::WriteFile(dir / "src/sub/b.bin", test::RandomBytes(700000, 9));
    test::WriteFile(dir / "src/sub/c.txt", "new c");
    test::MakeIso("xorriso", "-J -R", dir / "src", image);
  }
  void Plant() {
    sfs::create_directories(out + "/sub");
    for (const char* f : {"a.txt", "empty", "sub/b.bin", "sub/c.txt"}) test::WriteFile(out + "/" + f, "old");
  }
};

// Order of the image: a.txt, empty, sub/b.bin, sub/c.txt.
TEST(ImageExtract, OverwriteQuestion) {
  struct Case {
    const char* label;
    std::vector<OverwriteAnswer> answers;
    std::vector<std::string> replaced;
    size_t questions;
    bool stopped;
  };
  const OverwriteAnswer yes{true, false, false}, no{false, false, false}, cancel{false, false, true},
      all{true, true, false};
  const std::vector<Case> cases = {
      {"yes to each", {yes, yes, yes, yes}, {"a.txt", "empty", "sub/b.bin", "sub/c.txt"}, 4, false},
      {"no keeps, empty included", {no, no, yes, no}, {"sub/b.bin"}, 4, false},
      {"cancel stops before it", {yes, cancel}, {"a.txt"}, 2, true},
      {"apply to all", {no, all}, {"empty", "sub/b.bin", "sub/c.txt"}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SmallImage s;
    s.Plant();
    Host host;
    host.overwriteAnswers.assign(c.answers.begin(), c.answers.end());
    ImageExtractState state;
    ImageExtractOutcome r = Extract(s.image, s.out, host, state, ImageExtractMode::Dialog, false);
    EXPECT_EQ(host.overwriteQuestions.size(), c.questions);
    EXPECT_EQ(r.status.code() == io::StatusCode::kStopped, c.stopped);
    for (const char* f : {"a.txt", "empty", "sub/b.bin", "sub/c.txt"}) {
      bool replaced = std::count(c.replaced.begin(), c.replaced.end(), f) > 0;
      std::string want = replaced ? test::ReadFile(s.dir / "src/" + f) : "old";
      EXPECT_EQ(test::ReadFile(s.out + "/" + f), want) << f;
    }
    ASSERT_FALSE(host.overwriteQuestions.empty());
    EXPECT_EQ(host.overwriteQuestions[0].targetPath, s.out + "/a.txt");
    EXPECT_EQ(host.overwriteQuestions[0].entrySize, 5u);
    EXPECT_EQ(state.done, 1);
  }
}

TEST(ImageExtract, OverwriteDateTextForm) {
  // Built from a local time, so the text does not depend on the zone.
  auto local = [](int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
    tm.tm_isdst = -1;
    return int64_t(std::mktime(&tm));
  };
  EXPECT_EQ(OverwriteDateText(local(2008, 3, 9, 13, 5, 7)), "3/9/2008 PM 1:5:7");
  EXPECT_EQ(OverwriteDateText(local(2008, 3, 9, 12, 0, 0)), "3/9/2008 AM 12:0:0");
  EXPECT_EQ(OverwriteDateText(local(2008, 3, 9, 0, 30, 0)), "3/9/2008 AM 0:30:0");
}

// Pause after the first file: the run ends between files; Continue writes only the rest and
// counts the earlier files as done.
TEST(ImageExtract, PauseThenContinueWritesOnlyTheRest) {
  SmallImage s;
  Host host;
  ImageExtractState state;
  host.onStatus = [&](const std::string& name) {
    if (name == "empty") state.run.SetPaused(true);
  };
  ImageExtractOutcome first = Extract(s.image, s.out, host, state);
  EXPECT_TRUE(first.paused);
  EXPECT_EQ(Files(s.out), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(state.resumeIndex, 1u);
  EXPECT_EQ(state.done, 1);
  test::WriteFile(s.out + "/a.txt", "changed after the pause");

  host.onStatus = nullptr;
  host.names.clear();
  ImageExtractOutcome second = Extract(s.image, s.out, host, state);
  EXPECT_TRUE(second.Complete());
  EXPECT_EQ(test::ReadFile(s.out + "/a.txt"), "changed after the pause");
  EXPECT_EQ(host.names, (std::vector<std::string>{"empty", "b.bin", "c.txt"}));
  EXPECT_EQ(Files(s.out), (std::vector<std::string>{"a.txt", "empty", "sub/b.bin", "sub/c.txt"}));
  EXPECT_EQ(state.resumeIndex, 0u);
  EXPECT_EQ(host.maxPercent, 100);
}

// Pause while the image's folders are still read: the run ends paused before its first file (the
// window waits for Continue), and Continue writes everything.
TEST(ImageExtract, PauseWhileTheImageIsReadEndsBeforeTheFirstFile) {
  SmallImage s;
  Host host;
  ImageExtractState state;
  host.onPercent = [&](int) { state.run.SetPaused(true); };
  ImageExtractOutcome first = Extract(s.image, s.out, host, state);
  EXPECT_TRUE(first.paused);
  EXPECT_TRUE(Files(s.out).empty());
  host.onPercent = nullptr;
  EXPECT_TRUE(Extract(s.image, s.out, host, state).Complete());
  EXPECT_EQ(Files(s.out), (std::vector<std::string>{"a.txt", "empty", "sub/b.bin", "sub/c.txt"}));
}

// Cancel inside a large file: it stops there, and its partial output is not left behind.
TEST(ImageExtract, CancelInsideAFileLeavesNoPartialFile) {
  SmallImage s;
  Host host;
  ImageExtractState state;
  host.onPercent = [&](int percent) {
    if (percent > 0 && percent < 100) state.run.RequestStop();
  };
  ImageExtractOutcome r = Extract(s.image, s.out, host, state);
  EXPECT_EQ(r.status.code(), io::StatusCode::kStopped);
  EXPECT_EQ(Files(s.out), (std::vector<std::string>{"a.txt", "empty"}));
  EXPECT_FALSE(sfs::exists(s.out + "/sub"));
}

TEST(ImageExtract, SingleItemAndStaging) {
  SmallImage s;
  {
    // Items in table order: a.txt, empty, sub, sub/b.bin, sub/c.txt.
    Host host;
    ImageExtractState state;
    ImageExtractJob job;
    job.imagePath = s.image;
    job.targetFolder = s.out + "1";
    job.singleItem = 4;
    state.run.Start();
    EXPECT_TRUE(ExtractImage(job, state, &host).Complete());
    EXPECT_EQ(Files(job.targetFolder), std::vector<std::string>{"sub/c.txt"});
    job.targetFolder = s.out + "2";
    job.singleItem = 2;  // a folder gives its files
    state.run.Start();
    ImageExtractOutcome r = ExtractImage(job, state, &host);
    EXPECT_EQ(Files(job.targetFolder), (std::vector<std::string>{"sub/b.bin", "sub/c.txt"}));
    EXPECT_EQ(r.lastWritten, job.targetFolder + "/sub/c.txt");
  }
  {
    // Staging replaces without asking and leaves the second half of the bar to its caller.
    s.Plant();
    Host host;
    ImageExtractState state;
    ImageExtractOutcome r = Extract(s.image, s.out, host, state, ImageExtractMode::Staging, false);
    EXPECT_TRUE(r.Complete());
    EXPECT_TRUE(host.overwriteQuestions.empty());
    EXPECT_EQ(test::ReadFile(s.out + "/sub/c.txt"), "new c");
    EXPECT_EQ(test::ReadFile(s.out + "/empty"), "");
    EXPECT_GE(host.maxPercent, 45);
    EXPECT_LE(host.maxPercent, 50);
  }
}

// Replaces `from` by `to` (same length) wherever it occurs in the file.
void Patch(const std::string& path, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  std::string bytes = test::ReadFile(path);
  size_t n = 0;
  for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1), ++n)
    bytes.replace(at, to.size(), to);
  ASSERT_GT(n, 0u) << from;
  test::WriteFile(path, bytes);
}

// Names that climb out of the target or start at the root: nothing is written outside it.
TEST(ImageExtract, UnsafeNamesStayInside) {
  test::TempDir dir;
  sfs::create_directories(dir / "src");
  test::WriteFile(dir / "src/abcdefghij", "evil");
  test::WriteFile(dir / "src/qxetcqxpwd", "abs");
  test::WriteFile(dir / "src/fine.txt", "fine");
  test::MakeIso("xorriso", "-R", dir / "src", dir / "rr.iso");
  Patch(dir / "rr.iso", "abcdefghij", "..\\..\\evil");
  // Joliet names alone (xorriso adds Rock Ridge names, which are read first).
  test::MakeIso("genisoimage", "-J", dir / "src", dir / "joliet.iso");
  Patch(dir / "joliet.iso", test::Ucs2(u"qxetcqxpwd"), test::Ucs2(u"/etc/qxpwd"));
  for (const char* image : {"rr.iso", "joliet.iso"}) {
    SCOPED_TRACE(image);
    std::string sandbox = dir / (std::string("box_") + image);
    std::string target = sandbox + "/a/b/target";
    sfs::create_directories(target);
    Host host;
    ImageExtractState state;
    ImageExtractOutcome r = Extract(dir / image, target, host, state);
    for (const auto& e : sfs::recursive_directory_iterator(sandbox)) {
      if (!e.is_directory()) {
        EXPECT_EQ(e.path().string().rfind(target, 0), 0u) << e.path();
      }
    }
    EXPECT_EQ(test::ReadFile(target + "/fine.txt"), "fine");
    if (std::string(image) == "rr.iso") {
      // A backslash is a character in a Rock Ridge name, as the browser and xorriso take it.
      EXPECT_EQ(r.failed, 0);
      EXPECT_EQ(test::ReadFile(target + "/..\\..\\evil"), "evil");
    } else {
      EXPECT_EQ(test::ReadFile(target + "/etc/qxpwd"), "abs");
    }
  }
}

// Cut and garbled copies: a clear outcome, never a crash or a hang, and no half-written file.
TEST(ImageExtract, DamagedImagesFailClearly) {
  SmallImage s;
  std::string bytes = test::ReadFile(s.image);
  int reported = 0;
  for (const test::DamagedCopy& copy : test::DamagedCopies(bytes)) {
    SCOPED_TRACE(copy.label);
    std::string image = s.dir / "damaged.iso";
    test::WriteFile(image, copy.bytes);
    std::string out = s.dir / "damaged_out";
    sfs::remove_all(out);
    ImageExtractOutcome r = Extract(image, out);
    if (!r.Complete()) {
      EXPECT_FALSE(ImageExtractFailureText(r).empty());
      ++reported;
    }
    // Whatever was written is whole: no temporary file stays.
    for (const std::string& f : Files(out)) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
  }
  EXPECT_GT(reported, 0);
  // An image cut inside b.bin: that file fails, the ones before it are whole.
  std::string cut = s.dir / "cut.iso";
  test::WriteFile(cut, bytes.substr(0, bytes.find(test::RandomBytes(700000, 9).substr(0, 64)) + 100000));
  ImageExtractOutcome r = Extract(cut, s.dir / "cut_out");
  EXPECT_NE(r.status.code(), io::StatusCode::kUnsupported);
  EXPECT_TRUE(r.status.IsDataFault());
  EXPECT_FALSE(sfs::exists(s.dir / "cut_out/sub/b.bin"));
  EXPECT_EQ(test::ReadFile(s.dir / "cut_out/a.txt"), "new a");
  // Not an image at all.
  test::WriteFile(s.dir / "text.iso", std::string(100000, 'x'));
  ImageExtractOutcome none = Extract(s.dir / "text.iso", s.dir / "none_out");
  EXPECT_EQ(none.status.code(), io::StatusCode::kUnsupported);
  EXPECT_EQ(ImageExtractFailureText(none), "지원되지 않는 파일 형식입니다.");
  EXPECT_FALSE(sfs::exists(s.dir / "none_out"));
}

}  // namespace
}  // namespace kestrel::platter
