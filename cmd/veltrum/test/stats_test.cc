/*
 * Exercises the counters and the stats line made from them. The first test bumps counters from
 * several threads and from its own, then compares two snapshots. The second fills snapshots by
 * hand, so its expected text does not depend on what was counted before.
 */
#include "stats.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace veltrum {
namespace {

TEST(Stats, SumsTheCountsOfLiveAndEndedThreads) {
  // Counts are shared by the whole process, so only differences from this snapshot are checked,
  // not absolute values.
  const StatsSnapshot before = takeStatsSnapshot();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) count(Counter::kMessages);
      count(Counter::kPackets, 10);
    });
  }
  for (std::thread& thread : threads) thread.join();  // their counts outlive them
  count(Counter::kFiltered, 3);
  count(Counter::kDecodeErrors);
  connectionOpened();
  connectionOpened();
  connectionClosed();
  const StatsSnapshot now = takeStatsSnapshot();
  EXPECT_EQ(now.messages - before.messages, 4000u);
  EXPECT_EQ(now.packets - before.packets, 40u);
  EXPECT_EQ(now.filtered - before.filtered, 3u);
  EXPECT_EQ(now.decodeErrors - before.decodeErrors, 1u);
  // Two opened and one closed leaves one open, while the total counts openings and does not fall
  // on a close.
  EXPECT_EQ(now.openConnections - before.openConnections, 1u);
  EXPECT_EQ(now.connections - before.connections, 2u);
  // Brings the open count back to where this test found it.
  connectionClosed();
}

TEST(Stats, LineGivesEveryCounterAndTheRateOverTheInterval) {
  StatsSnapshot before;
  // Only the rate uses the earlier snapshot: (250 - 100) / 2.0 s = 75.0; the other fields show the
  // later totals.
  before.messages = 100;
  StatsSnapshot now{.packets = 7,
                    .messages = 250,
                    .decodeErrors = 1,
                    .filtered = 20,
                    .kernelDrops = 3,
                    .openConnections = 2,
                    .connections = 5};
  EXPECT_EQ(formatStatsLine(now, before, 2.0),
            "stats: packets=7 messages=250 errors=1 filtered=20 dropped=3 open=2 connections=5 "
            "rate=75.0/s\n");
  // A drop count the system does not keep is said so, not shown as 0.
  StatsSnapshot unknown = now;
  unknown.kernelDrops = std::nullopt;
  const std::string line = formatStatsLine(unknown, before, 2.0);
  EXPECT_EQ(line.substr(line.find(" dropped=")), " dropped=n/a open=2 connections=5 rate=75.0/s\n");
  // A capture's frames come first.
  StatsSnapshot captured = now;
  captured.captured = 9;
  // The expected prefix is 27 characters long.
  EXPECT_EQ(formatStatsLine(captured, before, 2.0).substr(0, 27), "stats: captured=9 packets=7");
  // No time between the two: no rate rather than a division by zero.
  const std::string idle = formatStatsLine(now, now, 0.0);
  EXPECT_EQ(idle.substr(idle.find(" rate=")), " rate=0.0/s\n");
}

}  // namespace
}  // namespace veltrum
