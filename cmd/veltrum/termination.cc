#include "termination.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "writer.h"

namespace veltrum {
namespace {

std::mutex gHooksLock;
// Never destroyed: a signal may come while exit() runs the static destructors.
std::vector<std::function<void(int)>>& hooks() {
  static auto* list = new std::vector<std::function<void(int)>>;
  return *list;
}

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

[[noreturn]] void watch(sigset_t signals) {
  int signal = SIGTERM;
  sigwait(&signals, &signal);
  // Unblocked here, and only here, the signals keep their default action: a second one, should
  // the output never come free (a reader that stopped reading), ends the process at once.
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  OutputHold hold;
  std::vector<std::function<void(int)>> toRun;
  {
    std::lock_guard<std::mutex> guard(gHooksLock);
    toRun = hooks();
  }
  for (const auto& hook : toRun) hook(signal);
  // _exit, not exit: the other threads are still running, and static destructors would pull
  // their state from under them. Nothing is buffered: every line went out with its own write.
  _exit(128 + signal);
}

}  // namespace

void watchForTermination() {
  const sigset_t signals = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread(watch, signals).detach();
}

void onTermination(std::function<void(int signal)> hook) {
  std::lock_guard<std::mutex> guard(gHooksLock);
  hooks().push_back(std::move(hook));
}

}  // namespace veltrum
