// Writing a whole buffer to a descriptor, the one loop both commands use.
#ifndef VELTRUM_WRITE_ALL_H_
#define VELTRUM_WRITE_ALL_H_

#include <cstddef>
#include <string_view>

#include "osc/bytes.h"

namespace veltrum {

/// Writes all of `size` bytes to descriptor `fd`, however the system splits them, going on after
/// a signal. Gives 0, or the errno of the call that failed (EIO for one that wrote nothing).
/// Sockets go through sendAll (net.h).
int writeAll(int fd, const void* data, std::size_t size);

inline int writeAll(int fd, std::string_view text) {
  return writeAll(fd, text.data(), text.size());
}
inline int writeAll(int fd, osc::ByteView bytes) {
  return writeAll(fd, bytes.data(), bytes.size());
}

}  // namespace veltrum

#endif  // VELTRUM_WRITE_ALL_H_
