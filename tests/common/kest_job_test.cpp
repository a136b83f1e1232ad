#include <gtest/gtest.h>

#include "common/kest_job.h"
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
  EXPECT_EQ(bytes.substr(0, 9), std::string("\0\2\0\0\0\x08\0\0\0", 9));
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
  EXPECT_EQ(back->baseFolder, "");
  EXPECT_EQ(back->files, job.files);
}

TEST(KestJob, ShortAndDamagedFiles) {
  KestJob job;
  job.archives = {{"a.7z", "/a.7z", "/t"}};
  std::string bytes = EncodeKestJob(job);
  auto shortJob = DecodeKestJob(bytes.substr(0, 13));  // the record stops inside its first text
  ASSERT_TRUE(shortJob);
  ASSERT_EQ(shortJob->archives.size(), 1u);
  EXPECT_EQ(shortJob->archives[0].archivePath, "");
  EXPECT_FALSE(DecodeKestJob(""));
  EXPECT_FALSE(DecodeKestJob(std::string("\0\xff\xff\xff\x7f", 5)));  // a count no file can hold
}

TEST(KestJob, FilesInTheHandoffFolder) {
  KestJob job;
  job.archives = {{"a.7z", "/a.7z", "/t"}};
  ASSERT_TRUE(WriteKestJobFile(job));
  EXPECT_NE(KestJobFilePath().find("/Kestrel/kest7z.cfg"), std::string::npos);
  auto taken = TakeKestJobFile();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->archives[0].archivePath, "/a.7z");
  EXPECT_FALSE(fs::Exists(KestJobFilePath()));
  EXPECT_FALSE(TakeKestJobFile());

  EXPECT_FALSE(TakeKestResultFile());
  ASSERT_TRUE(WriteKestResultFile(true));
  EXPECT_EQ(TakeKestResultFile(), 0);
  ASSERT_TRUE(WriteKestResultFile(false));
  DeleteKestResultFile();
  EXPECT_FALSE(TakeKestResultFile());
  ASSERT_TRUE(WriteKestResultFile(false));
  EXPECT_EQ(TakeKestResultFile(), 1);
}
