/*
 * Reads the system clock as Unix time.
 */
#include "clock.h"
#include "socket_api.h"

namespace veltrum {

WallTime wallClockNow() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  // 100 ns steps since 1601-01-01, which is 11,644,473,600 s before 1970-01-01.
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr std::uint64_t kTicksPerSecond = 10'000'000;
  constexpr std::int64_t kEpochOffset = 11'644'473'600;
  // One and a half seconds past 1970, ticks is 116,444,736,015,000,000, which gives 1 s and
  // 5,000,000 * 100 = 500,000,000 ns.
  return {static_cast<std::int64_t>(ticks / kTicksPerSecond) - kEpochOffset,
          static_cast<std::uint32_t>(ticks % kTicksPerSecond) * 100u};
}

}  // namespace veltrum
