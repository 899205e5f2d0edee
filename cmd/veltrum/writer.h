// The one writer of standard output: every line goes out whole, never mixed with another, and a
// write that fails stops all output rather than leave a cut line with others after it.
#ifndef VELTRUM_WRITER_H_
#define VELTRUM_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veltrum {

/// Writes `line` (which ends in "\n") to the output whole: retried after a short write, EINTR or
/// EAGAIN, and serialised so lines from several threads never interleave.
void writeLine(std::string_view line);

/// The output for one thread alone, from construction to destruction: a line too large to form
/// in memory at once is written in pieces and still reaches the reader whole and unmixed. Every
/// other writer waits meanwhile, so hold it for one line at a time, and never call writeLine while
/// holding it (the lock is not recursive).
class OutputHold {
 public:
  OutputHold();
  ~OutputHold();
  OutputHold(const OutputHold&) = delete;
  OutputHold& operator=(const OutputHold&) = delete;

  /// Writes `piece`, any part of a line, right after what this hold wrote before it.
  void write(std::string_view piece);

 private:
  // With queueOutput: the pieces gather here and join the queue as one line when it ends.
  bool queued_ = false;
};

/// Called with errno when a write to the output fails with anything but EINTR or EAGAIN, while
/// the output is still held, so no later line can follow the one that may now be cut.
using WriteFailureHandler = void (*)(int error);

/// Sets what happens on a failed write; the command ends the process there. If `handler` returns
/// (or none is set), the output counts as failed and every later write is dropped unwritten.
void onWriteFailure(WriteFailureHandler handler);

/// From now on writeLine and OutputHold never wait for the output: lines go through a queue of
/// at most `capacity` bytes to a thread of its own, the one writer. Lines that do not fit are
/// dropped whole and counted, and "N lines not printed: output fell behind" stands in their
/// place once the output reaches it. For a relay, which must never wait for its output; call it
/// once, before any receiver starts.
void queueOutput(std::size_t capacity);

/// Lines the queue dropped so far; 0 without queueOutput.
std::uint64_t linesNotPrinted();

/// With queueOutput: closes the queue and waits until the lines it held, and the report of those
/// it dropped, are written, as long as the output takes them. Lines offered from then on are not
/// printed, only counted in linesNotPrinted. Without queueOutput it returns at once.
void writeQueuedOutput();

/// Takes the output for the rest of the process: the line being written is finished first, and
/// no other one starts. For ending the process.
void holdOutputUntilExit();

/// Sends every later line to `fd` instead of standard output and forgets an earlier failure
/// (tests use a pipe).
void setOutputFd(int fd);

}  // namespace veltrum

#endif  // VELTRUM_WRITER_H_
