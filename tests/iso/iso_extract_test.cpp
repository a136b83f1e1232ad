// Disc image listing and extraction through kdrive and the extraction engine, checked against
// xorriso's own extraction.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "extract/extract_dialog.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "tests/extract/scripted_host.h"
#include "tests/extract/traversal_suite.h"
#include "tests/iso/iso_test_util.h"
#include "tests/support/test_support.h"

namespace kestrel {
namespace {

namespace sfs = std::filesystem;
using test::HandIso;
using test::ListedEntry;

std::string Kdrive(const std::string& args) { return test::Quote(KESTREL_KDRIVE) + " " + args; }

std::vector<ListedEntry> KdriveList(const std::string& image) {
  auto r = test::Run(Kdrive("list " + test::Quote(image)) + " 2>/dev/null");
  EXPECT_EQ(r.exitCode, 0) << image;
  std::vector<ListedEntry> out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    ListedEntry e;
    std::string packed, size, attr;
    std::getline(f, e.name, '\t');
    std::getline(f, packed, '\t');
    std::getline(f, size, '\t');
    std::getline(f, attr, '\t');
    e.size = std::stoull(size);
    e.folder = attr == "16";
    EXPECT_EQ(packed, size);
    out.push_back(e);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string MaskNonAscii(const std::string& utf8) {
  std::string out;
  for (char c : utf8)
    if (uint8_t(c) < 0x80) out += c;
    else if ((uint8_t(c) & 0xC0) != 0x80) out += '_';
  return out;
}

void ExpectSameTree(const std::string& ours, const std::string& oracle) {
  auto r = test::Run("diff -r " + test::Quote(ours) + " " + test::Quote(oracle));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // File times come from the recording times, which the image holds as local times; xorriso
  // takes its times from Rock Ridge: the two agree.
  for (const auto& e : sfs::recursive_directory_iterator(oracle)) {
    if (!e.is_regular_file()) continue;
    std::string rel = sfs::relative(e.path(), oracle).string();
    // The boot catalog is made by the mastering tool while it writes the image: its two name
    // trees may take the tool's clock at different moments.
    if (rel == "boot/boot.cat") continue;
    EXPECT_EQ(fs::ModTime(ours + "/" + rel), fs::ModTime(e.path().string())) << rel;
  }
}

// The wrappings, under names whose extensions route them as users name them.
struct Wrapped {
  const char* kind;
  const char* name;
};
const Wrapped kWrapped[] = {
    {"raw1", "raw1.iso"}, {"raw2", "raw2.iso"}, {"raw1at4096", "r4k.iso"}, {"nrg", "image.nrg"}, {"lcd", "image.lcd"}};

// One tool-made image of the source tree per test.
class IsoExtractTools : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    test::MakeSourceTree(dir / "src");
    test::MakeIso(GetParam(), "-J -joliet-long -R -b boot/boot.img -c boot/boot.cat -no-emul-boot -boot-load-size 4",
                  dir / "src", iso);
  }
  test::TempDir dir;
  std::string iso = dir / "image.iso";
};

// kdrive lists what isoinfo lists, in every layout.
TEST_P(IsoExtractTools, ListEveryLayoutLikeIsoinfo) {
  auto listed = KdriveList(iso);
  auto masked = listed;
  for (auto& e : masked) e.name = MaskNonAscii(e.name);
  std::sort(masked.begin(), masked.end());
  // The names are Rock Ridge's, here the same as Joliet's; a folder's size is its directory's
  // length, which differs between the two trees.
  auto joliet = test::IsoinfoList(iso, "-J");
  for (auto* list : {&masked, &joliet})
    for (auto& e : *list)
      if (e.folder) e.size = 0;
  EXPECT_EQ(masked, joliet);
  for (const auto& w : kWrapped) {
    SCOPED_TRACE(w.name);
    test::WrapImage(w.kind, iso, dir / w.name, 2);
    // An LCD image is read by the Joliet tree its data was placed by: folder rows of other lengths.
    const bool lcd = std::string(w.kind) == "lcd";
    auto folderless = [&](std::vector<ListedEntry> l) {
      for (auto& e : l)
        if (lcd && e.folder) e.size = 0;
      return l;
    };
    EXPECT_EQ(folderless(KdriveList(dir / w.name)), folderless(listed));
  }
}

// kdrive extracts every layout byte-exact to xorriso's extraction, times included.
TEST_P(IsoExtractTools, ExtractEveryLayoutLikeXorriso) {
  test::OracleExtract(iso, dir / "oracle");
  // The relocation folder for deep trees holds nothing once its folders are at their places: we
  // show none, as bsdtar; xorriso shows it, emptied.
  std::string moved = dir / "oracle/rr_moved";
  if (sfs::exists(moved) && sfs::is_empty(moved)) sfs::remove(moved);
  std::vector<Wrapped> layouts = {{nullptr, "image.iso"}};
  layouts.insert(layouts.end(), std::begin(kWrapped), std::end(kWrapped));
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.name);
    std::string image = dir / l.name;
    if (l.kind) test::WrapImage(l.kind, iso, image, 2);
    std::string out = dir / (std::string("out_") + l.name);
    auto r = test::Run(Kdrive("extract " + test::Quote(image) + " " + test::Quote(out)));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    ExpectSameTree(out, dir / "oracle");
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, IsoExtractTools, ::testing::Values("genisoimage", "xorriso"));

