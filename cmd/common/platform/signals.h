// Requests to end the process from outside it: SIGINT and SIGTERM on POSIX, the console's
// Ctrl-C, Ctrl-Break and close events on Windows.
#ifndef VELTRUM_SIGNALS_H_
#define VELTRUM_SIGNALS_H_

namespace veltrum {

/// Exit statuses of a process ended by a request, as shells report SIGINT and SIGTERM.
inline constexpr int kInterruptStatus = 130;
inline constexpr int kTerminateStatus = 143;

/// Called once, on a thread of its own, with the status the request asks to end with
/// (kInterruptStatus for SIGINT or Ctrl-C, kTerminateStatus for SIGTERM, Ctrl-Break or the
/// console closing); it must end the process.
using TerminationHandler = void (*)(int status);

/// Routes termination requests to `handler` from now on. Call it first in main, before any other
/// thread exists. An interrupt that was ignored when the process started (a shell's `cmd &`)
/// stays ignored; a termination request is always handled. A second request of a handled kind,
/// while `handler` runs, ends the process at once.
void watchTerminationRequests(TerminationHandler handler);

}  // namespace veltrum

#endif  // VELTRUM_SIGNALS_H_
