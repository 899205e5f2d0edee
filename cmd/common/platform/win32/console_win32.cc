// Standard streams on Windows: bytes untranslated, so every line ends in a single line feed,
// and a console that shows the UTF-8 we write.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

#include "console.h"
#include "file.h"
#include "socket_api.h"

namespace veltrum {

bool prepareStandardStreams() {
  for (int fd = kStandardInput; fd <= kStandardError; ++fd) _setmode(fd, _O_BINARY);
  // Fails where there is no console (output to a pipe or file), which needs none.
  SetConsoleOutputCP(CP_UTF8);
  return true;
}

bool isPipe(int fd) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_PIPE;
}

// Windows makes no promise that a write to a pipe is not mixed with another's.
std::size_t atomicPipeWrite() { return 0; }

WriteOutcome writeSome(int fd, std::string_view text) {
  const unsigned size = static_cast<unsigned>(std::min<std::size_t>(text.size(), 1 << 30));
  const int written = _write(fd, text.data(), size);
  if (written >= 0) return {WriteOutcome::Status::kWritten, static_cast<std::size_t>(written)};
  if (errno == EINTR) return {WriteOutcome::Status::kInterrupted};
  if (errno == EAGAIN) return {WriteOutcome::Status::kWouldBlock};
  return {WriteOutcome::Status::kFailed, 0, errno};
}

void waitWritable(int) { Sleep(1); }

std::string_view errorMessage(int errnum, std::span<char> buffer) {
  if (strerror_s(buffer.data(), buffer.size(), errnum) != 0) return "Unknown error";
  return buffer.data();
}

}  // namespace veltrum