// A small image and an engine run with a scripted host.
struct ImageRun {
  test::TempDir dir;
  std::string image;
  ScriptedExtractHost host;
  std::unique_ptr<CExtractProgressDialog> dlg;

  ImageRun() {
    sfs::create_directories(dir / "src/sub");
    test::WriteFile(dir / "src/a.txt", "new a");
    test::WriteFile(dir / "src/empty", "");
    test::WriteFile(dir / "src/sub/b.bin", test::RandomBytes(300000, 9));  // several reads
    test::WriteFile(dir / "src/sub/c.txt", "new c");
    image = dir / "small.iso";
    test::MakeIso("xorriso", "-J -R", dir / "src", image);
    Reset();
  }
  void Reset() {
    dlg = std::make_unique<CExtractProgressDialog>(&host);
    dlg->m_arrArchiveNames = {"small.iso"};
    dlg->m_arrArchivePaths = {image};
    dlg->m_arrTargetFolders = {dir / "out"};
    dlg->m_bOpenFolder = false;
  }
  std::string Out(const std::string& rel) { return test::ReadFile(dir / ("out/" + rel)); }
};

TEST(IsoExtract, OverwriteAnswers) {
  ImageRun run;
  run.dlg->RunToEnd();
  ASSERT_FALSE(run.dlg->Job().RunFailed());
  for (const char* f : {"a.txt", "empty", "sub/c.txt"}) test::WriteFile(run.dir / (std::string("out/") + f), "old");

  // No for a.txt, yes for the empty file (asked like any other), all for the rest.
  run.Reset();
  run.host.overwriteAnswers = {{false, false, false}, {true, false, false}, {true, true, false}};
  run.dlg->RunToEnd();
  ASSERT_EQ(run.host.overwriteQuestions.size(), 3u);
  EXPECT_EQ(run.host.overwriteQuestions[0].targetPath, run.dir / "out/a.txt");
  EXPECT_EQ(run.host.overwriteQuestions[1].targetPath, run.dir / "out/empty");
  EXPECT_EQ(run.host.overwriteQuestions[1].entrySize, 0u);
  EXPECT_EQ(run.Out("a.txt"), "old");
  EXPECT_EQ(run.Out("empty"), "");
  EXPECT_EQ(run.Out("sub/c.txt"), "new c");
}

