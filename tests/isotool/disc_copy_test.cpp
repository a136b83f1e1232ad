// Disc-to-image copy over a file standing for the disc, and the output names.
#include <gtest/gtest.h>

#include <filesystem>

#include "isotool/core/disc_copy.h"
#include "platform/volume_device.h"
#include "tests/iso/iso_test_util.h"
#include "tests/support/test_support.h"

namespace kestrel::platter {
namespace {

namespace sfs = std::filesystem;

// The 25 MiB of random bytes make the image span three copy pieces. The progress counts 0 to 3 and
// the fault placed in the second piece both rest on that, so a change of this size or of the piece
// size needs those checks looked at too.
std::string MakeDisc(const test::TempDir& dir) {
  sfs::create_directories(dir / "src/d");
  test::WriteFile(dir / "src/d/big.bin", test::RandomBytes(25 << 20, 2));  // three copy pieces
  test::WriteFile(dir / "src/a.txt", "a");
  test::MakeIso("genisoimage", "-J -R -V DISC", dir / "src", dir / "disc.img");
  return dir / "disc.img";
}

TEST(DiscCopy, CopiesUpToTheDescriptorsSize) {
  test::TempDir dir;
  std::string disc = MakeDisc(dir);
  std::string bytes = test::ReadFile(disc);
  // Run-out sectors behind the volume that the drive cannot read.
  test::WriteFile(dir / "tao.img", bytes + std::string(300 * 2048, '\xEE'));
  for (const char* image : {"disc.img", "tao.img"}) {
    SCOPED_TRACE(image);
    drives::VolumeDevice v;
    ASSERT_TRUE(v.Open(dir / image));
    // Both images must give the size of the plain one. tao.img is 300 * 2048 = 614400 bytes
    // longer, so a size taken from the file's length would be wrong for it.
    EXPECT_EQ(VolumeBytesToCopy(v), bytes.size());
    RunControl running;
    running.Start();
    std::vector<uint64_t> seen;
    // Nothing here makes the out folder; the copy has to create it.
    std::string out = dir / (std::string("out/") + image + ".iso");
    DiscCopyResult r = CopyVolumeToFile(v, out, running, [&](uint64_t done, uint64_t count) {
      seen.push_back(done);
      EXPECT_EQ(count, 3u);
    });
    EXPECT_EQ(r.outcome, DiscCopyOutcome::Copied);
    // cmp exits with 0 only when bytes and length both match, so run-out sectors carried over from
    // tao.img would show up here.
    EXPECT_EQ(test::Run("cmp " + test::Quote(disc) + " " + test::Quote(out)).exitCode, 0);
    // Progress starts with 0 and then comes once per finished piece, so three pieces give four
    // calls.
    EXPECT_EQ(seen, (std::vector<uint64_t>{0, 1, 2, 3}));
  }
  // Not an image: the whole device.
  test::WriteFile(dir / "raw", std::string(5000, 'r'));
  // 5000 is no multiple of 2048 (two sectors are 4096), so the size of a raw device must not be
  // rounded to sectors.
  drives::VolumeDevice raw;
  ASSERT_TRUE(raw.Open(dir / "raw"));
  EXPECT_EQ(VolumeBytesToCopy(raw), 5000u);
}

// A read error, a cancel and an output that cannot be made leave nothing behind, and never
// touch a file that was there before.
TEST(DiscCopy, FailuresLeaveNothing) {
  test::TempDir dir;
  std::string disc = MakeDisc(dir);
  std::string out = dir / "out/disc.iso";
  test::WriteFile(out, "existing");
  {
    drives::VolumeDevice v;
    ASSERT_TRUE(v.Open(disc));
    // The first piece still reads well, so the copy fails midway and not at its start.
    v.InjectReadFault(kCopyPieceSize + 5);  // inside the second piece
    RunControl running;
    running.Start();
    DiscCopyResult r = CopyVolumeToFile(v, out, running);
    EXPECT_EQ(r.outcome, DiscCopyOutcome::ReadFailed);
  }
  {
    drives::VolumeDevice v;
    ASSERT_TRUE(v.Open(disc));
    RunControl running;
    running.Start();
    DiscCopyResult r = CopyVolumeToFile(v, out, running, [&](uint64_t done, uint64_t) {
      // The stop is asked for from inside the callback with two pieces to go, so the copy has to
      // notice it between pieces.
      if (done == 1) running.RequestStop();
    });
    EXPECT_EQ(r.outcome, DiscCopyOutcome::Cancelled);
  }
  EXPECT_EQ(test::ReadFile(out), "existing");
  std::vector<std::string> left;
  for (const auto& e : sfs::directory_iterator(dir / "out")) left.push_back(e.path().filename().string());
  // Listing the folder also catches a partial file left under some other name, which reading the
  // output alone would miss.
  EXPECT_EQ(left, std::vector<std::string>{"disc.iso"});
  drives::VolumeDevice v;
  ASSERT_TRUE(v.Open(disc));
  test::WriteFile(dir / "file", "x");
  RunControl running;
    running.Start();
  // "file" is a regular file, so no folder can be made below it and the output cannot be created.
  EXPECT_EQ(CopyVolumeToFile(v, dir / "file/under/a/file.iso", running).outcome, DiscCopyOutcome::WriteFailed);
}

TEST(DiscCopy, OutputNames) {
  test::TempDir dir;
  std::string kestrel = dir / "Documents/Kestrel";
  sfs::create_directories(kestrel);
  EXPECT_EQ(CopyOutputPath("disc", kestrel), kestrel + "/disc.iso");
  test::WriteFile(kestrel + "/disc.iso", "");
  // An ending already given is not doubled, and the number for a taken name goes before it. With
  // disc(2).iso there as well, the next call moves on to 3.
  EXPECT_EQ(CopyOutputPath("disc.iso", kestrel), kestrel + "/disc(2).iso");
  test::WriteFile(kestrel + "/disc(2).iso", "");
  EXPECT_EQ(CopyOutputPath(kestrel + "/disc.iso", kestrel), kestrel + "/disc(3).iso");
  // Only a lower-case .iso counts as the ending, so DISC.ISO gets a second one. A path with its
  // own folder stays there and does not move to the default folder.
  EXPECT_EQ(CopyOutputPath(dir / "x/DISC.ISO", kestrel), dir / "x/DISC.ISO.iso");
  EXPECT_EQ(CopyOutputPath("", kestrel), kestrel + "/.iso");

  // The label is what follows the bracketed drive letter: empty when nothing follows, and the
  // whole text when there is no bracket.
  EXPECT_EQ(LabelFromDisplayName("DVD-RW (E:) MY_DISC"), "MY_DISC");
  EXPECT_EQ(LabelFromDisplayName("CD/DVD (D:)"), "");
  EXPECT_EQ(LabelFromDisplayName("NoParen"), "NoParen");
}

}  // namespace
}  // namespace kestrel::platter
