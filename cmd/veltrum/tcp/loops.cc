/*
 * Makes the event loops, then starts a detached thread on each.
 */
#include "tcp/loops.h"

#include <algorithm>
#include <thread>

namespace veltrum {

Loops::Loops() {
  // hardware_concurrency() may give 0, and next() divides by the number of loops.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < cores; ++i) loops_.push_back(std::make_unique<Loop>());
  for (auto& loop : loops_) {
    std::thread([&io = loop->io] { io.run(); }).detach();
  }
}

}  // namespace veltrum