// Cancel ends the image at once: nothing after the question is written.
TEST(IsoExtract, CancelAtTheQuestionEndsTheImage) {
  ImageRun run;
  run.dlg->RunToEnd();
  ASSERT_FALSE(run.dlg->Job().RunFailed());
  test::WriteFile(run.dir / "out/a.txt", "old");
  test::WriteFile(run.dir / "out/sub/c.txt", "old");
  run.Reset();
  run.host.overwriteAnswers = {{false, false, true}};
  run.dlg->RunToEnd();
  EXPECT_EQ(run.host.overwriteQuestions.size(), 1u);
  EXPECT_EQ(run.Out("a.txt"), "old");
  EXPECT_EQ(run.Out("sub/c.txt"), "old");
}

TEST(IsoExtract, SelectedOnly) {
  ImageRun run;
  run.dlg->m_bSelectedOnly = true;
  run.dlg->m_arrSelectedNames = {"sub\\c.txt", "/a.txt"};
  run.dlg->RunToEnd();
  EXPECT_FALSE(run.dlg->Job().RunFailed());
  EXPECT_EQ(run.Out("a.txt"), "new a");
  EXPECT_EQ(run.Out("sub/c.txt"), "new c");
  EXPECT_FALSE(sfs::exists(run.dir / "out/empty"));
  EXPECT_FALSE(sfs::exists(run.dir / "out/sub/b.bin"));
}

// A stop in the middle of a file leaves neither that file nor a temporary one, and ends the image.
TEST(IsoExtract, StopDuringAFile) {
  // The first read of b.bin, almost all of the bytes to write, passes 20 %; the directories read
  // while the image opens stay far below.
  struct StopHost : ScriptedExtractHost {
    CExtractProgressDialog* dlg = nullptr;
    void SetProgress(int percent) override {
      if (percent >= 20 && dlg) dlg->RequestStop();
    }
  };
  ImageRun run;
  StopHost host;
  CExtractProgressDialog dlg(&host);
  host.dlg = &dlg;
  dlg.m_arrArchiveNames = {"small.iso"};
  dlg.m_arrArchivePaths = {run.image};
  dlg.m_arrTargetFolders = {run.dir / "out"};
  dlg.m_bOpenFolder = false;
  dlg.RunToEnd();
  EXPECT_EQ(run.Out("a.txt"), "new a");
  EXPECT_FALSE(sfs::exists(run.dir / "out/sub/b.bin"));
  EXPECT_FALSE(sfs::exists(run.dir / "out/sub/c.txt"));
  size_t files = 0;
  for (const auto& e : sfs::recursive_directory_iterator(run.dir / "out")) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);  // a.txt and the empty file come first
  EXPECT_EQ(dlg.m_nTotalBytes.load(), 0u);
  EXPECT_TRUE(dlg.IsWorkerDone());
}

TEST(IsoExtract, TooLittleFreeSpace) {
  ImageRun run;
  run.dlg->m_freeSpaceProbe = [](const std::string&) { return std::optional<uint64_t>(1000); };
  run.dlg->RunToEnd();
  EXPECT_TRUE(run.dlg->Job().RunFailed());
  ASSERT_EQ(run.host.messages.size(), 1u);
  EXPECT_EQ(run.host.messages[0], kDiskFullText);
  EXPECT_FALSE(sfs::exists(run.dir / "out/a.txt"));
}

// Damaged images end listing and extraction with the message, and the run goes on.
TEST(IsoExtract, DamagedImagesFailWithMessage) {
  test::TempDir dir;
  std::string loop = HandIso::Simple({HandIso::Record("LOOP", 20, 2048, 2)}).bytes;
  test::WriteFile(dir / "loop.iso", loop);
  test::WriteFile(dir / "cut.iso", loop.substr(0, 17 * 2048));
  for (const char* name : {"loop.iso", "cut.iso"}) {
    auto list = test::Run(Kdrive("list " + test::Quote(dir / name)));
    EXPECT_EQ(list.exitCode, 1) << name;
    EXPECT_NE(list.out.find("지원되지 않는 파일 형식입니다."), std::string::npos) << list.out;
    auto extract = test::Run(Kdrive("extract " + test::Quote(dir / name) + " " + test::Quote(dir / "out")));
    EXPECT_EQ(extract.exitCode, 1) << name;
    EXPECT_NE(extract.out.find("지원되지 않는 파일 형식입니다."), std::string::npos) << extract.out;
  }
}

