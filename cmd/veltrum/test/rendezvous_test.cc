/*
 * Runs the channel with a helper thread on one side and the test on the other: a put completes
 * only when a take receives its value, and close releases whichever side is waiting. What the
 * helper writes to plain variables is read only after join, which orders the accesses; the one
 * flag read while its thread still runs is atomic.
 */
#include "rendezvous.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace veltrum {
namespace {

// Long enough for a wrongly returning call to show itself; the tests never wait on it to pass.
constexpr auto kGrace = std::chrono::milliseconds(50);

TEST(Rendezvous, PutWaitsForTheTaker) {
  Rendezvous<int> channel;
  std::atomic<bool> returned{false};
  bool delivered = false;
  std::thread putter([&] {
    delivered = channel.put(7);
    returned = true;
  });
  std::this_thread::sleep_for(kGrace);
  EXPECT_FALSE(returned) << "put returned with nobody taking";
  EXPECT_EQ(channel.take(), std::optional<int>(7));
  putter.join();
  EXPECT_TRUE(delivered);
}

TEST(Rendezvous, CloseWakesAWaitingTaker) {
  Rendezvous<int> channel;
  // Starts with a value, so the final check passes only if take itself gave nullopt.
  std::optional<int> taken = 1;
  std::thread taker([&] { taken = channel.take(); });
  std::this_thread::sleep_for(kGrace);
  channel.close();
  taker.join();
  EXPECT_EQ(taken, std::nullopt);
}

TEST(Rendezvous, CloseWakesAWaitingPutterAndDropsItsValue) {
  Rendezvous<int> channel;
  bool delivered = true;
  std::thread putter([&] { delivered = channel.put(1); });
  std::this_thread::sleep_for(kGrace);
  channel.close();
  putter.join();
  EXPECT_FALSE(delivered);
  // The value 1 must not linger for a later take, and put on a closed channel must fail, not wait.
  EXPECT_EQ(channel.take(), std::nullopt);
  EXPECT_FALSE(channel.put(2));
}

TEST(Rendezvous, MoveOnlyValuesArriveInOrder) {
  Rendezvous<std::unique_ptr<int>> channel;
  constexpr int kCount = 500;
  std::thread putter([&] {
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(channel.put(std::make_unique<int>(i)));
    channel.close();
  });
  std::vector<int> got;
  while (auto value = channel.take()) got.push_back(**value);
  putter.join();
  std::vector<int> want(kCount);
  for (int i = 0; i < kCount; ++i) want[i] = i;
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace veltrum
