// The relay's table of senders: bounded, the one silent longest makes room, silence lets go.
#include "relay/sender_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace veltrum {
namespace {

using Table = SenderTable<std::unique_ptr<int>>;
using std::chrono::seconds;

IPv4Address Sender(std::uint16_t port) { return {0x7F000001, port}; }

std::vector<std::uint16_t> Ports(Table& table) {
  std::vector<std::uint16_t> ports;
  for (const Table::Entry& entry : table) ports.push_back(entry.Sender.Port);
  return ports;
}

TEST(SenderTable, TheSenderSilentLongestMakesRoom) {
  const Table::Clock::time_point t0{};
  Table table(3);
  for (std::uint16_t port = 1; port <= 3; ++port) {
    table.add(Sender(port), std::make_unique<int>(port), t0 + seconds(port));
  }
  // Sender 1 speaks again, so 2 is now the one silent longest.
  ASSERT_NE(table.find(Sender(1), t0 + seconds(4)), nullptr);
  const std::uint64_t before = table.generation();
  table.add(Sender(4), std::make_unique<int>(4), t0 + seconds(5));
  EXPECT_EQ(Ports(table), (std::vector<std::uint16_t>{4, 1, 3}));
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(table.evicted(), 1u);
  EXPECT_NE(table.generation(), before);
  EXPECT_EQ(table.find(Sender(2), t0 + seconds(5)), nullptr);
  // Same host, other port: another sender.
  EXPECT_EQ(table.find({0x7F000002, 1}, t0 + seconds(5)), nullptr);
  EXPECT_EQ(*table.find(Sender(3), t0 + seconds(6))->Kept, 3);
}

TEST(SenderTable, SilenceLetsGoAndReplyKeepsAlive) {
  const Table::Clock::time_point t0{};
  Table table(8);
  Table::Entry& first = table.add(Sender(1), nullptr, t0);
  table.add(Sender(2), nullptr, t0 + seconds(10));
  table.add(Sender(3), nullptr, t0 + seconds(20));
  table.touch(first, t0 + seconds(30));  // a reply to sender 1
  EXPECT_EQ(table.expire(t0 + seconds(69), seconds(60)), 0u);
  EXPECT_EQ(table.expire(t0 + seconds(70), seconds(60)), 1u);
  EXPECT_EQ(Ports(table), (std::vector<std::uint16_t>{1, 3}));
  EXPECT_EQ(table.expire(t0 + seconds(200), seconds(60)), 2u);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.evicted(), 0u);
}

}  // namespace
}  // namespace veltrum
