// Descriptors of the C runtime on Windows, always opened as bytes.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>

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

FileDescriptor openForReading(const std::string& path, int& error) {
  FileDescriptor file(_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
  // error is written only on failure; on success it keeps the caller's value.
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
