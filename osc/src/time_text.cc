/*
 * Turns a moment into RFC 3339 text in UTC and back, with signed counts from 1970 as the meeting
 * point of both directions. Writing a tag shifts its seconds from 1900 to 1970, reduces its binary
 * fraction to microseconds and leaves the calendar arithmetic to AppendUTCTime. Reading runs the
 * other way: UTCTimeFromText validates the text and gives microseconds, which TimeTagFromText
 * splits and shifts back. The word "immediately" stands for one special tag and bypasses the
 * arithmetic both ways. Writers append to the caller's string, and readers report bad text through
 * Result.
 */
#include "osc/time_text.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace osc {
namespace {

// NTP counts from 1900, Unix from 1970: seventy years with seventeen leap days.
constexpr std::int64_t kNTPToUnix = 2208988800;

// Fills the buffer from the right, so short values gain leading zeros: 7 at width 2 gives "07".
// The value must not be negative, the width must not exceed the 20-byte buffer, and digits beyond
// the width are lost.
void appendDigits(std::string& out, std::int64_t value, int width) {
  char digits[20];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

}  // namespace

void AppendUTCTime(std::int64_t unixSeconds, std::uint32_t microseconds, std::string& out) {
  // Days to a civil date in the proleptic Gregorian calendar, from eras of 400 years (Howard
  // Hinnant's days_from_civil, run backwards); exact for every day, before 1970 too.
  std::int64_t days = unixSeconds / 86400;
  std::int64_t second = unixSeconds % 86400;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. For -1 this
  // gives day -1, second 86399: 1969-12-31T23:59:59.
  if (second < 0) {
    second += 86400;
    --days;
  }
  // Day 0 becomes 0000-03-01. With years starting in March, the leap day comes last and cannot
  // shift the months before it. For 1970-01-01, z is 719468, era 4, dayOfEra 135080, yearOfEra 369
  // and dayOfYear 306, hence shiftedMonth 10 and day 1.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // March is 0
  const std::int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const std::int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  // January and February close a March-based year, so they belong to the next civil one: 369 +
  // 1600 + 1 is 1970.
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

  appendDigits(out, year, 4);
  out += '-';
  appendDigits(out, month, 2);
  out += '-';
  appendDigits(out, day, 2);
  out += 'T';
  appendDigits(out, second / 3600, 2);
  out += ':';
  appendDigits(out, second / 60 % 60, 2);
  out += ':';
  appendDigits(out, second % 60, 2);
  out += '.';
  appendDigits(out, microseconds, 6);
  out += 'Z';
}

void AppendTimeTagText(const OSCTimeTag& tag, std::string& out) {
  if (tag == OSCTimeTag::Immediately()) {
    out += "immediately";
    return;
  }
  // Read as unsigned, or seconds with the top bit set, from 1968 on, would turn negative.
  const auto seconds = static_cast<std::uint32_t>(tag.seconds());
  const auto fraction = static_cast<std::uint32_t>(tag.fraction());
  const auto microseconds =
      static_cast<std::uint32_t>((std::uint64_t{fraction} * 1000000) >> 32);  // rounded down
  AppendUTCTime(std::int64_t{seconds} - kNTPToUnix, microseconds, out);
}

Result<std::int64_t> UTCTimeFromText(std::string_view text) {
  const Error notTime{"time is not an RFC 3339 UTC time"};
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  auto number = [&text](std::size_t at, std::size_t width) -> std::optional<int> {
    if (at + width > text.size()) return std::nullopt;
    int n = 0;
    for (std::size_t i = at; i < at + width; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      n = n * 10 + (text[i] - '0');
    }
    return n;
  };
  auto at = [&text](std::size_t i, char c) { return i < text.size() && text[i] == c; };
  const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  if (!year || !month || !day || !hour || !minute || !second || !at(4, '-') || !at(7, '-') ||
      !at(10, 'T') || !at(13, ':') || !at(16, ':')) {
    return notTime;
  }
  // Second 60 passes here so that it can get its own error once the rest of the text has proved
  // well formed.
  if (*hour > 23 || *minute > 59 || *second > 60) return notTime;
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return notTime;
  std::size_t i = 19;
  std::int64_t micros = 0;
  if (at(i, '.')) {
    // The first digit is worth 100000 microseconds, so ".25" gives 200000 + 50000. After six
    // digits the scale is 0.
    std::int64_t scale = 100000;
    const std::size_t first = ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      micros += (text[i] - '0') * scale;  // digits past the sixth are dropped
      scale /= 10;
    }
    if (i == first) return notTime;
  }
  // The offset of local time from UTC, in minutes; Z is UTC itself.
  std::int64_t offset = 0;
  if (at(i, '+') || at(i, '-')) {
    const auto offsetHour = number(i + 1, 2), offsetMinute = number(i + 4, 2);
    if (!offsetHour || !offsetMinute || !at(i + 3, ':') || *offsetHour > 23 || *offsetMinute > 59 ||
        i + 6 != text.size()) {
      return notTime;
    }
    offset = (*offsetHour * 60 + *offsetMinute) * (text[i] == '-' ? -1 : 1);
  } else if (i + 1 != text.size() || text[i] != 'Z') {
    return notTime;
  }
  // Times count seconds as NTP and Unix do, as if every minute had 60: a 61st has no number.
  if (*second == 60) return Error{"time is a leap second, which NTP time cannot represent"};
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // Local time runs ahead of UTC by the offset, so it is subtracted: 12:00+02:00 is 10:00 UTC.
  const std::int64_t seconds = ((days * 24 + *hour) * 60 + *minute - offset) * 60 + *second;
  return seconds * 1000000 + micros;
}

Result<OSCTimeTag> TimeTagFromText(std::string_view text) {
  if (text == "immediately") return OSCTimeTag::Immediately();
  Result<std::int64_t> micros = UTCTimeFromText(text);
  if (!micros) return micros.error();
  // Floor division, so that times before 1970 split into seconds and a microsecond too.
  std::int64_t seconds = *micros / 1000000;
  std::int64_t microseconds = *micros % 1000000;
  if (microseconds < 0) {
    microseconds += 1000000;
    --seconds;
  }
  seconds += kNTPToUnix;
  // The seconds must fit 32 unsigned bits, which cover 1900 to early 2036.
  if (seconds < 0 || seconds > 0xFFFFFFFF) return Error{"time is outside the time tag's range"};
  // The least fraction whose microsecond, rounded down, is this one.
  const std::uint64_t fraction =
      ((static_cast<std::uint64_t>(microseconds) << 32) + 999999) / 1000000;
  // Rounding up makes the round trip exact: microsecond 1 gives fraction 4295, which
  // AppendTimeTagText reads as 1, while 4294 would read as 0.
  return OSCTimeTag(static_cast<std::int32_t>(static_cast<std::uint32_t>(seconds)),
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(fraction)));
}

}  // namespace osc
