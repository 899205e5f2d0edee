// IPv4 sockets for both commands, with errors worded the way the network layer reports them.
// The system's socket calls stay behind this header: callers hold a Socket and an IPv4Address.
#ifndef VELTRUM_NET_H_
#define VELTRUM_NET_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "native_handle.h"
#include "osc/bytes.h"
#include "osc/result.h"

namespace veltrum {

/// An IPv4 address and port, both in host byte order.
struct IPv4Address {
  std::uint32_t Host = 0;
  std::uint16_t Port = 0;
};

/// Owns one socket and closes it when it goes; move-only.
class Socket {
 public:
  Socket() = default;
  explicit Socket(NativeSocket socket) : socket_(socket) {}
  Socket(Socket&& other) noexcept : socket_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  NativeSocket get() const { return socket_; }
  NativeSocket release() {
    NativeSocket socket = socket_;
    socket_ = kNoSocket;
    return socket;
  }
  bool valid() const { return socket_ != kNoSocket; }

 private:
  NativeSocket socket_ = kNoSocket;
};

/// "host:port" resolved for IPv4 only; a host name is looked up. Errors name the address or the
/// host and the reason: "address ::1:8888: too many colons in address", "address 70000: invalid
/// port", "lookup nosuch.invalid: no such host", "address ::1: no suitable address found".
osc::Result<IPv4Address> resolveIPv4(std::string_view netAddress);

/// A dotted quad such as "239.1.2.3", with port 0; nullopt for anything else (no lookup).
std::optional<IPv4Address> parseIPv4(std::string_view dottedQuad);

/// An IPv6 address in its text form ("::1", "fe80::1"), as 16 bytes in network order; nullopt
/// for anything else (no lookup, no zone).
std::optional<std::array<std::uint8_t, 16>> parseIPv6(std::string_view text);

/// "a.b.c.d:port".
std::string formatAddress(const IPv4Address& address);
/// The same appended to `out`, with no allocation once `out` has room.
void appendAddress(const IPv4Address& address, std::string& out);

/// The address `socket` is bound to, as formatAddress writes it; "?" when it has none.
std::string localAddress(NativeSocket socket);

/// The C library's reason for `errnum`, as the network layer words it: "address already in use".
std::string systemReason(int errnum);

/// The code of the socket call that failed last on this thread (errno, or Winsock's own code).
int lastSocketError();
/// The system's reason for a socket error code, worded as systemReason words it (on Windows,
/// Winsock's own text).
std::string socketReason(int code);
/// "<operation> <network> <address>: <reason>", as in "send udp4 127.0.0.1:9: message too long".
osc::Error networkError(std::string_view operation, std::string_view network,
                        const IPv4Address& address, int code);
/// Whether `code` says the system is short of descriptors or memory, so a retry at once fails.
bool isOutOfResources(int code);

/// A bound socket for `network` "udp4" (datagram) or "tcp4" (stream, listening), inherited by no
/// child. Failures read "listen udp4 127.0.0.1:8888: bind: address already in use". A port that
/// another socket holds is refused on every platform.
osc::Result<Socket> listenIPv4(std::string_view network, std::string_view netAddress);

/// An unbound UDP socket; fails with "socket udp4 <address>: <reason>".
osc::Result<Socket> openUDP(const IPv4Address& destination);
/// A TCP connection to `address`; fails with "socket tcp4 ..." or "connect tcp4 127.0.0.1:9:
/// connection refused".
osc::Result<Socket> connectTCP(const IPv4Address& address);

/// Joins multicast `group` on every interface the group routes to; gives 0 or the error code.
int joinMulticast(NativeSocket socket, const IPv4Address& group);

/// Sends `bytes` as one datagram to `to`, going on after a signal; 0 or the error code.
int sendDatagram(NativeSocket socket, osc::ByteView bytes, const IPv4Address& to);
/// Sends all of `bytes` on a connected stream, however the system splits them, with no SIGPIPE
/// when the peer has gone; 0 or the error code.
int sendAll(NativeSocket socket, osc::ByteView bytes);

/// A UDP socket connected to `destination`, non-blocking and inherited by no child: it takes
/// datagrams from `destination` alone, and the system reports a refusal (ICMP) on it. Fails with
/// "dial udp4 127.0.0.1:9: <reason>", as when no route leads there.
osc::Result<Socket> connectUDP(const IPv4Address& destination);

/// What one datagram sent or taken without waiting gave: done (with its size when taken), no
/// room or nothing queued, a refusal the destination's system sent back for an earlier datagram
/// (which the call consumed: the datagram sent is not sent), or another failure.
struct DatagramIO {
  enum class Status { kDone, kWouldBlock, kRefused, kFailed };
  Status status;
  std::size_t size = 0;
  int error = 0;  // the code, for kFailed
};
/// Sends `bytes` on a connected datagram socket without waiting.
DatagramIO sendNow(NativeSocket socket, osc::ByteView bytes);
/// What sendBatchNow did: the first `sent` datagrams went, `refusals` refusals that earlier
/// datagrams brought back were consumed on the way (each datagram they stopped was sent again
/// and went), and, when not all went, what the next one gave: kWouldBlock, kRefused (not sent
/// again) or kFailed.
struct BatchSent {
  std::size_t sent = 0;
  std::uint64_t refusals = 0;
  DatagramIO stopped{DatagramIO::Status::kDone};
};
/// Sends `datagrams` in order on a connected datagram socket without waiting: many to a call
/// where the system has one (Linux's sendmmsg), else one call each, up to the first not sent.
BatchSent sendBatchNow(NativeSocket socket, std::span<const osc::ByteView> datagrams);
/// Sends `bytes` to `to` without waiting where the system lets a call choose (POSIX); on Windows
/// as sendDatagram does, which on loopback and a LAN waits for nothing in practice.
DatagramIO sendToNow(NativeSocket socket, osc::ByteView bytes, const IPv4Address& to);
/// Takes one datagram queued on a non-blocking socket into `buffer` (its size is the datagram's;
/// a longer one is cut to the buffer).
DatagramIO receiveNow(NativeSocket socket, std::span<std::uint8_t> buffer);

/// One socket to wait on, and after the wait whether it has something to take (a datagram, the
/// end of a stream or an error).
struct WaitSlot {
  NativeSocket Socket = kNoSocket;
  bool Ready = false;
};
/// Waits until one of `slots` is ready, at most `timeoutMs` (-1: no limit), and sets each one's
/// Ready; gives how many are, 0 when the time ran out, or -1 on a failure (lastSocketError).
int waitReadable(std::span<WaitSlot> slots, int timeoutMs);

/// What a read of a non-blocking stream gave: bytes, the end of the stream, nothing for now, or
/// a failure.
struct StreamRead {
  enum class Status { kData, kEnd, kWouldBlock, kFailed };
  Status status;
  std::size_t size = 0;
};
/// Reads what `socket` holds now, up to `buffer`'s size, going on after a signal.
StreamRead receiveSome(NativeSocket socket, std::span<std::uint8_t> buffer);
/// Sends what a non-blocking stream takes now of `bytes`, going on after a signal, with no
/// SIGPIPE: kData with the count taken, kWouldBlock when it takes nothing now, or kFailed.
StreamRead sendSome(NativeSocket socket, osc::ByteView bytes);

/// One connection taken off a listening socket, non-blocking and inherited by no child; or the
/// code of a failure that is worth reporting (an interrupted call or a connection that was
/// aborted before it was taken is retried within).
struct Accepted {
  Socket Connection;
  IPv4Address Peer;
  int Error = 0;
};
Accepted acceptConnection(NativeSocket listener);
/// The name of the system call acceptConnection makes, for its failure reports ("accept4").
std::string_view acceptCallName();

}  // namespace veltrum

#endif  // VELTRUM_NET_H_
