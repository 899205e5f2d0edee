#include "json_sender.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace veltrum {
namespace {

TEST(JSONSender, ReadsRFC3339Times) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> micros;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:00.000001Z", 1},
      {"2026-12-21T10:47:24.123456Z", 1797850044123456},
      {"2026-12-21T10:47:24Z", 1797850044000000},
      {"2026-12-21T10:47:24.5Z", 1797850044500000},
      {"2026-12-21T10:47:24.1234569Z", 1797850044123456},  // past microseconds: dropped
      {"2024-02-29T23:59:60Z", 1709251200000000},          // a leap second: the next one
      {"2026-12-21T10:47:24.Z", std::nullopt},
      {"2026-12-21T10:47:24.123456", std::nullopt},
      {"2026-12-21T10:47:24.123456+00:00", std::nullopt},
      {"2026-12-21 10:47:24Z", std::nullopt},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2026-12-21T24:00:00Z", std::nullopt},
      {"2026-1-21T10:47:24Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(readRFC3339(c.text), c.micros);
  }
}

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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    osc::Result<std::optional<std::int64_t>> t = readLineTime(c.line);
    if (c.error != nullptr) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().text, c.error);
    } else {
      ASSERT_TRUE(t) << t.error().text;
      EXPECT_EQ(*t, c.micros);
    }
  }
}

}  // namespace
}  // namespace veltrum
