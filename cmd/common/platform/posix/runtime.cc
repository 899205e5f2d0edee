/*
 * Raises the descriptor limit, copies arguments and ends the process.
 */
#include "runtime.h"

#include <sys/resource.h>
#include <unistd.h>

namespace veltrum {

void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  // With argc 0 there is no program name to skip, so the result is empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void exitNow(int status) { _exit(status); }

}  // namespace veltrum
