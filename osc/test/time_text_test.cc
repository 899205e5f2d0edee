/*
 * Pins the text form of times in both directions, for two clocks: seconds and microseconds counted
 * from 1970, and NTP time tags counted from 1900. The clocks lie 2208988800 seconds apart, a
 * number that recurs in the tables. The writers append to a string they are given, while the
 * readers return a Result whose error text is compared exactly. Each direction has a table of its
 * own, and the accepted texts are also written and read again, since text keeps microseconds and
 * drops finer parts.
 */
#include "osc/time_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "test/test_util.h"

namespace osc {
namespace {

using test::ExpectError;

TEST(TimeText, WritesUTCTimes) {
  // Microseconds count forward from the second even before 1970: -1 with 500000 is half a second
  // before the epoch, written 23:59:59.5.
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
    // Starts with a character in the string, so that a writer that overwrote instead of appending
    // would fail.
    std::string out = "x";
    AppendUTCTime(c.seconds, c.microseconds, out);
    EXPECT_EQ(out, std::string("x") + c.text);
  }
}

TEST(TimeText, ReadsTimeTagsAsNTP) {
  // The tag takes signed words, so the casts keep the bits and change the sign: 2208988800 is
  // passed as -2085978496.
  const auto tag = [](std::uint32_t seconds, std::uint32_t fraction) {
    return OSCTimeTag(static_cast<std::int32_t>(seconds), static_cast<std::int32_t>(fraction));
  };
  // The fraction counts units of 2^-32 second: 0x80000000 is 500000 microseconds, while 2 is far
  // below one and is written as zero.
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

TEST(TimeText, ReadsUTCTimesBack) {
  constexpr const char* kNotTime = "time is not an RFC 3339 UTC time";
  struct Case {
    const char* text;
    // No value means the text must be refused; a row names its error where that is not kNotTime,
    // as for second 60 but not for 61.
    std::optional<std::int64_t> micros;
    const char* error = kNotTime;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:00.000001Z", 1},
      {"2026-12-21T10:47:24.123456Z", 1797850044123456},
      {"2026-12-21T10:47:24Z", 1797850044000000},
      {"2026-12-21T10:47:24.5Z", 1797850044500000},
      {"2026-12-21T10:47:24.1234569Z", 1797850044123456},  // past microseconds: dropped
      // An offset is local time's lead on UTC, taken off; across midnight and the year too.
      {"2026-12-21T10:47:24.123456+00:00", 1797850044123456},
      {"2026-12-21T11:47:24.123456+01:00", 1797850044123456},
      {"2026-12-21T05:17:24.123456-05:30", 1797850044123456},
      {"2026-12-21T10:47:24.123456-00:00", 1797850044123456},
      {"1970-01-01T23:59:59+23:59", 59000000},
      {"1969-12-31T20:00:00-04:00", 0},
      {"2024-02-29T23:59:60Z", std::nullopt,
       "time is a leap second, which NTP time cannot represent"},
      {"2016-12-31T23:59:60.5+01:00", std::nullopt,
       "time is a leap second, which NTP time cannot represent"},
      {"2026-12-21T10:47:61Z", std::nullopt},
      {"2026-12-21T10:47:24+24:00", std::nullopt},
      {"2026-12-21T10:47:24+01:60", std::nullopt},
      {"2026-12-21T10:47:24+01", std::nullopt},
      {"2026-12-21T10:47:24+0100", std::nullopt},
      {"2026-12-21T10:47:24+01:00Z", std::nullopt},
      {"2026-12-21T10:47:24Z+01:00", std::nullopt},
      {"2026-12-21T10:47:24.Z", std::nullopt},
      {"2026-12-21T10:47:24.123456", std::nullopt},
      {"2026-12-21 10:47:24Z", std::nullopt},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2026-12-21T24:00:00Z", std::nullopt},
      {"2026-1-21T10:47:24Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::int64_t> micros = UTCTimeFromText(c.text);
    if (!c.micros) {
      ExpectError(micros, c.error);
      // A refused text has no value to dereference or write back.
      continue;
    }
    ASSERT_TRUE(micros) << micros.error().text;
    EXPECT_EQ(*micros, *c.micros);
    // What the writer makes of the time reads back to it, to the microsecond.
    std::string text;
    // The split relies on the accepted times being 0 or later, as % would leave a negative
    // remainder otherwise: 1797850044123456 gives 1797850044 and 123456.
    AppendUTCTime(*micros / 1000000, static_cast<std::uint32_t>(*micros % 1000000), text);
    EXPECT_EQ(UTCTimeFromText(text).value(), *micros);
  }
}

TEST(TimeText, TimeTagsReadBackFromTheirText) {
  // Every text the writer gives reads back to a tag with that text; (0, 1) alone is
  // "immediately", so (0, 0) and (0, 2) read back as (0, 0).
  const OSCTimeTag tags[] = {
      OSCTimeTag::Immediately(),
      {0, 0},
      {0, 2},
      {static_cast<std::int32_t>(2208988800u), 0},
      {static_cast<std::int32_t>(4006838844u), 530242876},
      {-1, -1},
      {12345, 4294},
      {12345, 4295},
  };
  // Compares texts, not tags, because finer fractions are lost. A microsecond is about 4294.97
  // units, so fraction 4294 is still written as 0 and 4295 as 1.
  for (const OSCTimeTag& tag : tags) {
    std::string text;
    AppendTimeTagText(tag, text);
    SCOPED_TRACE(text);
    Result<OSCTimeTag> back = TimeTagFromText(text);
    ASSERT_TRUE(back) << back.error().text;
    std::string again;
    AppendTimeTagText(*back, again);
    EXPECT_EQ(again, text);
  }
  EXPECT_EQ(
      TimeTagFromText("1970-01-01T00:00:00.5Z").value(),
      OSCTimeTag(static_cast<std::int32_t>(2208988800u), static_cast<std::int32_t>(0x80000000u)));
  // A time tag's 32-bit seconds run from the start of 1900 to 2036-02-07T06:28:15; this is one
  // microsecond too early and the next text one second past the last.
  ExpectError(TimeTagFromText("1899-12-31T23:59:59.999999Z"),
              "time is outside the time tag's range");
  ExpectError(TimeTagFromText("2036-02-07T06:28:16Z"), "time is outside the time tag's range");
  ExpectError(TimeTagFromText("soon"), "time is not an RFC 3339 UTC time");
  ExpectError(TimeTagFromText("2016-12-31T23:59:60Z"),
              "time is a leap second, which NTP time cannot represent");
  // The range applies after the offset is taken off: 07:28:15 at +01:00 is 06:28:15 UTC, the last
  // second that fits.
  EXPECT_EQ(TimeTagFromText("2036-02-07T07:28:15.999999+01:00").value(),
            TimeTagFromText("2036-02-07T06:28:15.999999Z").value());
}

}  // namespace
}  // namespace osc
