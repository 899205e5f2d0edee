// Console control events, where POSIX has signals: Ctrl-C ends veltrum as SIGINT does, Ctrl-Break
// and the console closing as SIGTERM does.
#include <atomic>
#include <thread>

#include "runtime.h"
#include "signals.h"
#include "socket_api.h"

namespace veltrum {
namespace {

std::atomic<TerminationHandler> gHandler{nullptr};
std::atomic<bool> gRequested{false};
std::atomic<int> gStatus{kTerminateStatus};
// Set once, by the first event, for the thread that runs the handler.
HANDLE gRequest = nullptr;

// The handler runs on a thread of ours, not on the event's: the system runs one event's handlers
// at a time (Wine under a lock), so a handler that waits for a blocked standard output would
// keep the second Ctrl-C from ever reaching onConsoleEvent.
[[noreturn]] void watch() {
  WaitForSingleObject(gRequest, INFINITE);
  gHandler.load()(gStatus.load());
  // The handler ends the process; should it return, end it as the event would have.
  exitNow(gStatus.load());
}

// Runs on a thread the system starts for the event. A process started with Ctrl-C ignored
// (its parent's choice, inherited) is not sent CTRL_C_EVENT at all.
BOOL WINAPI onConsoleEvent(DWORD event) {
  int status = kTerminateStatus;
  switch (event) {
    case CTRL_C_EVENT:
      status = kInterruptStatus;
      break;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  // A second request while the first waits for the output ends the process at once.
  if (gRequested.exchange(true)) exitNow(status);
  gStatus.store(status);
  SetEvent(gRequest);
  // After Ctrl-C and Ctrl-Break the process goes on once this returns; after the others the
  // system ends it, so those wait here for the handler to end it first.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void watchTerminationRequests(TerminationHandler handler) {
  gHandler.store(handler);
  gRequest = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread(watch).detach();
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace veltrum
