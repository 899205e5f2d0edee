// Descriptors of the C runtime on Windows, always opened as bytes.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "file.h"
#include "write_all.h"

namespace veltrum {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) _close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) _close(fd_);
}

// Paths come as UTF-8, as the command line is read; the C runtime's narrow _open would take them
// in the ANSI code page and miss every file whose name has a letter beyond ASCII.
FileDescriptor openForReading(const std::string& path, int& error) {
  const int size = static_cast<int>(path.size());
  const int wideSize =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, nullptr, 0);
  if (wideSize == 0 && size > 0) {
    error = EINVAL;
    return FileDescriptor();
  }
  std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, wide.data(), wideSize);
  FileDescriptor file(_wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
  if (!file.valid()) error = errno;
  return file;
}

std::ptrdiff_t readSome(int fd, std::span<char> buffer, int& error) {
  // _read returns an int, so the count is capped at 1 GiB; a larger buffer just gets a shorter
  // read.
  const unsigned size = static_cast<unsigned>(std::min<std::size_t>(buffer.size(), 1 << 30));
  const int got = _read(fd, buffer.data(), size);
  if (got >= 0) return got;
  error = errno;
  return -1;
}

int writeAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // A 3 GiB buffer takes at least three rounds.
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size, 1 << 30));
    const int written = _write(fd, p, chunk);
    if (written < 0) return errno;
    // A write that takes nothing would otherwise repeat forever.
    if (written == 0) return EIO;
    p += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace veltrum
