/*
 * Opens, reads and closes POSIX descriptors; a FileDescriptor closes what it holds when reassigned
 * or destroyed.
 */
#include "file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace veltrum {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) close(fd_);
}

FileDescriptor openForReading(const std::string& path, int& error) {
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // `error` is written only on failure, so check valid() before reading it.
  if (!file.valid()) error = errno;
  return file;
}

std::ptrdiff_t readSome(int fd, std::span<char> buffer, int& error) {
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    // A short read is returned as it is.
    if (got >= 0) return got;
    if (errno != EINTR) {
      error = errno;
      return -1;
    }
  }
}

}  // namespace veltrum
