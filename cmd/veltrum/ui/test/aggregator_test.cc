#include "aggregator.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "osc/view.h"

namespace veltrum::ui {
namespace {

// A message's bytes: its address, padded, and ",f" with one float, or no arguments.
std::vector<std::uint8_t> messageBytes(std::string_view address, std::optional<float> value = {}) {
  std::vector<std::uint8_t> bytes(address.begin(), address.end());
  do bytes.push_back(0);
  while (bytes.size() % 4 != 0);
  const std::string_view tags = value ? ",f\0\0" : ",\0\0\0";
  bytes.insert(bytes.end(), tags.begin(), tags.begin() + 4);
  if (value) {
    const auto bits = std::bit_cast<std::uint32_t>(*value);
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back((bits >> shift) & 0xFF);
  }
  return bytes;
}

void send(Aggregator& aggregator, std::string_view address, std::optional<float> value = {},
          IPv4Address from = {}, Clock::time_point at = Clock::now()) {
  const std::vector<std::uint8_t> bytes = messageBytes(address, value);
  osc::PacketView packet;
  osc::PacketView::Failure failure;
  ASSERT_TRUE(osc::PacketView::Read(bytes, packet, failure));
  aggregator.messageAt(packet.Message(), from, at);
}

const Row* find(const Aggregator& aggregator, std::string_view address) {
  for (const Row& row : aggregator.rows()) {
    if (row.Address == address) return &row;
  }
  return nullptr;
}

TEST(Aggregator, CountsRowsAndPutsTheRestInOther) {
  const Clock::time_point start = Clock::now();
  Aggregator aggregator(Limits{.Addresses = 3, .AddressBytes = 16}, start);
  for (int round = 0; round < 2; ++round) {
    for (const std::string_view address : {"/a", "/b", "/c", "/d", "/e"}) send(aggregator, address);
  }
  send(aggregator, "/a/very/long/address/indeed");
  aggregator.merge(start + std::chrono::seconds(1));
  ASSERT_EQ(aggregator.rows().size(), 3u);
  for (const std::string_view address : {"/a", "/b", "/c"}) {
    SCOPED_TRACE(address);
    ASSERT_NE(find(aggregator, address), nullptr);
    EXPECT_EQ(find(aggregator, address)->Count, 2u);
  }
  EXPECT_EQ(aggregator.other().Count, 5u);  // /d, /e twice, and the long one
  EXPECT_EQ(aggregator.messages(), 11u);
}

TEST(Aggregator, MergesTablesOfManyThreads) {
  Aggregator aggregator;
  constexpr int kThreads = 4;
  constexpr int kEach = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&aggregator, t] {
      const std::string own = "/thread/" + std::to_string(t);
      for (int i = 0; i < kEach; ++i) {
        send(aggregator, i % 2 == 0 ? std::string_view("/shared") : std::string_view(own),
             static_cast<float>(i), IPv4Address{0x7F000001, static_cast<std::uint16_t>(9000 + t)});
      }
    });
  }
  // Merging while they send: nothing is lost or counted twice.
  for (int i = 0; i < 50; ++i) aggregator.merge(Clock::now());
  for (std::thread& thread : threads) thread.join();
  aggregator.merge(Clock::now());
  ASSERT_NE(find(aggregator, "/shared"), nullptr);
  EXPECT_EQ(find(aggregator, "/shared")->Count, std::uint64_t{kThreads * kEach / 2});
  EXPECT_EQ(find(aggregator, "/thread/3")->Count, std::uint64_t{kEach / 2});
  EXPECT_EQ(find(aggregator, "/thread/3")->Senders, std::vector<std::string>{"127.0.0.1:9003"});
  EXPECT_EQ(aggregator.messages(), std::uint64_t{kThreads * kEach});
  EXPECT_EQ(find(aggregator, "/shared")->Senders.size(), 4u);
}

TEST(Aggregator, KeepsLastMessageUpToItsBound) {
  Aggregator aggregator(Limits{.KeptBytes = 16});
  send(aggregator, "/x", 0.5f);
  send(aggregator, "/a/longer/one", 0.25f);
  aggregator.merge(Clock::now());
  EXPECT_EQ(find(aggregator, "/x")->Last.size(), 12u);
  EXPECT_EQ(find(aggregator, "/x")->LastSize, 12u);
  EXPECT_TRUE(find(aggregator, "/a/longer/one")->Last.empty());
  EXPECT_EQ(find(aggregator, "/a/longer/one")->LastSize, 24u);
}

