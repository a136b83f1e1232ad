// The compression side of the kest7z job runner, headless.
#include <gtest/gtest.h>

#include <atomic>

#include "common/kest_job.h"
#include "platform/fs.h"
#include "sevenzip/tool/kest7z_job.h"
#include "tests/extract/scripted_host.h"
#include "tests/support/test_support.h"

using namespace kestrel;

namespace {
// Presses cancel at the first sign of progress, as the close box would.
struct CancellingHost : ScriptedExtractHost {
  // Null in the finished pass, which turns this host into a plain recorder. It can only be set
  // once the runner exists, because the runner's constructor already takes the host.
  CSevenZipMainJob* job = nullptr;
  std::atomic<int> ended{0};
  std::vector<int> percents;
  void SetProgress(int percent) override {
    percents.push_back(percent);
    // A report of 0 does not cancel, so the cancel arrives only after some work has been counted.
    if (job && percent > 0) job->Cancel();
  }
  void RunEnded() override { ++ended; }
};
}  // namespace

TEST(Kest7zCompress, CancelMidwayRemovesTheNewArchiveAndReportsZero) {
  test::TempDir dir;
  test::WriteFile(dir / "big.bin", test::RandomBytes(3 << 20, 5));
  test::WriteFile(dir / "small.txt", "small");
  KestJob job;
  job.extract = false;
  job.archivePath = dir / "out.7z";
  job.baseFolder = dir.path();
  job.files = {dir / "big.bin", dir / "small.txt"};
  // The finished pass comes first and shows that the same job does produce an archive, so the
  // missing archive in the second pass can be put down to the cancel.
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "finished");
    ::unlink(job.archivePath.c_str());
    // Written afresh for each pass, because the runner takes its job from this file and not from
    // the struct.
    ASSERT_TRUE(WriteKestJobFile(job));
    CancellingHost host;
    CSevenZipMainJob runner(&host);
    if (cancel) host.job = &runner;
    ASSERT_TRUE(runner.ReadJobFile());
    EXPECT_EQ(runner.Title(), "압축 - out.7z");
    runner.RunToEnd();
    runner.Finish();
    EXPECT_EQ(host.ended, 1);
    EXPECT_TRUE(host.messages.empty());
    auto result = TakeKestResultFile();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, cancel ? 0 : 1);
    EXPECT_EQ(fs::Exists(job.archivePath), !cancel);
    if (!cancel) {
      EXPECT_EQ(host.percents.back(), 100);
      auto list = test::Run("bsdtar -tf " + test::Quote(job.archivePath));
      EXPECT_EQ(list.out, "big.bin\nsmall.txt\n");  // one solid batch, job order
    }
  }
}
