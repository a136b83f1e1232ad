#include <gtest/gtest.h>

#include <chrono>

#include "platform/process.h"
#include "tests/support/test_support.h"

using namespace kestrel;

TEST(Process, FindsByTheFileRunAndEndsWithinTheBound) {
  test::TempDir dir;
  test::Run("cp /bin/sleep " + test::Quote(dir / "worker") + " && cp /bin/sleep " + test::Quote(dir / "other"));
  int polite = 0, stubborn = 0;
  ASSERT_TRUE(proc::StartDetached({dir / "worker", "60"}, nullptr, &polite));
  // A program that ignores the request to end (the ignored signal stays ignored across exec).
  ASSERT_TRUE(proc::StartDetached({"/bin/sh", "-c", "trap '' TERM; exec " + test::Quote(dir / "other") + " 60"},
                                  nullptr, &stubborn));
  for (int i = 0; i < 300 && proc::FindByExecutable(dir / "other").empty(); ++i) ::usleep(10000);
  EXPECT_EQ(proc::FindByExecutable(dir / "worker"), std::vector<int>{polite});
  EXPECT_EQ(proc::FindByExecutable(dir / "other"), std::vector<int>{stubborn});
  EXPECT_TRUE(proc::FindByExecutable(dir / "missing").empty());
  EXPECT_NE(proc::StartTime(polite), 0u);

  EXPECT_TRUE(proc::EndProcess(polite, 5000));
  EXPECT_FALSE(proc::IsRunning(polite));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(proc::EndProcess(stubborn, 300));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_FALSE(proc::IsRunning(stubborn));
  EXPECT_TRUE(proc::EndProcess(stubborn, 300));  // already gone
}

TEST(Process, RunAndWaitGivesTheExitCode) {
  EXPECT_EQ(proc::RunAndWait({"/bin/sh", "-c", "exit 3"}), 3);
  EXPECT_EQ(proc::RunAndWait({"true"}), 0);  // looked up on PATH
  EXPECT_EQ(proc::RunAndWait({"/nonexistent/program"}), -1);
  EXPECT_EQ(proc::RunAndWait({}), -1);
}

// Ending a process found a while ago: once its id names a process that started at another time,
// that one is left alone, as the id may have been given to another program since.
TEST(Process, EndsOnlyTheProcessItFound) {
  test::TempDir dir;
  test::Run("cp /bin/sleep " + test::Quote(dir / "worker"));
  int pid = 0;
  ASSERT_TRUE(proc::StartDetached({dir / "worker", "60"}, nullptr, &pid));
  std::vector<unsigned long long> started;
  std::vector<int> found;
  for (int i = 0; i < 300 && found.empty(); ++i, ::usleep(10000)) found = proc::FindByExecutable(dir / "worker", &started);
  ASSERT_EQ(found, std::vector<int>{pid});
  ASSERT_EQ(started, std::vector<unsigned long long>{proc::StartTime(pid)});

  EXPECT_TRUE(proc::EndProcess(pid, 300, started[0] + 1));  // the one that started then is gone
  EXPECT_TRUE(proc::IsRunning(pid));
  EXPECT_TRUE(proc::EndProcess(pid, 5000, started[0]));
  EXPECT_FALSE(proc::IsRunning(pid));
}
