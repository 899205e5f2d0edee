// Console control events, where POSIX has signals: Ctrl-C ends veltrum as SIGINT does, Ctrl-Break
// and the console closing as SIGTERM does.
#include <atomic>

#include "runtime.h"
#include "signals.h"
#include "socket_api.h"

namespace veltrum {
namespace {

std::atomic<TerminationHandler> gHandler{nullptr};
std::atomic<bool> gRequested{false};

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
  gHandler.load()(status);
  return TRUE;
}

}  // namespace

void watchTerminationRequests(TerminationHandler handler) {
  gHandler.store(handler);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace veltrum
