/*
 * Loops over write until the whole buffer is out, as one call may take less, giving 0 or the code
 * that stopped it.
 */
#include "write_all.h"

#include <unistd.h>

#include <cerrno>

namespace veltrum {

int writeAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = write(fd, p, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return EIO;
    p += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace veltrum