// Images beyond 4 GiB: directories and file data past 2 and 4 GiB are reached (sparse file).
TEST(IsoExtract, ImagesOverFourGiB) {
  test::TempDir dir;
  const uint32_t sub = 1600000;          // ~3.1 GiB
  const uint32_t far = (1u << 21) + 10;  // just past 4 GiB
  HandIso i = HandIso::Simple({HandIso::Record("SUB", sub, 2048, 2)});
  std::string subdir = HandIso::Record(std::string_view("\0", 1), sub, 2048, 2) +
                       HandIso::Record(std::string_view("\1", 1), 20, 2048, 2) +
                       HandIso::Record("FAR.BIN;1", far, 3000, 0);
  std::string data = test::RandomBytes(3000, 7);
  std::string path = dir / "big.iso";
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, i.bytes.data(), i.bytes.size(), 0), ssize_t(i.bytes.size()));
  ASSERT_EQ(::pwrite(fd, subdir.data(), subdir.size(), off_t(sub) * 2048), ssize_t(subdir.size()));
  ASSERT_EQ(::pwrite(fd, data.data(), data.size(), off_t(far) * 2048), ssize_t(data.size()));
  ASSERT_EQ(::ftruncate(fd, off_t(far + 2) * 2048), 0);
  ::close(fd);
  EXPECT_EQ(KdriveList(path), (std::vector<ListedEntry>{{"SUB", 2048, true}, {"SUB/FAR.BIN", 3000, false}}));
  auto r = test::Run(Kdrive("extract " + test::Quote(path) + " " + test::Quote(dir / "out")));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(test::ReadFile(dir / "out/SUB/FAR.BIN") == data);
}

// A file whose data lies beyond the end of the image fails alone: nothing of it is left behind,
// the others are written, and the run is not reported a success.
TEST(IsoExtract, FileDataBeyondTheEnd) {
  test::TempDir dir;
  HandIso iso = HandIso::Simple({HandIso::Record("GONE.BIN;1", 5000, 4096, 0), HandIso::Record("OK.TXT;1", 30, 2, 0)});
  iso.PutSector(30, "ok");
  test::WriteFile(dir / "part.iso", iso.bytes);
  auto r = test::Run(Kdrive("extract " + test::Quote(dir / "part.iso") + " " + test::Quote(dir / "out")));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("GONE.BIN"), std::string::npos) << r.out;
  EXPECT_EQ(test::ReadFile(dir / "out/OK.TXT"), "ok");
  EXPECT_EQ(test::TreeList(dir / "out"), (std::vector<ListedEntry>{{"OK.TXT", 2, false}}));
}

