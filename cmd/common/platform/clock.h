// The wall clock, for the receive times --time prints.
#ifndef VELTRUM_CLOCK_H_
#define VELTRUM_CLOCK_H_

#include <cstdint>

namespace veltrum {

/// A moment as seconds and nanoseconds since 1970-01-01 UTC.
struct WallTime {
  std::int64_t Seconds = 0;
  std::uint32_t Nanoseconds = 0;
};

/// The system's wall clock now, to its finest step (1 ns on POSIX, 100 ns on Windows).
WallTime wallClockNow();

}  // namespace veltrum

#endif  // VELTRUM_CLOCK_H_
