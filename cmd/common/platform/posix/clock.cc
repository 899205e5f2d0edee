/*
 * Reads CLOCK_REALTIME, which can jump when the system time is set.
 */
#include "clock.h"

#include <time.h>

namespace veltrum {

WallTime wallClockNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return {now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec)};
}

}  // namespace veltrum
