// How the system names a socket here: Winsock's SOCKET, an unsigned pointer-sized handle that no
// C runtime descriptor can stand for.
#ifndef VELTRUM_NATIVE_HANDLE_H_
#define VELTRUM_NATIVE_HANDLE_H_

#include <cstdint>

namespace veltrum {

using NativeSocket = std::uintptr_t;
inline constexpr NativeSocket kNoSocket = ~NativeSocket{0};  // INVALID_SOCKET

}  // namespace veltrum

#endif  // VELTRUM_NATIVE_HANDLE_H_
