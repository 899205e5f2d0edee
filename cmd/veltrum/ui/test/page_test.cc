/*
 * Drives the page's hub directly, with no server or socket, and looks for JSON fragments in the
 * text it returns. Messages are encoded as OSC bytes, parsed back and handed to an Aggregator that
 * the hub reads. No test merges the aggregator itself: what was sent shows up in an update only
 * after a tick, so the order is send, tick, update. The page must be opened before it is asked for
 * updates or sent requests.
 */
#include "page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "osc/json.h"

namespace veltrum::ui {
namespace {

// A failed ASSERT_TRUE returns from this helper only, so the calling test would go on without its
// message.
void send(Aggregator& aggregator, std::string_view address, std::int32_t value) {
  std::vector<std::uint8_t> bytes(address.begin(), address.end());
  // The zero that ends the address is pushed before the size is tested, so an address of four
  // bytes still gains four zeros; "/xy" gains one and "/fader" two.
  do bytes.push_back(0);
  while (bytes.size() % 4 != 0);
  for (const char c : {',', 'i', '\0', '\0'}) bytes.push_back(static_cast<std::uint8_t>(c));
  // Big-endian, as OSC wants it: 299 goes out as 00 00 01 2B.
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back((value >> shift) & 0xFF);
  osc::PacketView packet;
  osc::PacketView::Failure failure;
  ASSERT_TRUE(osc::PacketView::Read(bytes, packet, failure));
  std::string line;
  osc::AppendJSON(packet.Message(), line);
  aggregator.message(packet.Message(), IPv4Address{}, line);
}

// Resumes one byte past the start of each match, so overlapping matches count too.
std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// The order of the members matters: `aggregator` is built from `now`, and the hub keeps using both
// through its reference and its clock lambda. Assigning `now` in a test moves the hub's time
// without sleeping.
struct PageHubTest : ::testing::Test {
  Clock::time_point now = Clock::now();
  Aggregator aggregator{{}, now};
  PageHub hub{aggregator, {}, [this] { return now; }};
};

TEST_F(PageHubTest, SendsTheRowsAPageAsksFor) {
  for (const std::string_view address : {"/mixer/fader/1", "/mixer/fader/2", "/xy"}) {
    send(aggregator, address, 1);
  }
  // A second message to a known address: the totals become four messages over three addresses, and
  // the row shows the newer value.
  send(aggregator, "/xy", 2);
  hub.opened(1);
  hub.tick();
  std::string update = hub.update(1);
  EXPECT_NE(update.find(R"("addresses":3,"messages":4,"rate":0,"errors":0,"evicted":0)"),
            std::string::npos)
      << update;
  EXPECT_NE(update.find(R"({"a":"/xy","n":2,)"), std::string::npos) << update;
  EXPECT_NE(update.find(R"("m":{"address":"/xy","args":[{"value":2,"type":"i"}]})"),
            std::string::npos);
  // An unchanged row is sent without its message again.
  hub.tick();
  EXPECT_EQ(occurrences(hub.update(1), "\"m\":"), 0u);

  EXPECT_EQ(hub.control(1, "/state?client=1&filter=%2Fmixer%2F*%2F2").Body, R"({"ok":true})");
  hub.tick();
  update = hub.update(1);
  EXPECT_EQ(occurrences(update, "{\"a\":"), 1u);
  EXPECT_NE(update.find(R"("matched":1,"rows":[{"a":"/mixer/fader/2")"), std::string::npos);
  // The header says what the filter shows beside the totals.
  EXPECT_NE(update.find(R"("filter":"/mixer/*/2","shown":{"addresses":1,"messages":1,"rate":0})"),
            std::string::npos)
      << update;
  // A bad pattern says so and what is shown instead.
  EXPECT_EQ(hub.control(1, "/state?filter=%2F%5B").Body,
            R"({"error":"unclosed [ at position 2","filter":"/mixer/*/2"})");

  // A pause holds back the rows but not the totals, which go from 4 messages to 5.
  EXPECT_EQ(hub.control(1, "/state?client=1&pause=1").Body, R"({"ok":true})");
  send(aggregator, "/xy", 3);
  hub.tick();
  update = hub.update(1);
  EXPECT_NE(update.find(R"("messages":5)"), std::string::npos);
  EXPECT_EQ(update.find("\"rows\""), std::string::npos);
}

TEST(PageHub, SaysOfTheStatsCountersWhatTheSystemKnows) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> drops;
    const char* stats;
  };
  const Case cases[] = {
      {"drops counted", 7, R"("stats":{"packets":3,"decodeErrors":1,"drops":7})"},
      {"no drop count here", std::nullopt,
       R"("stats":{"packets":3,"decodeErrors":1,"drops":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Aggregator aggregator;
    PageHub hub{aggregator, [&c] {
                  StatsSnapshot stats;
                  stats.packets = 3;
                  stats.decodeErrors = 1;
                  stats.kernelDrops = c.drops;
                  return stats;
                }};
    hub.opened(1);
    hub.tick();
    const std::string update = hub.update(1);
    EXPECT_NE(update.find(c.stats), std::string::npos) << update;
  }
}

TEST_F(PageHubTest, AnswersRequests) {
  hub.opened(7);
  struct Case {
    const char* name;
    std::uint64_t client;
    std::string target;
    int status;
    std::string body;
  };
  // The cases share one hub and run in order; the last one sets the picks checked after the loop.
  // A bad pattern is still answered with 200, its error in the body, and positions count from 1:
  // in "/a/[" the bracket is at 4.
  const Case cases[] = {
      {"bad pattern", 7, "/state?filter=%2Fa%2F%5B", 200,
       R"({"error":"unclosed [ at position 4","filter":""})"},
      {"no such page", 8, "/state?filter=%2Fa", 404, R"({"error":"no such page"})"},
      {"sort and picks", 7, "/state?sort=rate&picks=1&pick=%2Fa&pick=%2Fb", 200, R"({"ok":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = hub.control(c.client, c.target);
    EXPECT_EQ(reply.Status, c.status);
    EXPECT_EQ(reply.Body, c.body);
  }
  EXPECT_NE(aggregator.history("/a"), nullptr);
  EXPECT_NE(aggregator.history("/b"), nullptr);
  // A page that goes leaves its picks followed for a while, for its reload to find.
  hub.closed(7);
  hub.tick();
  EXPECT_NE(aggregator.history("/a"), nullptr);
  // Closing the page drops nothing by itself; the picks go at a tick once enough time has passed
  // on the hub's clock.
  now += std::chrono::seconds(11);
  hub.tick();
  EXPECT_EQ(aggregator.history("/a"), nullptr);
}

TEST_F(PageHubTest, BoundsTheRowsOfOneUpdate) {
  // Starting at 1000 gives every number four digits, so order as text and as numbers agree and
  // /n/1000 comes first.
  for (int i = 0; i < 300; ++i) send(aggregator, "/n/" + std::to_string(1000 + i), i);
  hub.opened(1);
  hub.tick();
  const std::string update = hub.update(1);
  EXPECT_EQ(occurrences(update, "{\"a\":"), kShownRows);
  EXPECT_NE(update.find(R"("matched":300,"rows":[{"a":"/n/1000")"), std::string::npos);
}

TEST_F(PageHubTest, SendsEachPointOnce) {
  hub.opened(1);
  // Picked before the messages are sent, since only a picked address gets a history to plot.
  hub.control(1, "/state?client=1&picks=1&pick=%2Ffader");
  send(aggregator, "/fader", 5);
  send(aggregator, "/fader", 6);
  hub.tick();
  const std::string first = hub.update(1);
  // One bucket of both messages: time, count, then first, last, least and greatest.
  const std::size_t plots = first.find(R"("plots":{"/fader":{"series":[[0,"i"]],"b":[[)");
  ASSERT_NE(plots, std::string::npos) << first;
  EXPECT_NE(first.find(",2,[5],[6],[5],[6]]]}}", plots), std::string::npos) << first;
  // The printed lines, newest first.
  EXPECT_NE(first.find(R"("recent":{"/fader":["{\"address\":\"/fader\",\"args\":[{\"value\":6,)"),
            std::string::npos)
      << first;
  // With nothing new since the last update, both objects come back empty rather than repeating the
  // bucket.
  hub.tick();
  EXPECT_NE(hub.update(1).find(R"("plots":{},"recent":{})"), std::string::npos);
}

TEST(PageText, DecodesQueries) {
  // Values keep their order, a plus becomes a space, and a bare name counts as an empty value.
  EXPECT_EQ(queryValues("/state?pick=%2Fa&x=1&pick=%2Fb+c&pick", "pick"),
            (std::vector<std::string>{"/a", "/b c", ""}));
  EXPECT_EQ(queryValues("/state", "pick"), std::vector<std::string>{});
  // An escape without two hex digits is kept as written.
  EXPECT_EQ(queryValues("/state?filter=%zz", "filter"), std::vector<std::string>{"%zz"});
}

}  // namespace
}  // namespace veltrum::ui
