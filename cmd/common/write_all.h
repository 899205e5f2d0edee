// Writing a whole buffer to a descriptor, the one loop both commands use.
#ifndef VELTRUM_WRITE_ALL_H_
#define VELTRUM_WRITE_ALL_H_

#include <cstddef>
#include <string_view>

#include "osc/bytes.h"

namespace veltrum {

/// How writeAll hands bytes to the kernel: write(2), or send(2) without SIGPIPE when the peer
/// has gone (sockets only).
enum class WriteCall { kWrite, kSendNoSignal };

/// Writes all of `size` bytes, however the kernel splits them, going on after a signal. Gives 0,
/// or the errno of the call that failed (EIO for one that wrote nothing).
int writeAll(int fd, const void* data, std::size_t size, WriteCall call = WriteCall::kWrite);

inline int writeAll(int fd, std::string_view text, WriteCall call = WriteCall::kWrite) {
  return writeAll(fd, text.data(), text.size(), call);
}
inline int writeAll(int fd, osc::ByteView bytes, WriteCall call = WriteCall::kWrite) {
  return writeAll(fd, bytes.data(), bytes.size(), call);
}

}  // namespace veltrum

#endif  // VELTRUM_WRITE_ALL_H_
