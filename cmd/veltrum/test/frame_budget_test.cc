#include "tcp/frame_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace veltrum {
namespace {

TEST(FrameBudget, PastTheLimitTheLargestShareIsChosenOnce) {
  FrameBudget budget(100);
  int told[3] = {0, 0, 0};
  FrameBudget::Share a(&budget, [&] { ++told[0]; });
  FrameBudget::Share b(&budget, [&] { ++told[1]; });
  FrameBudget::Share c(&budget, [&] { ++told[2]; });
  EXPECT_TRUE(a.grow(60));
  EXPECT_TRUE(b.grow(30));
  EXPECT_TRUE(c.grow(20));  // 110: a goes, and is not counted any more
  EXPECT_EQ(budget.held(), 50u);
  EXPECT_TRUE(a.evicted());
  EXPECT_FALSE(b.evicted() || c.evicted());
  EXPECT_EQ(told[0], 1);
  // A chosen share grows no more until it has let its frame go.
  EXPECT_FALSE(a.grow(1));
  a.release();
  EXPECT_FALSE(a.evicted());
  EXPECT_TRUE(a.grow(10));
  // The share that goes over may be the largest itself: then it is told by its result alone.
  EXPECT_FALSE(c.grow(60));
  EXPECT_EQ(told[2], 0);
  EXPECT_EQ(budget.held(), 40u);
  c.release();
  b.release();
  a.release();
  EXPECT_EQ(budget.held(), 0u);
}

// Shares on many threads grow and let go at once; whatever was chosen, nothing stays counted.
TEST(FrameBudget, SharesOnManyThreadsBalanceToNothing) {
  FrameBudget budget(64 * 1024);
  std::atomic<int> told{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      FrameBudget::Share share(&budget, [&] { ++told; });
      for (int frame = 0; frame < 2000; ++frame) {
        for (int i = 0; i < 4; ++i) {
          if (!share.grow(4096)) break;
        }
        share.release();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace veltrum
