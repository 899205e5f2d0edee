// Linux's own process tuning: glibc's allocator and the kernel's timer slack.
#include <malloc.h>
#include <sys/prctl.h>

#include <algorithm>
#include <climits>

#include "runtime.h"

namespace veltrum {

void giveLargeBlocksOwnStorage(std::size_t bytes) {
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(std::min<std::size_t>(bytes, INT_MAX)));
}

// A microsecond instead of the default 50.
void askForPreciseSleeps() { prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0); }

}  // namespace veltrum
