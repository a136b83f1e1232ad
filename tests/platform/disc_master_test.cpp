/*
 * Burns folders and file lists to image files through stdio: addresses, so no drive is needed, and
 * reads the images back with isoinfo, xorriso and bsdtar. Most tests build a source tree in a
 * temporary folder, call Record, then check the result code and what the outside tools see. Other
 * tests cover capacity, erasing, refusal of written media and the error reported for each kind of
 * bad source. The image file stands for the disc, so its size and bytes show whether a call
 * touched the media.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>

#include "platform/codepage.h"
#include "platform/disc_master.h"
#include "tests/support/test_support.h"

using namespace kestrel;
using namespace kestrel::disc;

namespace {

// At 2048 bytes a block this is 736,970,752 bytes.
constexpr uint64_t kCd80Blocks = 359849;

struct EventLog : IBurnProgress {
  std::vector<char> kinds;  // 'a'dd, 'b'lock, 'c'losing, each run of one kind once
  int64_t lastAdd = 0, addTotal = 0, lastBlock = 0, blockTotal = 0;
  // Collapsing runs makes the order of phases comparable whatever the number of reports: a, a, b,
  // b, c is kept as a, b, c, while an add report after the first block would leave a second 'a'
  // and fail the comparison.
  void Note(char k) {
    if (kinds.empty() || kinds.back() != k) kinds.push_back(k);
  }
  void NotifyAddProgress(int64_t c, int64_t t) override {
    Note('a');
    lastAdd = c;
    addTotal = t;
  }
  void NotifyBlockProgress(int64_t c, int64_t t) override {
    Note('b');
    // Block progress may repeat a value but must not go backwards.
    EXPECT_GE(c, lastBlock);
    lastBlock = c;
    blockTotal = t;
  }
  void NotifyClosingDisc(int) override { Note('c'); }
};

std::string MakeTree(const test::TempDir& dir) {
  std::string src = dir / "My Folder";
  test::WriteFile(src + "/readme.txt", "read me\n");
  test::WriteFile(src + "/sub/deeper/data.bin", test::RandomBytes(300000, 7));
  // 60 letters and ".txt" make exactly 64 characters, the longest name plain Joliet allows.
  test::WriteFile(src + "/sub/" + std::string(60, 'n') + ".txt", "sixty-four characters with the extension\n");
  test::WriteFile(src + "/한글 이름.txt", "korean\n");
  test::WriteFile(src + "/empty.dat", "");
  return src;
}

// Every file below `a` is in `b` with the same bytes, and the other way round.
void ExpectSameTree(const std::string& a, const std::string& b) {
  // Folders are counted along with files, so an empty or missing folder is noticed too.
  size_t count = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(a)) {
    auto rel = std::filesystem::relative(e.path(), a).string();
    ASSERT_TRUE(std::filesystem::exists(b + "/" + rel)) << rel;
    if (e.is_regular_file()) {
      EXPECT_EQ(test::ReadFile(e.path().string()), test::ReadFile(b + "/" + rel)) << rel;
    }
    ++count;
  }
  size_t other = 0;
  // Each entry of a was already found in b, so equal counts mean that b holds nothing extra. The
  // void(e) keeps the unused loop variable from raising a warning.
  for (auto& e : std::filesystem::recursive_directory_iterator(b)) other += (void(e), 1);
  EXPECT_EQ(count, other);
}

}  // namespace

TEST(DiscMaster, FolderBurnReadsBackWithEveryOracle) {
  test::TempDir dir;
  std::string src = MakeTree(dir);
  std::string disc = dir / "disc.iso";
  DiscMaster master;
  master.pseudoMediaBlocks = kCd80Blocks;
  std::vector<bool> ejects;
  // The callback records each release, so the later comparison with a single true proves that the
  // drive was released once and that the eject flag was passed on.
  master.onRelease = [&](const std::string& adr, bool eject) {
    EXPECT_EQ(adr, "stdio:" + disc);
    ejects.push_back(eject);
  };
  EventLog events;
  // The job is a folder, a list of files and a volume id; this test fills the folder and leaves
  // the list empty, and the file list test does the reverse.
  DiscResult r = master.Record("stdio:" + disc, {src, {}, "MY FOLDER"}, true, &events, {});
  ASSERT_TRUE(r.ok()) << r.detail;
  EXPECT_EQ(ejects, std::vector<bool>{true});
  EXPECT_EQ(events.kinds, (std::vector<char>{'a', 'b', 'c'}));
  // The last report of each phase must reach its total, or a progress bar would stop short of the
  // end.
  EXPECT_EQ(events.lastAdd, events.addTotal);
  EXPECT_EQ(events.lastBlock, events.blockTotal);

  auto info = test::Run("isoinfo -d -i " + test::Quote(disc));
  EXPECT_NE(info.out.find("Volume id: MY FOLDER\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Joliet"), std::string::npos) << info.out;
  // The -J switch lists the Joliet tree, where the 64-character name must appear uncut.
  auto joliet = test::Run("isoinfo -J -l -i " + test::Quote(disc));
  EXPECT_NE(joliet.out.find(std::string(60, 'n') + ".txt"), std::string::npos) << joliet.out;
  auto found = test::Run("xorriso -indev stdio:" + test::Quote(disc) + " -find / 2>/dev/null");
  EXPECT_NE(found.out.find("'/sub/deeper/data.bin'"), std::string::npos) << found.out;
  std::string out = dir / "out";
  std::filesystem::create_directories(out);
  // Extraction has to succeed before the trees are compared, since a partial output folder would
  // only add misleading differences.
  ASSERT_EQ(test::Run("bsdtar -xf " + test::Quote(disc) + " -C " + test::Quote(out)).exitCode, 0);
  ExpectSameTree(src, out);
}

TEST(DiscMaster, FileListBurnAndVolumeIdLimits) {
  test::TempDir dir;
  test::WriteFile(dir / "a/one.txt", "one\n");
  test::WriteFile(dir / "b/two.bin", test::RandomBytes(5000, 2));
  std::string disc = dir / "files.iso";
  DiscMaster master;
  std::string longId = "가나다라마바사아자차카타파하ABCDEFG";  // 45 bytes
  // The two files come from different folders but land side by side in the root of the disc. The
  // 22-character id fits the 32 bytes of the primary descriptor and is too long for the Joliet
  // one, so one burn shows both limits.
  ASSERT_TRUE(master.Record("stdio:" + disc, {{}, {dir / "a/one.txt", dir / "b/two.bin"}, "ABCDEFGHIJKLMNOPQRSTUV"}, false, nullptr,
                            nullptr).ok());
  EXPECT_EQ(ClampVolumeId(longId), "가나다라마바사아자차");  // 30 bytes: the next character would pass 32
  // The Joliet descriptor (sector 17) carries the id in UCS-2: 16 characters at most.
  std::string svd = test::ReadFile(disc).substr(17 * 2048, 2048);
  // Type 2 marks a supplementary volume descriptor; the check stops the test before it reads an id
  // out of some other sector.
  ASSERT_EQ(svd[0], 2);
  std::string jolietId;
  std::u16string units;
  // The id fills bytes 40 to 71 as 16 big-endian units. The casts to uint8_t keep bytes of 0x80
  // and above from being sign-extended into the other half of the unit.
  for (int i = 40; i < 72; i += 2) units.push_back(char16_t((uint8_t(svd[i]) << 8) | uint8_t(svd[i + 1])));
  jolietId = cp::Utf16ToUtf8(units);
  while (!jolietId.empty() && jolietId.back() == ' ') jolietId.pop_back();
  EXPECT_EQ(jolietId, "ABCDEFGHIJKLMNOP");
  EXPECT_NE(test::Run("isoinfo -d -i " + test::Quote(disc)).out.find("Volume id: ABCDEFGHIJKLMNOPQRSTUV\n"), std::string::npos);
  auto list = test::Run("isoinfo -J -l -i " + test::Quote(disc));
  EXPECT_NE(list.out.find("one.txt"), std::string::npos);
  EXPECT_NE(list.out.find("two.bin"), std::string::npos);
  std::string out = dir / "out";
  std::filesystem::create_directories(out);
  ASSERT_EQ(test::Run("bsdtar -xf " + test::Quote(disc) + " -C " + test::Quote(out)).exitCode, 0);
  EXPECT_EQ(test::ReadFile(out + "/two.bin"), test::RandomBytes(5000, 2));
}

TEST(DiscMaster, CapacityOfCd80PseudoMedia) {
  test::TempDir dir;
  DiscMaster master;
  master.pseudoMediaBlocks = kCd80Blocks;
  std::string adr = "stdio:" + (dir / "blank.iso");
  // Starting at zero shows that the call really fills in the value.
  uint64_t blocks = 0;
  ASSERT_TRUE(master.AvailableBlocks(adr, &blocks).ok());
  EXPECT_EQ(blocks, kCd80Blocks);
  // The limit is inclusive: a total that fills every block fits, and one more byte needs a block
  // that is not there.
  EXPECT_TRUE(master.CheckCapacity(adr, 2048 * kCd80Blocks).ok());
  EXPECT_EQ(master.CheckCapacity(adr, 2048 * kCd80Blocks + 1).error, DiscError::kTooSmall);
  // Far beyond 32 bits: a DVD-sized total compares in 64 bits.
  master.pseudoMediaBlocks = 2295104;
  // 2295104 blocks hold 4,700,372,992 bytes, so the first total just fits. If the total alone were
  // cut to 32 bits, 4,800,000,000 would wrap to 505,032,704 and wrongly pass.
  EXPECT_TRUE(master.CheckCapacity(adr, 4700000000ull).ok());
  EXPECT_EQ(master.CheckCapacity(adr, 4800000000ull).error, DiscError::kTooSmall);
}

// Each case breaks one thing and checks the error code, and where a particular file is to blame
// also the detail text that names it.
TEST(DiscMaster, FailuresSayWhatFailed) {
  test::TempDir dir;
  std::string src = MakeTree(dir);
  DiscMaster master;
  // Nowhere to write.
  EXPECT_EQ(master.Record("stdio:/nonexistent-folder/x.iso", {src, {}, "X"}, false, nullptr, {}).error,
            DiscError::kNoDrive);
  // Media too small: refused before anything is written.
  master.pseudoMediaBlocks = 20;
  // 20 blocks are 40,960 bytes, far less than the 300,000-byte file in the tree.
  std::string small = dir / "small.iso";
  EXPECT_EQ(master.Record("stdio:" + small, {src, {}, "X"}, false, nullptr, {}).error, DiscError::kTooSmall);
  // An empty image file may be left behind, but it must not hold any data.
  EXPECT_FALSE(std::filesystem::exists(small) && std::filesystem::file_size(small) > 0);
  // Without the reset the later cases would still run against the 20-block limit and could fail
  // for size instead of their own reason.
  master.pseudoMediaBlocks.reset();
  // A name longer than Joliet allows even relaxed is named by its path on the disc.
  std::string tooLong = std::string(100, 'x') + ".txt";
  // The name has 104 characters, one more than the relaxed limit of 103.
  test::WriteFile(dir / ("long/deep/" + tooLong), "x");
  auto r = master.Record("stdio:" + (dir / "l.iso"), {dir / "long", {}, "X"}, false, nullptr, {});
  EXPECT_EQ(r.error, DiscError::kNameTooLong);
  EXPECT_EQ(r.detail, "deep/" + tooLong);
  // Two files with one name.
  test::WriteFile(dir / "c1/same.txt", "1");
  test::WriteFile(dir / "c2/same.txt", "2");
  r = master.Record("stdio:" + (dir / "c.iso"), {{}, {dir / "c1/same.txt", dir / "c2/same.txt"}, "X"}, false, nullptr,
                    nullptr);
  EXPECT_EQ(r.error, DiscError::kNameCollision);
  // The second of the two clashing files is reported, by its source path, because both have the
  // same path on the disc.
  EXPECT_EQ(r.detail, dir / "c2/same.txt");
  // An unreadable source stops the burn: a dangling link and a fifo.
  std::filesystem::create_directories(dir / "u");
  ASSERT_EQ(::symlink("/nonexistent/target", (dir / "u/link").c_str()), 0);
  EXPECT_EQ(master.Record("stdio:" + (dir / "u.iso"), {dir / "u", {}, "X"}, false, nullptr, {}).error,
            DiscError::kSourceUnreadable);
  // The link has to go first, so that the fifo is the one bad entry and the detail can be checked
  // against it.
  std::filesystem::remove(dir / "u/link");
  // Opening a fifo for reading normally blocks until a writer appears, so a burn that tried to
  // read it like a file could hang here.
  ASSERT_EQ(::mkfifo((dir / "u/fifo").c_str(), 0600), 0);
  r = master.Record("stdio:" + (dir / "u.iso"), {dir / "u", {}, "X"}, false, nullptr, {});
  EXPECT_EQ(r.error, DiscError::kSourceUnreadable);
  EXPECT_EQ(r.detail, dir / "u/fifo");
  // A cancel before the start writes nothing.
  EXPECT_EQ(master.Record("stdio:" + (dir / "k.iso"), {src, {}, "X"}, false, nullptr, [] { return true; }).error,
            DiscError::kCancelled);
}

// The second burn is part of the proof: a written image is refused as not blank, so it can succeed
// only if Erase really emptied the file.
TEST(DiscMaster, ErasingAPseudoDriveBlanksItsFile) {
  test::TempDir dir;
  std::string src = MakeTree(dir);
  std::string disc = dir / "rw.iso";
  DiscMaster master;
  ASSERT_TRUE(master.Record("stdio:" + disc, {src, {}, "FIRST"}, false, nullptr, {}).ok());
  ASSERT_GT(std::filesystem::file_size(disc), 0u);
  ASSERT_TRUE(master.Erase("stdio:" + disc).ok());
  EXPECT_EQ(std::filesystem::file_size(disc), 0u);
  ASSERT_TRUE(master.Record("stdio:" + disc, {src, {}, "SECOND"}, false, nullptr, {}).ok());
  EXPECT_NE(test::Run("isoinfo -d -i " + test::Quote(disc)).out.find("Volume id: SECOND"), std::string::npos);
  // Erasing a file that does not exist is an error and not a silent success.
  EXPECT_EQ(master.Erase("stdio:" + (dir / "missing.iso")).error, DiscError::kEraseFailed);
}

// Under the C locale (or a locale that is not installed) the names are still UTF-8: the Joliet
// tree holds the Hangul names, not underscores.
TEST(DiscMaster, BurnUnderCLocaleKeepsHangulNames) {
  test::TempDir dir;
  std::string src = dir / "src";
  test::WriteFile(src + "/한글폴더0/가나다라마바사아자.txt", "korean\n");
  test::WriteFile(src + "/보고서.txt", "report\n");
  std::string disc = dir / "c.iso";
  // The name is copied into a string because a later setlocale call may overwrite the buffer it
  // points to.
  std::string old = setlocale(LC_ALL, nullptr);
  setlocale(LC_ALL, "C");
  DiscMaster master;
  DiscResult r = master.Record("stdio:" + disc, {src, {}, "한글"}, false, nullptr, {});
  // The locale is restored before the ASSERT, which returns from the test on failure and would
  // otherwise leave the C locale to the tests that follow.
  setlocale(LC_ALL, old.c_str());
  ASSERT_TRUE(r.ok()) << r.detail;
  // isoinfo knows no Hangul character set; bsdtar and xorriso read the Joliet tree as UTF-8.
  auto listed = test::Run("LC_ALL=C.UTF-8 bsdtar -tf " + test::Quote(disc));
  EXPECT_NE(listed.out.find("한글폴더0/가나다라마바사아자.txt"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("보고서.txt"), std::string::npos) << listed.out;
  // The variable applies to the child process alone and lets the tool print the names as UTF-8
  // instead of escaping them.
  auto found = test::Run("LC_ALL=C.UTF-8 xorriso -indev stdio:" + test::Quote(disc) + " -find / 2>/dev/null");
  EXPECT_NE(found.out.find("'/한글폴더0/가나다라마바사아자.txt'"), std::string::npos) << found.out;
}

// A written disc keeps its contents: the burn asks for an erase first.
TEST(DiscMaster, BurnOntoWrittenDiscIsRefused) {
  test::TempDir dir;
  test::WriteFile(dir / "src/a.txt", "a\n");
  std::string disc = dir / "w.iso";
  DiscMaster master;
  ASSERT_TRUE(master.Record("stdio:" + disc, {dir / "src", {}, "FIRST"}, false, nullptr, {}).ok());
  // The second burn uses another volume id, so had it gone through, the image would differ from
  // this copy.
  std::string before = test::ReadFile(disc);
  EXPECT_EQ(master.Record("stdio:" + disc, {dir / "src", {}, "SECOND"}, false, nullptr, {}).error,
            DiscError::kNotBlank);
  EXPECT_TRUE(test::ReadFile(disc) == before);  // not printed when it differs
}

// Names past Joliet's 64 characters are written whole up to the relaxed 103, as disc tools do.
TEST(DiscMaster, LongNamesBurnUpTo103Characters) {
  test::TempDir dir;
  std::string ascii = std::string(99, 'a') + ".txt";  // 103
  std::string hangul;
  // Linux file systems commonly limit a name to 255 bytes. At three bytes a syllable, 80 of them
  // and ".txt" come to 244, which passes Joliet's 64 characters and can still be created on disk.
  for (int i = 0; i < 80; ++i) hangul += "가";
  hangul += ".txt";  // 84 characters, 244 bytes
  test::WriteFile(dir / ("src/sub/" + ascii), "a");
  test::WriteFile(dir / ("src/" + hangul), "h");
  std::string disc = dir / "long.iso";
  DiscMaster master;
  DiscResult r = master.Record("stdio:" + disc, {dir / "src", {}, "LONG"}, false, nullptr, {});
  ASSERT_TRUE(r.ok()) << r.detail;
  auto found = test::Run("LC_ALL=C.UTF-8 xorriso -indev stdio:" + test::Quote(disc) + " -find / 2>/dev/null");
  EXPECT_NE(found.out.find("'/sub/" + ascii + "'"), std::string::npos) << found.out;
  EXPECT_NE(found.out.find("'/" + hangul + "'"), std::string::npos) << found.out;
  std::string out = dir / "out";
  std::filesystem::create_directories(out);
  ASSERT_EQ(test::Run("LC_ALL=C.UTF-8 bsdtar -xf " + test::Quote(disc) + " -C " + test::Quote(out)).exitCode, 0);
  EXPECT_EQ(test::ReadFile(out + "/sub/" + ascii), "a");
  EXPECT_EQ(test::ReadFile(out + "/" + hangul), "h");
}
