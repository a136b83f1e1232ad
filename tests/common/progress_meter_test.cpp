#include <gtest/gtest.h>

#include <vector>

#include "common/run_control.h"

using namespace kestrel;

// What the bar is told for a run of additions: each change of whole per cent once, never 100.
TEST(ProgressMeter, TellsEachWholePerCentOnceBelowTheEnd) {
  struct Case {
    uint64_t total, done;
    std::vector<uint64_t> adds;
    std::vector<int> told;
  };
  const Case cases[] = {
      {200, 0, {1, 1, 1, 196, 1}, {1, 99}},        // half a per cent is not told; the end is not told
      {3, 0, {1, 1, 1}, {33, 66}},                 // rounds down
      {100, 50, {0, 1}, {50, 51}},                 // starts with bytes already behind
      {0, 0, {5, 5}, {}},                          // no total: nothing counted
      {12ull << 30, 0, {6ull << 30, 6ull << 30}, {50}},  // past 32 bits
      {10, 0, {25}, {}},                           // more than the total: the end is the run's
  };
  for (const Case& c : cases) {
    ProgressMeter meter;
    meter.Reset(c.total, c.done);
    std::vector<int> told;
    for (uint64_t bytes : c.adds) {
      const int p = meter.Add(bytes);
      if (p >= 0) told.push_back(p);
    }
    EXPECT_EQ(told, c.told) << "total " << c.total;
    if (c.total == 0) {
      EXPECT_EQ(meter.Done(), 0u);
    }
  }
}

// The rule over a dialog's own fields follows a total lowered and done bytes recounted mid-run.
TEST(ProgressMeter, RuleOverOwnFieldsFollowsChangedCounters) {
  std::atomic<uint64_t> done{0};
  std::atomic<int> percent{0};
  uint64_t total = 1000;
  EXPECT_EQ(ProgressMeter::Add(done, total, percent, 300), 30);
  EXPECT_EQ(ProgressMeter::Add(done, total, percent, 5), -1);
  total = 400;  // a file left out
  EXPECT_EQ(ProgressMeter::Add(done, total, percent, 0), 76);
  done = 100;  // recounted before the next file
  EXPECT_EQ(ProgressMeter::Add(done, total, percent, 100), 50);
  EXPECT_EQ(percent.load(), 50);
  EXPECT_EQ(ProgressMeter::Add(done, 0, percent, 100), -1);
  EXPECT_EQ(done.load(), 200u);  // nothing counted without a total
}
