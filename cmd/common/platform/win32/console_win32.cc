// Standard streams on Windows: bytes untranslated, so every line ends in a single line feed,
// and a console that shows the UTF-8 we write.
#include <fcntl.h>
#include <io.h>

#include <algorithm>

#include "console.h"
#include "file.h"
#include "socket_api.h"
#include "system_message.h"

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

// WriteFile itself, not the C runtime's _write, so a failure keeps the system's code: _write
// turns a pipe whose reader left (ERROR_NO_DATA) into EINVAL, "Invalid argument".
WriteOutcome writeSome(int fd, std::string_view text) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  const DWORD size = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 30));
  DWORD written = 0;
  if (WriteFile(handle, text.data(), size, &written, nullptr) != 0) {
    return {WriteOutcome::Status::kWritten, written};
  }
  return {WriteOutcome::Status::kFailed, 0, static_cast<int>(GetLastError())};
}

void waitWritable(int) { Sleep(1); }

std::string_view errorMessage(int errnum, std::span<char> buffer) {
  const std::string_view text = systemMessage(static_cast<unsigned long>(errnum), buffer);
  return text.empty() ? "Unknown error" : text;
}

std::string_view systemMessage(unsigned long code, std::span<char> buffer) {
  DWORD size = 0;
  for (const DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
    size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                          language, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr);
    if (size > 0) break;
  }
  std::string_view text(buffer.data(), size);
  // The system's texts are sentences ending in ".\r\n"; ours are phrases, as strerror's are.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace veltrum
