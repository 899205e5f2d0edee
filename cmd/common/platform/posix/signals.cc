#include "signals.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace veltrum {
namespace {

// The signals that end veltrum through the handler. SIGINT that the parent left ignored stays
// ignored, as shells leave it for `cmd &` so that an interrupt at the terminal reaches only the
// foreground job; SIGTERM is always veltrum's to handle.
sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  struct sigaction interrupt {};
  if (sigaction(SIGINT, nullptr, &interrupt) != 0 || interrupt.sa_handler != SIG_IGN) {
    sigaddset(&set, SIGINT);
  }
  return set;
}

[[noreturn]] void watch(sigset_t signals, TerminationHandler handler) {
  int signal = SIGTERM;
  while (sigwait(&signals, &signal) != 0) {
  }
  // Unblocked here, and only here, the signals have their default action: a second one, should
  // the handler never finish (a reader that stopped reading), ends the process at once.
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  handler(128 + signal);
  // The handler ends the process; should it return, end it as the signal would have.
  for (;;) pause();
}

}  // namespace

void watchTerminationRequests(TerminationHandler handler) {
  const sigset_t signals = handledSignals();
  // Each handled signal's default action is what ends the process on a second one, whatever
  // the parent left (SIGTERM ignored, say).
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int signal : {SIGINT, SIGTERM}) {
    if (sigismember(&signals, signal) == 1) sigaction(signal, &defaults, nullptr);
  }
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread(watch, signals, handler).detach();
}

}  // namespace veltrum
