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
