// Where the allocator and the timer offer no knob a program can turn, as on macOS and the BSDs.
#include "runtime.h"

namespace veltrum {

void giveLargeBlocksOwnStorage(std::size_t) {}

void askForPreciseSleeps() {}

}  // namespace veltrum
