// The layer's own seams between its shared socket code (net.cc) and each platform's; no caller
// outside cmd/common/platform/ includes this.
#ifndef VELTRUM_SOCKET_DETAIL_H_
#define VELTRUM_SOCKET_DETAIL_H_

#include <string>

#include "native_handle.h"

namespace veltrum::detail {

/// Starts the system's socket library once, before the first socket or lookup (Winsock).
void startSockets();

/// A new IPv4 socket, stream or datagram, inherited by no child; kNoSocket with
/// lastSocketError() set on failure.
NativeSocket newSocket(bool stream);
void closeSocket(NativeSocket socket);

/// Claims the address for a listening socket before bind, as the platform needs: a restarted TCP
/// receiver must not wait out its old connections' TIME_WAIT, and no other socket may share the
/// port. 0 or the error code, reported as "setsockopt".
int reserveAddress(NativeSocket socket, bool stream);

/// Whether the call failed only because a signal came.
bool interrupted(int code);

/// The lookup's reason for getaddrinfo's `rc`: "no such host", or the system's text.
std::string lookupReason(int rc);

}  // namespace veltrum::detail

#endif  // VELTRUM_SOCKET_DETAIL_H_
