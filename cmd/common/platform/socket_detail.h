// The layer's own seams between its shared socket code (net.cc) and each platform's; no caller
// outside cmd/common/platform/ includes this.
#ifndef VELTRUM_SOCKET_DETAIL_H_
#define VELTRUM_SOCKET_DETAIL_H_

#include <span>
#include <string>

#include "native_handle.h"
#include "net.h"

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

/// Makes `socket` non-blocking; 0 or the error code.
int setNonBlocking(NativeSocket socket);
/// Whether the call failed only because it would have had to wait.
bool wouldBlock(int code);
/// Whether a datagram socket's call failed with a refusal an earlier datagram brought back.
bool refused(int code);
/// Flags for a send that must not wait (MSG_DONTWAIT where there is one).
int noWaitFlags();
/// The system's poll over `slots`, as waitReadable describes it.
int pollReadable(std::span<WaitSlot> slots, int timeoutMs);

/// What the last failed datagram call gave, from lastSocketError().
DatagramIO datagramFailure();
/// sendBatchNow with one send a datagram, for systems without a batch call.
BatchSent sendEachNow(NativeSocket socket, std::span<const osc::ByteView> datagrams);

/// Whether the call failed only because a signal came.
bool interrupted(int code);

/// The lookup's reason for getaddrinfo's `rc`: "no such host", or the system's text.
std::string lookupReason(int rc);

}  // namespace veltrum::detail

#endif  // VELTRUM_SOCKET_DETAIL_H_
