// Standard output and error: set up as bytes, written with the system's calls, and one lock
// that keeps every writer's lines whole.
#ifndef VELTRUM_CONSOLE_H_
#define VELTRUM_CONSOLE_H_

#include <cstddef>
#include <span>
#include <string_view>

namespace veltrum {

/// Makes the standard streams safe to use: a descriptor 0, 1 or 2 left closed by whoever started
/// us gets the null device, so no socket takes its number (POSIX); the streams carry bytes
/// untranslated and the console shows UTF-8 (Windows). False when that cannot be done.
bool prepareStandardStreams();

/// Whether `fd` is a pipe.
bool isPipe(int fd);

/// The longest write a pipe takes whole, unmixed with other writers' (PIPE_BUF); 0 where the
/// system promises none.
std::size_t atomicPipeWrite();

/// What one write gave: bytes taken, or nothing for a reason to retry, or a failure.
struct WriteOutcome {
  enum class Status { kWritten, kInterrupted, kWouldBlock, kFailed };
  Status status;
  std::size_t size = 0;
  int error = 0;  // for kFailed: errno on POSIX, GetLastError() on Windows
};
/// One write of `text` to `fd`, which may take only part of it.
WriteOutcome writeSome(int fd, std::string_view text);

/// Waits until `fd` would take more, after kWouldBlock.
void waitWritable(int fd);

/// The system's text for a failed write's `errnum`, as it words it: strerror's on POSIX ("No
/// space left on device"), FormatMessage's on Windows ("The pipe is being closed", without the
/// full stop). Formed in `buffer` where need be; allocates nothing.
std::string_view errorMessage(int errnum, std::span<char> buffer);

/// The lock every writer of standard output holds: shared by writes that the system keeps whole
/// on their own (see atomicPipeWrite), else exclusive; writers are not starved by a stream of
/// shared holders. Not recursive.
void lockOutput(bool shared);
void unlockOutput(bool shared);

}  // namespace veltrum

#endif  // VELTRUM_CONSOLE_H_
