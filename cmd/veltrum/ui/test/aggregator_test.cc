#include "aggregator.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "osc/json.h"
#include "osc/view.h"

namespace veltrum::ui {
namespace {

// A message's bytes: its address, padded, and ",f" with one float, or no arguments.
std::vector<std::uint8_t> messageBytes(std::string_view address, std::optional<float> value = {}) {
  std::vector<std::uint8_t> bytes(address.begin(), address.end());
  // At least one zero is always added, since an OSC string must be terminated: "/x" takes 4 bytes,
  // and "/abc", already 4 long, takes 8.
  do bytes.push_back(0);
  while (bytes.size() % 4 != 0);
  const std::string_view tags = value ? ",f\0\0" : ",\0\0\0";
  bytes.insert(bytes.end(), tags.begin(), tags.begin() + 4);
  if (value) {
    // OSC numbers are big-endian, so the top byte goes first: 0.5f is 0x3F000000 and is written 3F
    // 00 00 00.
    const auto bits = std::bit_cast<std::uint32_t>(*value);
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back((bits >> shift) & 0xFF);
  }
  return bytes;
}

// Taps `bytes` as a message whose line was printed as the JSON form.
void tap(Aggregator& aggregator, const std::vector<std::uint8_t>& bytes, IPv4Address from = {}) {
  osc::PacketView packet;
  osc::PacketView::Failure failure;
  ASSERT_TRUE(osc::PacketView::Read(bytes, packet, failure, osc::OSCTypeSet::kAll));
  std::string line;
  osc::AppendJSON(packet.Message(), line);
  aggregator.message(packet.Message(), from, line);
}

void send(Aggregator& aggregator, std::string_view address, std::optional<float> value = {},
          IPv4Address from = {}) {
  tap(aggregator, messageBytes(address, value), from);
}

// A message of `address` with the arguments of `tags` (i f s only), all of `value`.
std::vector<std::uint8_t> messageOf(std::string_view address, std::string_view tags, float value,
                                    std::size_t stringBytes = 3) {
  std::vector<std::uint8_t> bytes(address.begin(), address.end());
  const auto pad = [&] {
    do bytes.push_back(0);
    while (bytes.size() % 4 != 0);
  };
  pad();
  bytes.push_back(',');
  bytes.insert(bytes.end(), tags.begin(), tags.end());
  pad();
  for (const char tag : tags) {
    std::uint32_t bits = tag == 'f' ? std::bit_cast<std::uint32_t>(value)
                                    : static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
    if (tag == 's') {
      bytes.insert(bytes.end(), stringBytes, 'x');
      pad();
      continue;
    }
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back((bits >> shift) & 0xFF);
  }
  return bytes;
}

// Null when the address has no row, which is why tests assert on the pointer before the first use
// of a doubtful one.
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
  // The thread's table holds the first three; the rest waited in "other" for the next merge.
  ASSERT_EQ(aggregator.rows().size(), 3u);
  for (const std::string_view address : {"/a", "/b", "/c"}) {
    SCOPED_TRACE(address);
    ASSERT_NE(find(aggregator, address), nullptr);
    EXPECT_EQ(find(aggregator, address)->Count, 2u);
  }
  EXPECT_EQ(aggregator.other().Count, 5u);  // /d, /e twice, and the long one
  EXPECT_EQ(aggregator.messages(), 11u);
  EXPECT_EQ(aggregator.evicted(), 0u);
}

// A full table gives the row of the address idle longest to a new one, every time.
TEST(Aggregator, ANewAddressTakesTheRowIdleLongest) {
  const Clock::time_point start = Clock::now();
  Aggregator aggregator(Limits{.Addresses = 3}, start);
  int tick = 0;
  const auto mergeNext = [&] { aggregator.merge(start + std::chrono::milliseconds(50 * ++tick)); };
  for (const std::string_view address : {"/a", "/b", "/c"}) {
    send(aggregator, address);
    send(aggregator, address);
    mergeNext();
  }
  send(aggregator, "/a");  // now /b is the idlest
  mergeNext();
  send(aggregator, "/new");
  mergeNext();
  EXPECT_EQ(find(aggregator, "/b"), nullptr);
  ASSERT_NE(find(aggregator, "/new"), nullptr);
  EXPECT_EQ(find(aggregator, "/new")->Count, 1u);
  EXPECT_EQ(aggregator.other().Count, 2u);  // what /b had
  EXPECT_EQ(aggregator.evicted(), 1u);
  // A sweep of new addresses, far more than the table: the last ones have rows, and every
  // message is counted once.
  for (int i = 0; i < 50; ++i) {
    send(aggregator, "/sweep/" + std::to_string(i));
    mergeNext();
  }
  EXPECT_NE(find(aggregator, "/sweep/49"), nullptr);
  std::uint64_t counted = aggregator.other().Count;
  for (const Row& row : aggregator.rows()) counted += row.Count;
  EXPECT_EQ(counted, aggregator.messages());
  EXPECT_EQ(aggregator.messages(), 8u + 50u);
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

TEST(Aggregator, KeepsTheLastLineUpToItsBoundAndValuesOfAnySize) {
  Aggregator aggregator(Limits{.KeptLine = 60});
  send(aggregator, "/x", 0.5f);
  // Far over the kept line, and its numbers after a long string: still read from the view.
  tap(aggregator, messageOf("/big", "sfi", 7, 5000));
  aggregator.merge(Clock::now());
  EXPECT_EQ(find(aggregator, "/x")->Last, R"({"address":"/x","args":[{"value":0.5,"type":"f"}]})");
  EXPECT_EQ(find(aggregator, "/x")->LastSize, 12u);
  const Row* big = find(aggregator, "/big");
  EXPECT_TRUE(big->Last.empty());
  EXPECT_GT(big->LastSize, 5000u);
  ASSERT_EQ(big->Range.Count, 2);
  EXPECT_EQ(big->Range.Index[0], 1);
  EXPECT_EQ(big->Range.Type[0], 'f');
  EXPECT_EQ(big->Range.Last[0], 7);
  EXPECT_EQ(big->Range.Type[1], 'i');
}

// Every message of a picked address counts in its bucket's least and greatest values: a spike
// among thousands in one merge is kept, however fast they come.
TEST(Aggregator, BucketsHoldTheRangeOfEveryMessage) {
  const Clock::time_point start = Clock::now();
  Aggregator aggregator(Limits{.Buckets = 4, .Recent = 3}, start);
  aggregator.pick({"/fader"});
  int spikes = 0;
  for (int merge = 1; merge <= 6; ++merge) {
    for (int i = 0; i < 5000; ++i) {
      const bool spike = merge % 2 == 0 && i == 1234;
      spikes += spike;
      tap(aggregator, messageOf("/fader", "fi", spike ? 80.0f : 0.5f));
    }
    tap(aggregator, messageOf("/other", "f", 1.0f));
    aggregator.merge(start + std::chrono::milliseconds(50 * merge));
  }
  // Only a picked address is given a history.
  EXPECT_EQ(aggregator.history("/other"), nullptr);
  const History* history = aggregator.history("/fader");
  ASSERT_NE(history, nullptr);
  ASSERT_EQ(history->Buckets.size(), 4u);  // the newest four of six
  int seen = 0;
  for (const Bucket& b : history->Buckets) {
    EXPECT_EQ(b.Messages, 5000u);
    ASSERT_EQ(b.V.Count, 2);
    EXPECT_EQ(b.V.Lo[0], 0.5);
    EXPECT_EQ(b.V.First[0], 0.5);
    EXPECT_EQ(b.V.Last[0], 0.5);
    seen += b.V.Hi[0] == 80;
    EXPECT_EQ(b.V.Lo[1], 0);
    EXPECT_EQ(b.V.Hi[1], b.V.Hi[0] == 80 ? 80 : 0);
  }
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(spikes, 3);
  EXPECT_DOUBLE_EQ(history->Buckets.back().Time, 0.3);
  // The row's range is of every message too, and its recent lines are the last three printed.
  EXPECT_EQ(find(aggregator, "/fader")->Range.Hi[0], 80);
  EXPECT_EQ(find(aggregator, "/fader")->Range.Lo[0], 0.5);
  ASSERT_EQ(history->Recent.size(), 3u);
  EXPECT_EQ(history->Recent.back(),
            R"({"address":"/fader","args":[{"value":0.5,"type":"f"},{"value":0,"type":"i"}]})");
  EXPECT_EQ(history->Lines, 6u * 3u);
}

TEST(Aggregator, ShowsAddressesThatLookAlikeApart) {
  struct Case {
    const char* name;
    std::string address;
    std::string display;
  };
  const Case cases[] = {
      {"plain", "/mixer/1/fader", "/mixer/1/fader"},
      {"bytes that are not UTF-8", "/q/\xff", "/q/\\xff"},
      {"another such byte", "/q/\xfe", "/q/\\xfe"},
      {"zero-width space", "/a\u200b/b", "/a\\u200b/b"},
      {"right-to-left override", "/a/\u202egol", "/a/\\u202egol"},
      {"control and backslash", "/a\x01\\b", "/a\\x01\\\\b"},
      {"a letter of another script is a letter", "/caf\u00e9", "/caf\u00e9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(displayAddress(c.address), c.display);
    EXPECT_EQ(addressOfDisplay(c.display), c.address);
  }
  EXPECT_EQ(addressOfDisplay("/a\\q"), std::nullopt);
  EXPECT_EQ(addressOfDisplay("/a\\x4"), std::nullopt);
  // Keyed by bytes: two addresses that differ only in a byte that is not UTF-8 have two rows.
  Aggregator aggregator;
  send(aggregator, "/q/\xff");
  send(aggregator, "/q/\xfe");
  aggregator.merge(Clock::now());
  EXPECT_EQ(aggregator.rows().size(), 2u);
}

// Three errors are counted but only the last two kept, oldest first. The newline is not part of
// the text, and the third is cut to its first ten bytes, "a third er".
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

// A steady stream reads its exact rate, whatever the merges' times do within the window.
TEST(Aggregator, RatesAreExactOverTheirWindow) {
  struct Case {
    const char* name;
    int perMerge;   // messages in every merge, one each 50 ms or so
    double jitter;  // how late a merge may come, in seconds
    int merges;
    int silentMerges;  // after them
    double expected;
  };
  const Case cases[] = {
      {"60 Hz", 3, 0, 100, 0, 60},
      {"60 Hz, merges late", 3, 0.004, 100, 0, 60},
      {"just begun", 3, 0, 10, 0, 60},
      {"silent since", 3, 0, 100, 60, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point start = Clock::now();
    Aggregator aggregator({}, start);
    double at = 0;
    for (int merge = 1; merge <= c.merges + c.silentMerges; ++merge) {
      if (merge <= c.merges) {
        for (int i = 0; i < c.perMerge; ++i) send(aggregator, "/fader");
      }
      at = merge * 0.05 + (merge % 5 == 0 ? c.jitter : 0);
      aggregator.merge(
          start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at)));
    }
    // The window is whole buckets of five merges: 3 per 50 ms of the merges' own times.
    const double rate = aggregator.rate(find(aggregator, "/fader")->Rate);
    if (c.jitter == 0) {
      EXPECT_DOUBLE_EQ(rate, c.expected);
    } else {
      EXPECT_NEAR(rate, c.expected, 0.2);
    }
    EXPECT_DOUBLE_EQ(aggregator.totalRate(), rate);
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
  EXPECT_EQ(aggregator.messages(), 20000u);
  // Each merge empties the full table of the thread, so its next addresses get rows.
  EXPECT_NE(find(aggregator, "/n/19100"), nullptr);
}

}  // namespace
}  // namespace veltrum::ui