// In Rock Ridge names '\' is a character, as in any POSIX name: listed and written as one name,
// as xorriso extracts it, and never a way out of the target.
TEST(IsoExtract, BackslashInRockRidgeNames) {
  for (const char* tool : {"genisoimage", "xorriso"}) {
    SCOPED_TRACE(tool);
    test::TempDir dir;
    sfs::create_directories(dir / "src/x\\y");
    test::WriteFile(dir / "src/a\\b.txt", "ab");
    test::WriteFile(dir / "src/x\\y/c.txt", "c");
    test::WriteFile(dir / "src/abcdefghij", "climber");
    test::MakeIso(tool, "-R", dir / "src", dir / "rr.iso");
    std::string bytes = test::ReadFile(dir / "rr.iso");
    size_t at = bytes.find("abcdefghij");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 10, "..\\..\\evil");
    test::WriteFile(dir / "sandbox/rr.iso", bytes);
    test::OracleExtract(dir / "sandbox/rr.iso", dir / "oracle");
    ASSERT_TRUE(sfs::exists(dir / "oracle/x\\y/c.txt"));

    auto listed = KdriveList(dir / "sandbox/rr.iso");
    for (auto& e : listed)
      if (e.folder) e.size = 0;
    EXPECT_EQ(listed, test::TreeList(dir / "oracle"));
    auto r = test::Run(Kdrive("extract " + test::Quote(dir / "sandbox/rr.iso") + " " + test::Quote(dir / "sandbox/out")));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    ExpectSameTree(dir / "sandbox/out", dir / "oracle");
    std::vector<std::string> inSandbox;
    for (const auto& e : sfs::directory_iterator(dir / "sandbox")) inSandbox.push_back(e.path().filename().string());
    std::sort(inSandbox.begin(), inSandbox.end());
    EXPECT_EQ(inSandbox, (std::vector<std::string>{"out", "rr.iso"}));
  }
}

// Where the name trees differ, the Rock Ridge names win (case, ':' and all), as bsdtar gives them;
// without Rock Ridge the Joliet names, and without either the plain ISO 9660 ones.
TEST(IsoExtract, RockRidgeNamesWinOverJoliet) {
  test::TempDir dir;
  test::WriteFile(dir / "src/Algorithm::Diff.3pm.gz", "pod");
  test::WriteFile(dir / "src/Mixed Case;v2.txt", "mixed");
  test::WriteFile(dir / "src/Sub Dir/inner.txt", "inner");
  struct Case {
    const char* options;
    const char* sample;  // the name the first file must come out under
  } cases[] = {{"-R -J", "Algorithm::Diff.3pm.gz"}, {"-J -R", "Algorithm::Diff.3pm.gz"},
               {"-J", "Algorithm__Diff.3pm.gz"}, {"", "ALGORITH.GZ"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string image = dir / "image.iso", ours = dir / "ours", ref = dir / "ref";
    test::Run("rm -rf " + test::Quote(image) + " " + test::Quote(ours) + " " + test::Quote(ref));
    test::MakeIso("genisoimage", c.options, dir / "src", image);
    sfs::create_directories(ref);
    ASSERT_EQ(test::Run("bsdtar -xf " + test::Quote(image) + " -C " + test::Quote(ref)).exitCode, 0);
    auto r = test::Run(Kdrive("extract " + test::Quote(image) + " " + test::Quote(ours)));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(sfs::exists(ours + "/" + c.sample)) << test::Run("find " + test::Quote(ours)).out;
    EXPECT_EQ(test::TreeList(ours), test::TreeList(ref));
  }
}

// Joliet names may hold "..", "/" and "\": nothing escapes the target folder.
TEST(IsoExtract, TraversalNamesStayInside) {
  test::TempDir dir;
  std::string escapes = "%/E";
  HandIso iso;
  iso.Descriptor(16, 1, 20);
  iso.Descriptor(17, 2, 21, 2048, escapes);
  iso.Terminator(18);
  iso.Directory(20, 20, 20, {});
  iso.Directory(21, 21, 21,
                {HandIso::Record(test::Ucs2(u".."), 22, 2048, 2), HandIso::Record(test::Ucs2(u"a/../../x"), 30, 1, 0),
                 HandIso::Record(test::Ucs2(u"..\\x"), 30, 1, 0), HandIso::Record(test::Ucs2(u"/etc/x"), 30, 1, 0)});
  iso.Directory(22, 22, 21, {HandIso::Record(test::Ucs2(u"x"), 30, 1, 0)});
  iso.PutSector(30, "X");
  iso.bytes.resize(32 * 2048);
  test::WriteFile(dir / "t.iso", iso.bytes);
  test::ExpectNoEscape(dir.path(), dir / "t.iso");
}

}  // namespace
}  // namespace kestrel
