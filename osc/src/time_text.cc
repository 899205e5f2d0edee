#include "osc/time_text.h"

#include <cstdint>

namespace osc {
namespace {

// NTP counts from 1900, Unix from 1970: seventy years with seventeen leap days.
constexpr std::int64_t kNTPToUnix = 2208988800;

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
  if (second < 0) {
    second += 86400;
    --days;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // March is 0
  const std::int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const std::int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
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
  const auto seconds = static_cast<std::uint32_t>(tag.seconds());
  const auto fraction = static_cast<std::uint32_t>(tag.fraction());
  const auto microseconds =
      static_cast<std::uint32_t>((std::uint64_t{fraction} * 1000000) >> 32);  // rounded down
  AppendUTCTime(std::int64_t{seconds} - kNTPToUnix, microseconds, out);
}

}  // namespace osc
