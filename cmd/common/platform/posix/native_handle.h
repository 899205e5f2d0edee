// How the system names a socket here: a file descriptor.
#ifndef VELTRUM_NATIVE_HANDLE_H_
#define VELTRUM_NATIVE_HANDLE_H_

namespace veltrum {

using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;

}  // namespace veltrum

#endif  // VELTRUM_NATIVE_HANDLE_H_
