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

void exitNow(int status) { _exit(status); }

}  // namespace veltrum
