// The one writer of standard output: every line goes out whole, never mixed with another.
#ifndef VELTRUM_WRITER_H_
#define VELTRUM_WRITER_H_

#include <string_view>

namespace veltrum {

/// Writes `line` (which ends in "\n") to the output whole: one write, retried after a short write
/// or EINTR, and serialised so lines from several threads never interleave.
void writeLine(std::string_view line);

/// Sends every later line to `fd` instead of standard output (tests use a pipe).
void setOutputFd(int fd);

}  // namespace veltrum

#endif  // VELTRUM_WRITER_H_
