// Times as text: time tags and clock readings in RFC 3339, UTC, to the microsecond.
#ifndef OSC_TIME_TEXT_H_
#define OSC_TIME_TEXT_H_

#include <cstdint>      // seconds and microseconds
#include <string>       // the text is appended to a caller's string
#include <string_view>  // text read back

#include "osc/packet.h"
#include "osc/result.h"

namespace osc {

/// Appends the UTC time `unixSeconds` after 1970-01-01 plus `microseconds` (below 1,000,000)
/// as "2026-12-21T10:47:24.123456Z": always six fraction digits.
void AppendUTCTime(std::int64_t unixSeconds, std::uint32_t microseconds, std::string& out);

/// The microseconds since 1970 of an RFC 3339 time, "2026-12-21T10:47:24.123456Z", the
/// fraction of any length or none (digits past the sixth dropped), and in place of Z any offset
/// such as "+01:00" or "-05:30", taken off to give UTC. Fails with "time is not an RFC 3339 UTC
/// time", or for a second of 60 with "time is a leap second, which NTP time cannot represent".
Result<std::int64_t> UTCTimeFromText(std::string_view text);

/// Appends "immediately" for the time tag (0, 1), else the time tag read as NTP has it (seconds
/// since 1900 unsigned, the fraction in 2^-32 s, rounded down to the microsecond) in the form of
/// AppendUTCTime.
void AppendTimeTagText(const OSCTimeTag& tag, std::string& out);

/// The time tag whose text AppendTimeTagText gives as `text`: (0, 1) for "immediately", else
/// the UTC time in NTP's seconds with the least fraction that is rounded down to its
/// microsecond. Fails as UTCTimeFromText does, or with "time is outside the time tag's range"
/// before 1900 or from 2036-02-07T06:28:16Z on.
Result<OSCTimeTag> TimeTagFromText(std::string_view text);

}  // namespace osc

#endif  // OSC_TIME_TEXT_H_
