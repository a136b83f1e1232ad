// The in-order queue the parallel writers share: pieces that finish out of order still come back
// in posting order, no more than the bound are ever in hand, and a refused piece ends the work.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "codecs/ordered_jobs.h"

using kestrel::codecs::OrderedJobs;

namespace {

struct Piece {
  int index = 0;
  int sleepMs = 0;
  bool ran = false;
  void Run() {
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    ran = true;
  }
};

std::unique_ptr<Piece> Make(int index) {
  auto p = std::make_unique<Piece>();
  p->index = index;
  p->sleepMs = (7 - index % 8) * 2;  // later pieces of each run of eight finish first
  return p;
}

TEST(OrderedJobs, InPostingOrderWithinTheBound) {
  for (unsigned threads : {0u, 1u, 4u}) {
    const size_t bound = threads + 1;
    std::vector<int> taken;
    int posted = 0;
    size_t mostInHand = 0;
    OrderedJobs<Piece> jobs(threads, bound, [&](Piece& p) {
      EXPECT_TRUE(p.ran);
      taken.push_back(p.index);
      return true;
    });
    for (; posted < 40; ++posted) {
      ASSERT_TRUE(jobs.Post(Make(posted)));
      mostInHand = std::max(mostInHand, size_t(posted + 1) - taken.size());
    }
    ASSERT_TRUE(jobs.Drain());
    std::vector<int> expected(40);
    for (int i = 0; i < 40; ++i) expected[size_t(i)] = i;
    EXPECT_EQ(taken, expected) << threads;
    EXPECT_LT(mostInHand, bound) << threads;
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
