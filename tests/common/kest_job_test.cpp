/*
 * Checks the byte form of a KestJob, the files that hand a job and its result over, and the
 * private state folder. The codec tests encode a job and either compare its first bytes or decode
 * it again, then feed damaged bytes to the decoder and look for a refusal with a fitting reason.
 * The handoff test works on one fixed job path, so its steps depend on their order: a job is
 * written, taken, found missing, then replaced by a broken one.
 */
#include <gtest/gtest.h>

#include "common/kest_job.h"
#include "common/folders.h"
#include <sys/stat.h>
#include <cstdlib>
#include "platform/fs.h"
#include "tests/support/test_support.h"

using namespace kestrel;

TEST(KestJob, ExtractionLayoutAndRoundTrip) {
  KestJob empty;
  EXPECT_EQ(EncodeKestJob(empty).size(), 8u);  // mode, count 0, three flags
  KestJob job;
  job.archives = {{"a.7z", "/home/u/a.7z", "/home/u/out"}, {"한글.7z", "/x/한글.7z", "/y"}};
  job.openFolder = true;
  job.selectedOnly = true;
  job.selectedNames = {"dir\\f.txt", std::string(300, 'n')};  // longer than a Windows path: kept whole
  std::string bytes = EncodeKestJob(job);
  // Mode 0, then the archive count 2 and the first text's length 8, both as four bytes with the
  // low byte first. The length counts bytes, not characters: "a.7z" is four two-byte units.
  EXPECT_EQ(bytes.substr(0, 9), std::string("\0\2\0\0\0\x08\0\0\0", 9));
  // The literal is split before the 7 because "\07" would be read as one octal escape. The
  // explicit size keeps the zero bytes, at which a plain C string would end.
  EXPECT_EQ(bytes.substr(9, 8), std::string("a\0.\0" "7\0z\0", 8));
  auto back = DecodeKestJob(bytes);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->extract);
  ASSERT_EQ(back->archives.size(), 2u);
  EXPECT_EQ(back->archives[1].displayName, "한글.7z");
  EXPECT_EQ(back->selectedNames, job.selectedNames);
  EXPECT_TRUE(back->openFolder && back->selectedOnly && !back->overwriteAll);
}

TEST(KestJob, CompressionKeepsAOneCharacterPassword) {
  KestJob job;
  job.extract = false;
  job.newArchive = false;
  job.password = "x";
  job.archivePath = "/a/b.7z";
  job.files = {"/a/1.txt", "/a/2.exe"};
  auto back = DecodeKestJob(EncodeKestJob(job));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->extract);
  EXPECT_EQ(back->password, "x");
  // The job never set a base folder, so an empty text has to survive the trip as well.
  EXPECT_EQ(back->baseFolder, "");
  EXPECT_EQ(back->files, job.files);
}

namespace {
// The cast to unsigned makes the shifts well defined for negative values: -2 becomes FE FF FF FF.
std::string Le32(int32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += char((uint32_t(v) >> (8 * i)) & 0xFF);
  return out;
}
}  // namespace

