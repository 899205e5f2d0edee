#include "osc/time_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace osc {
namespace {

TEST(TimeText, WritesUTCTimes) {
  const struct {
    std::int64_t seconds;
    std::uint32_t microseconds;
    const char* text;
  } cases[] = {
      {0, 0, "1970-01-01T00:00:00.000000Z"},
      {1797850044, 123456, "2026-12-21T10:47:24.123456Z"},
      {951782400, 999999, "2000-02-29T00:00:00.999999Z"},  // a leap day of a 400-year leap year
      {4107542399, 1, "2100-02-28T23:59:59.000001Z"},      // 2100 is no leap year
      {-1, 500000, "1969-12-31T23:59:59.500000Z"},
      {-2208988800, 0, "1900-01-01T00:00:00.000000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out = "x";
    AppendUTCTime(c.seconds, c.microseconds, out);
    EXPECT_EQ(out, std::string("x") + c.text);
  }
}

TEST(TimeText, ReadsTimeTagsAsNTP) {
  const auto tag = [](std::uint32_t seconds, std::uint32_t fraction) {
    return OSCTimeTag(static_cast<std::int32_t>(seconds), static_cast<std::int32_t>(fraction));
  };
  const struct {
    OSCTimeTag tag;
    const char* text;
  } cases[] = {
      {OSCTimeTag::Immediately(), "immediately"},
      {tag(0, 0), "1900-01-01T00:00:00.000000Z"},
      {tag(0, 2), "1900-01-01T00:00:00.000000Z"},
      {tag(2208988800, 0x80000000), "1970-01-01T00:00:00.500000Z"},
      // Seconds past 2^31 are after 1968, not before 1900: the word is unsigned.
      {tag(4006838844, 0), "2026-12-21T10:47:24.000000Z"},
      {tag(0xFFFFFFFF, 0xFFFFFFFF), "2036-02-07T06:28:15.999999Z"},
      // 0.12345679 s is rounded down, not to the nearest microsecond.
      {tag(2208988800, 530242876), "1970-01-01T00:00:00.123456Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    AppendTimeTagText(c.tag, out);
    EXPECT_EQ(out, c.text);
  }
}

}  // namespace
}  // namespace osc
