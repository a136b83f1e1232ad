// The in-order queue the parallel writers share: pieces that finish out of order still come back
// in posting order, no more than the bound are ever in hand, and a refused piece ends the work.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "codecs/ordered_jobs.h"

using kestrel::codecs::OrderedJobs;

namespace {

std::atomic<int> finished{0};

struct Piece {
  int index = 0;
  int sleepMs = 0;
  bool ran = false;
  void Run() {
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    ran = true;
    ++finished;
  }
};

std::unique_ptr<Piece> Make(int index) {
  auto p = std::make_unique<Piece>();
  p->index = index;
  p->sleepMs = (7 - index % 8) * 2;  // later pieces of each run of eight finish first
  return p;
}

// Bounds: pieces in hand, and of them those not yet run to their end.
TEST(OrderedJobs, InPostingOrderWithinTheBounds) {
  struct Case {
    unsigned threads;
    size_t inHand, unfinished;
  } cases[] = {{0, 1, 0}, {1, 2, 0}, {4, 5, 0}, {4, 9, 6}, {4, 9, 1}};
  for (const Case& c : cases) {
    std::vector<int> taken;
    size_t mostInHand = 0;
    int mostUnfinished = 0;
    finished = 0;
    OrderedJobs<Piece> jobs(
        c.threads, c.inHand,
        [&](Piece& p) {
          EXPECT_TRUE(p.ran);
          taken.push_back(p.index);
          return true;
        },
        c.unfinished);
    for (int posted = 0; posted < 40; ++posted) {
      ASSERT_TRUE(jobs.Post(Make(posted)));
      mostInHand = std::max(mostInHand, size_t(posted + 1) - taken.size());
      mostUnfinished = std::max(mostUnfinished, posted + 1 - finished.load());
    }
    ASSERT_TRUE(jobs.Drain());
    std::vector<int> expected(40);
    for (int i = 0; i < 40; ++i) expected[size_t(i)] = i;
    EXPECT_EQ(taken, expected) << c.threads << " " << c.inHand;
    EXPECT_LT(mostInHand, c.inHand) << c.threads << " " << c.inHand;
    if (c.unfinished) {
      EXPECT_LT(mostUnfinished, int(c.unfinished)) << c.unfinished;
    }
  }
}

TEST(OrderedJobs, RefusedPieceEndsTheWork) {
  std::vector<int> taken;
  OrderedJobs<Piece> jobs(3, 4, [&](Piece& p) {
    taken.push_back(p.index);
    return p.index != 2;
  });
  bool ok = true;
  for (int i = 0; i < 10 && ok; ++i) ok = jobs.Post(Make(i));
  EXPECT_FALSE(ok && jobs.Drain());
  EXPECT_FALSE(jobs.Post(Make(99)));
  EXPECT_FALSE(jobs.Drain());
  EXPECT_EQ(taken, (std::vector<int>{0, 1, 2}));
}

}  // namespace
