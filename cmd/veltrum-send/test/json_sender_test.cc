#include "json_sender.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace veltrum {
namespace {

TEST(JSONSender, FindsTheTimeOfALine) {
  struct Case {
    const char* line;
    std::optional<std::int64_t> micros;
    const char* error = nullptr;
  };
  const Case cases[] = {
      {R"({"address":"/a","args":[],"time":"1970-01-01T00:00:01Z"})", 1000000},
      {R"({"time":"1970-01-01T00:00:01Z","address":"/a","args":[]})", 1000000},
      {R"({"address":"/a","args":[]})", std::nullopt},
      {R"({"address":"/a","args":[],"time":5})", std::nullopt, "time is not an RFC 3339 UTC time"},
      {R"({"address":"/a","args":[],"time":"noon"})", std::nullopt,
       "time is not an RFC 3339 UTC time"},
      {R"({"address":)", std::nullopt, "not JSON"},
      // Any offset from UTC, taken off; a leap second has no time of its own to be sent at.
      {R"({"address":"/a","args":[],"time":"1970-01-01T01:00:01+01:00"})", 1000000},
      {R"({"address":"/a","args":[],"time":"1969-12-31T18:30:01-05:30"})", 1000000},
      {R"({"address":"/a","args":[],"time":"2016-12-31T23:59:60Z"})", std::nullopt,
       "time is a leap second, which NTP time cannot represent"},
      {R"({"address":"/a","args":[],"x":"\ud83d","time":"1970-01-01T00:00:01Z"})", std::nullopt,
       "lone surrogate \\ud83d at position 32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    osc::Result<std::optional<osc::TimedMessage>> t = readJSONLine(Line{1, c.line}, true);
    if (c.error != nullptr) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().text, c.error);
    } else {
      ASSERT_TRUE(t) << t.error().text;
      ASSERT_TRUE(*t);
      EXPECT_EQ((*t)->Time, c.micros);
    }
  }
}

// A byte order mark, as editors on Windows write one, is passed over at the start of the input
// alone; on any later line it is a fault of its own, reported as the others are.
TEST(JSONSender, PassesOverAByteOrderMarkAtTheStartAlone) {
  constexpr const char* kLine = "\xEF\xBB\xBF{\"address\":\"/a\",\"args\":[]}";
  constexpr const char* kStatus = "\xEF\xBB\xBFReceived UDP packet";
  osc::Result<std::optional<osc::TimedMessage>> first = readJSONLine(Line{1, kLine}, false);
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->Message.Address, "/a");
  // A status line after it is passed over as ever.
  first = readJSONLine(Line{1, kStatus}, false);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_FALSE(*first);
  for (const char* line : {kLine, kStatus}) {
    SCOPED_TRACE(line);
    osc::Result<std::optional<osc::TimedMessage>> later = readJSONLine(Line{2, line}, false);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().text, "byte order mark not at the start of the input");
  }
}

}  // namespace
}  // namespace veltrum