TEST(Aggregator, SamplesPickedAddressesEvenlyAndBounded) {
  const Clock::time_point start = Clock::now();
  Aggregator aggregator(Limits{.SamplesPerMerge = 8, .Points = 20, .Recent = 5}, start);
  aggregator.pick({"/fader"});
  // Five a merge are all kept; a hundred are thinned to a few, the newest among them.
  for (int i = 0; i < 5; ++i)
    send(aggregator, "/fader", i, {}, start + std::chrono::milliseconds(i));
  send(aggregator, "/other", 1);
  aggregator.merge(start + std::chrono::milliseconds(50));
  const History* history = aggregator.history("/fader");
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(aggregator.history("/other"), nullptr);
  ASSERT_EQ(history->Points.size(), 5u);
  EXPECT_EQ(history->Points[4].Values[0], 4);
  EXPECT_EQ(history->Points[4].Count, 1);
  EXPECT_EQ(history->Recent.back(), R"({"address":"/fader","args":[{"value":4,"type":"f"}]})");
  EXPECT_EQ(history->Recent.size(), 5u);

  for (int i = 0; i < 100; ++i) send(aggregator, "/fader", 100 + i);
  aggregator.merge(start + std::chrono::milliseconds(100));
  EXPECT_LE(history->Points.size(), 5u + 8u);
  EXPECT_GT(history->Points.size(), 5u + 3u);
  EXPECT_EQ(history->Points.back().Values[0], 199);

  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < 8; ++i) send(aggregator, "/fader", i);
    aggregator.merge(start + std::chrono::milliseconds(200 + round));
  }
  EXPECT_EQ(history->Points.size(), 20u);
  EXPECT_EQ(history->Recent.size(), 5u);
  EXPECT_EQ(find(aggregator, "/fader")->Count, 185u);

  aggregator.pick({});
  EXPECT_EQ(aggregator.history("/fader"), nullptr);
}

TEST(Aggregator, PlotsNumericArgumentsOnly) {
  // /p ,isTfd: 7, "x", true, 1.5f, 2.25 (and the string is passed over).
  const std::vector<std::uint8_t> bytes = {'/',  'p',  0, 0, ',', 'i', 's', 'T', 'f',  'd',  0, 0,
                                           0,    0,    0, 7, 'x', 0,   0,   0,   0x3F, 0xC0, 0, 0,
                                           0x40, 0x02, 0, 0, 0,   0,   0,   0};
  osc::PacketView packet;
  osc::PacketView::Failure failure;
  ASSERT_TRUE(osc::PacketView::Read(bytes, packet, failure));
  const Point point = pointOf(packet.Message(), 3);
  ASSERT_EQ(point.Count, 4);
  EXPECT_EQ(point.Values, (std::array<double, kSeries>{7, 1, 1.5, 2.25}));
}

TEST(Aggregator, KeepsRecentErrorsCutToTheirBound) {
  Aggregator aggregator(Limits{.Errors = 2, .ErrorBytes = 10});
  aggregator.error("first\n");
  aggregator.error("second\n");
  aggregator.error("a third error, longer than ten bytes\n");
  aggregator.merge(Clock::now());
  EXPECT_EQ(aggregator.errors(), 3u);
  ASSERT_EQ(aggregator.recentErrors().size(), 2u);
  EXPECT_EQ(aggregator.recentErrors()[0].Text, "second");
  EXPECT_EQ(aggregator.recentErrors()[1].Text, "a third er");
}

TEST(RateMeter, MeasuresTheLastSeconds) {
  struct Case {
    const char* name;
    double perSecond;  // added every 50 ms from 0 s to `until`
    double until;
    double at;
    double expected;
  };
  const Case cases[] = {
      {"steady", 200, 3, 3, 200},
      {"just begun", 200, 0.5, 0.5, 200},
      {"silent since", 200, 3, 6, 0},
      {"slowing", 40, 3, 3, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RateMeter meter;
    for (double t = 0.05; t <= c.until + 1e-9; t += 0.05) {
      meter.add(static_cast<std::uint64_t>(c.perSecond * 0.05), t - 0.05, t);
    }
    EXPECT_NEAR(meter.rate(c.at), c.expected, c.expected * 0.1 + 0.01);
  }
}

TEST(Aggregator, EndlessDistinctAddressesCostBoundedRows) {
  Aggregator aggregator(Limits{.Addresses = 100});
  for (int i = 0; i < 20000; ++i) {
    send(aggregator, "/n/" + std::to_string(i));
    if (i % 1000 == 0) aggregator.merge(Clock::now());
  }
  aggregator.merge(Clock::now());
  EXPECT_EQ(aggregator.rows().size(), 100u);
  EXPECT_EQ(aggregator.other().Count, 19900u);
  EXPECT_EQ(aggregator.messages(), 20000u);
}

}  // namespace
}  // namespace veltrum::ui
