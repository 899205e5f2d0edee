// Windows has no soft limit on sockets, nor an allocator or timer knob we need.
#include <cstdlib>

#include "runtime.h"

namespace veltrum {

void raiseDescriptorLimit() {}

void giveLargeBlocksOwnStorage(std::size_t) {}

void askForPreciseSleeps() {}

void exitNow(int status) { _Exit(status); }

}  // namespace veltrum