TEST(KestJob, DamagedFilesAreRefusedWithAReason) {
  KestJob job;
  job.archives = {{"a.7z", "/a.7z", "/t"}};
  job.selectedOnly = true;
  job.selectedNames = {"x"};
  const std::string good = EncodeKestJob(job);
  KestJob comp;
  comp.extract = false;
  comp.files = {"/f"};
  const std::string goodComp = EncodeKestJob(comp);
  // Every cut of a valid file is refused, never half taken.
  for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(DecodeKestJob(good.substr(0, n))) << "cut at " << n;
  // The compression form has a layout of its own, so it gets its own run of cuts, from no bytes at
  // all to one byte short.
  for (size_t n = 0; n < goodComp.size(); ++n) EXPECT_FALSE(DecodeKestJob(goodComp.substr(0, n))) << "cut at " << n;

  // The size is spelled out because "\0" alone would make an empty string; this is the mode byte
  // of an extraction job.
  const std::string ext0 = std::string("\0", 1);
  // Each row breaks one rule and keeps the bytes before it valid, so the decoder gets as far as
  // the fault. The huge length 0x7ffffffe is even, which takes it past the odd-length check to the
  // one against the bytes left. In the selection row the third flag is 1, which makes a selection
  // count follow.
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"odd text length", ext0 + Le32(1) + Le32(3) + "abc" + Le32(0) + Le32(0) + std::string(3, '\0'), "odd"},
      {"negative text length", ext0 + Le32(1) + Le32(-2) + Le32(0) + Le32(0) + std::string(3, '\0'), "negative"},
      {"negative archive count", ext0 + Le32(-1) + std::string(3, '\0'), "negative count"},
      {"absurd archive count", ext0 + Le32(0x7fffffff) + std::string(3, '\0'), "count"},
      {"absurd selection count", ext0 + Le32(0) + std::string("\0\0\1", 3) + Le32(1000), "count"},
      {"huge text length", ext0 + Le32(1) + Le32(0x7ffffffe) + std::string(20, 'a'), "longer"},
      {"zero character in a text", ext0 + Le32(1) + Le32(2) + std::string(2, '\0') + Le32(0) + Le32(0) + std::string(3, '\0'), "zero"},
      {"bytes after the end", good + "x", "after"},
      {"absurd file count", std::string("\1\1", 2) + Le32(0) + Le32(0) + Le32(0) + Le32(100), "count"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(DecodeKestJob(c.bytes, &why)) << c.what;
    // Only a piece of the message is looked for, so the wording around it may change.
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
  }
  // A job with no archive and no selection is eight bytes and valid.
  auto empty = DecodeKestJob(ext0 + Le32(0) + std::string(3, '\0'));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->archives.empty());
}

TEST(KestJob, FilesInTheHandoffFolder) {
  KestJob job;
  job.archives = {{"a.7z", "/a.7z", "/t"}};
  ASSERT_TRUE(WriteKestJobFile(job));
  EXPECT_NE(KestJobFilePath().find("/Kestrel/kest7z.cfg"), std::string::npos);
  auto taken = TakeKestJobFile();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->archives[0].archivePath, "/a.7z");
  // Taking a job also removes its file, so the next take finds none.
  EXPECT_FALSE(fs::Exists(KestJobFilePath()));
  std::string why;
  EXPECT_FALSE(TakeKestJobFile(&why));
  EXPECT_TRUE(why.empty());  // missing, not refused
  // Three bytes end inside the four-byte archive count, so this file exists but cannot be decoded.
  ASSERT_TRUE(fs::WriteFileAtomic(KestJobFilePath(), std::string("\0\1\0", 3), 0600));
  EXPECT_FALSE(TakeKestJobFile(&why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(fs::Exists(KestJobFilePath()));  // a refused file is deleted too

  EXPECT_FALSE(TakeKestResultFile());
  ASSERT_TRUE(WriteKestResultFile(true));
  // Success is handed over as 0 and failure as 1; a result of 0 is still a value, unlike the empty
  // answer for a missing file.
  EXPECT_EQ(TakeKestResultFile(), 0);
  ASSERT_TRUE(WriteKestResultFile(false));
  DeleteKestResultFile();
  EXPECT_FALSE(TakeKestResultFile());
  ASSERT_TRUE(WriteKestResultFile(false));
  EXPECT_EQ(TakeKestResultFile(), 1);
}

TEST(Folders, StateFolderIsPrivateAndKept) {
  std::string dir = kestrel::StateFolder("Platter");
  ASSERT_FALSE(dir.empty());
  // XDG_STATE_HOME must be set when this runs, since a std::string cannot be built from a null
  // pointer.
  EXPECT_EQ(dir, std::string(std::getenv("XDG_STATE_HOME")) + "/kestrel/Platter");
  struct stat st;
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(kestrel::StateFolder("Platter"), dir);  // second call finds it
}
