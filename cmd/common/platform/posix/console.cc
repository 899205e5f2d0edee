#include "console.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file.h"

namespace veltrum {
namespace {

// strerror_r comes in two shapes (XSI returns int, GNU returns the text); take either.
[[maybe_unused]] const char* errorText(int rc, const char* buffer) {
  return rc == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* errorText(const char* text, const char*) { return text; }

}  // namespace

bool prepareStandardStreams() {
  for (int fd = kStandardInput; fd <= kStandardError; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is `fd`: every lower one is open by now.
    const int opened = open("/dev/null", fd == kStandardInput ? O_RDONLY : O_WRONLY);
    if (opened != fd) return false;
  }
  return true;
}

bool isPipe(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

std::size_t atomicPipeWrite() { return PIPE_BUF; }

WriteOutcome writeSome(int fd, std::string_view text) {
  const ssize_t written = write(fd, text.data(), text.size());
  if (written >= 0) return {WriteOutcome::Status::kWritten, static_cast<std::size_t>(written)};
  if (errno == EINTR) return {WriteOutcome::Status::kInterrupted};
  if (errno == EAGAIN || errno == EWOULDBLOCK) return {WriteOutcome::Status::kWouldBlock};
  return {WriteOutcome::Status::kFailed, 0, errno};
}

// A reader that went away shows up as the next write's error, so the poll result itself does
// not matter.
void waitWritable(int fd) {
  pollfd ready{fd, POLLOUT, 0};
  poll(&ready, 1, -1);
}

std::string_view errorMessage(int errnum, std::span<char> buffer) {
  return errorText(strerror_r(errnum, buffer.data(), buffer.size()), buffer.data());
}

}  // namespace veltrum
