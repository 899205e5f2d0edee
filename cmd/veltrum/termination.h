// Ending on SIGINT or SIGTERM (Ctrl-C, Ctrl-Break or the console closing on Windows) without a
// torn last line, and what runs just before.
#ifndef VELTRUM_TERMINATION_H_
#define VELTRUM_TERMINATION_H_

#include <functional>

namespace veltrum {

/// Blocks SIGINT and SIGTERM in the calling thread, and so in every thread started after it, and
/// starts the one thread that waits for them. Call it first in main, before any other thread
/// exists. On the signal that thread takes the output (the line being written is finished first;
/// with queueOutput, every line queued is written first), runs the termination hooks and ends the
/// process with status 128 plus the signal's number (130, 143). A second signal while it waits
/// ends the process at once. A SIGINT ignored when the process started stays ignored; SIGTERM is
/// always handled.
void watchForTermination();

/// Adds `hook`, run with the signal's number on the watching thread, in the order added, while
/// the output is held: it may write to standard error, never to standard output.
void onTermination(std::function<void(int signal)> hook);

}  // namespace veltrum

#endif  // VELTRUM_TERMINATION_H_
