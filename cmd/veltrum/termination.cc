#include "termination.h"

#include <mutex>
#include <utility>
#include <vector>

#include "platform/runtime.h"
#include "platform/signals.h"
#include "writer.h"

namespace veltrum {
namespace {

std::mutex gHooksLock;
// Never destroyed: a request may come while exit() runs the static destructors.
std::vector<std::function<void(int)>>& hooks() {
  static auto* list = new std::vector<std::function<void(int)>>;
  return *list;
}

[[noreturn]] void terminate(int status) {
  // What a relay received before the request is printed, not lost in its queue; a blocked
  // output holds this up, and a second request then ends the process at once.
  writeQueuedOutput();
  holdOutputUntilExit();
  std::vector<std::function<void(int)>> toRun;
  {
    std::lock_guard<std::mutex> guard(gHooksLock);
    toRun = hooks();
  }
  for (const auto& hook : toRun) hook(status - 128);
  // Not exit(): the other threads are still running, and static destructors would pull their
  // state from under them. Nothing is buffered: every line went out with its own write.
  exitNow(status);
}

}  // namespace

void watchForTermination() { watchTerminationRequests(&terminate); }

void onTermination(std::function<void(int signal)> hook) {
  std::lock_guard<std::mutex> guard(gHooksLock);
  hooks().push_back(std::move(hook));
}

}  // namespace veltrum
