// The socket code every platform shares: parsing, lookup, formatting and the listening socket.
// Each platform's own calls are behind socket_detail.h.
#include "net.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <string>

#include "socket_api.h"
#include "socket_detail.h"

namespace veltrum {
namespace {

osc::Error addressError(std::string_view address, std::string_view reason) {
  std::string text = "address ";
  text.append(address).append(": ").append(reason);
  return osc::Error{std::move(text)};
}

// Both views point into the address given to splitHostPort, so a HostPort must not outlive that
// text.
struct HostPort {
  std::string_view host;
  std::string_view port;
};

// Splits at the last colon; a host with colons of its own must be bracketed.
osc::Result<HostPort> splitHostPort(std::string_view address) {
  // For "[::1]:8888" this is index 5, just after the bracket; the colons inside the brackets come
  // earlier and are never taken for the port's.
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return addressError(address, "missing port in address");
  std::string_view host;
  std::size_t hostStart = 0;
  std::size_t hostEnd = 0;
  if (!address.empty() && address[0] == '[') {
    std::size_t close = address.find(']');
    if (close == std::string_view::npos) return addressError(address, "missing ']' in address");
    // Must come before the next check, which reads address[close + 1] and would run past the end
    // for "[::1]".
    if (close + 1 == address.size()) return addressError(address, "missing port in address");
    // The last colon has to follow the bracket directly. "[::1]:80:90" has its bracket at 4 and
    // last colon at 8, and the colon at 5 makes it too many colons; "[::1]x:80" has an x there, so
    // the port counts as missing.
    if (close + 1 != colon) {
      return addressError(address, address[close + 1] == ':' ? "too many colons in address"
                                                             : "missing port in address");
    }
    host = address.substr(1, close - 1);
    hostStart = 1;
    hostEnd = close + 1;
  } else {
    host = address.substr(0, colon);
    if (host.find(':') != std::string_view::npos) {
      return addressError(address, "too many colons in address");
    }
  }
  // The bracket pair accepted above lies before hostStart and hostEnd, so these searches see only
  // stray ones: "[a[b]:80" fails here and "a]b:80" at the next check.
  if (address.find('[', hostStart) != std::string_view::npos) {
    return addressError(address, "unexpected '[' in address");
  }
  if (address.find(']', hostEnd) != std::string_view::npos) {
    return addressError(address, "unexpected ']' in address");
  }
  // With the colon last, as in "localhost:", the port is an empty view, which parsePort refuses.
  return HostPort{host, address.substr(colon + 1)};
}

osc::Result<std::uint16_t> parsePort(std::string_view port) {
  unsigned value = 0;
  const char* end = port.data() + port.size();
  // An unsigned from_chars takes no sign or leading space, and `stop` must reach the end, so "-1",
  // " 80" and "80x" all fail. 70000 parses but exceeds 65535; 0 is accepted.
  auto [stop, ec] = std::from_chars(port.data(), end, value);
  if (port.empty() || ec != std::errc() || stop != end || value > 65535) {
    return addressError(port, "invalid port");
  }
  return static_cast<std::uint16_t>(value);
}

// Tries the cheap forms first and gives the address in host byte order. An empty host, as in
// ":8888", means every local address, 0.0.0.0.
osc::Result<std::uint32_t> resolveHost(std::string_view host) {
  if (host.empty()) return std::uint32_t{INADDR_ANY};
  if (std::optional<IPv4Address> literal = parseIPv4(host)) return literal->Host;
  std::string name(host);
  // An IPv6 literal, with or without a zone, has no IPv4 form.
  in6_addr ipv6{};
  // inet_pton refuses a zone, so "fe80::1%eth0" is tested as "fe80::1"; with no '%' the whole name
  // is kept.
  std::string unzoned = name.substr(0, name.find('%'));
  if (inet_pton(AF_INET6, unzoned.c_str(), &ipv6) == 1) {
    return addressError(host, "no suitable address found");
  }

  detail::startSockets();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    return osc::Error{"lookup " + name + ": " + detail::lookupReason(rc)};
  }
  // The AF_INET hint makes each result a sockaddr_in, so the cast holds. The first one wins, and
  // it is copied out before the list is freed.
  const std::uint32_t address =
      ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(found);
  return address;
}

sockaddr_in toSockaddr(const IPv4Address& address) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_port = htons(address.Port);
  s.sin_addr.s_addr = htonl(address.Host);
  return s;
}

// Unlike networkError, puts the failing call between the address and the reason, since listening
// takes several calls that can each fail.
osc::Error listenError(std::string_view network, const IPv4Address& address, std::string_view call,
                       int code) {
  std::string text = "listen ";
  text.append(network).append(" ").append(formatAddress(address)).append(": ");
  text.append(call).append(": ").append(socketReason(code));
  return osc::Error{std::move(text)};
}

}  // namespace

osc::Error networkError(std::string_view operation, std::string_view network,
                        const IPv4Address& address, int code) {
  std::string text(operation);
  text.append(" ").append(network).append(" ").append(formatAddress(address)).append(": ");
  text.append(socketReason(code));
  return osc::Error{std::move(text)};
}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this test, self-assignment would close the socket and then keep its dead handle.
  // release() leaves the other object empty, so only one owner ever closes it.
  if (this != &other) {
    if (valid()) detail::closeSocket(socket_);
    socket_ = other.release();
  }
  return *this;
}

Socket::~Socket() {
  if (valid()) detail::closeSocket(socket_);
}

osc::Result<IPv4Address> resolveIPv4(std::string_view netAddress) {
  osc::Result<HostPort> parts = splitHostPort(netAddress);
  if (!parts) return parts.error();
  // The port is checked before the host, so a bad port is reported without waiting for a name
  // lookup.
  osc::Result<std::uint16_t> port = parsePort(parts->port);
  if (!port) return port.error();
  osc::Result<std::uint32_t> host = resolveHost(parts->host);
  if (!host) return host.error();
  return IPv4Address{*host, *port};
}

std::optional<std::array<std::uint8_t, 16>> parseIPv6(std::string_view text) {
  const std::string name(text);
  in6_addr address{};
  if (inet_pton(AF_INET6, name.c_str(), &address) != 1) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::memcpy(bytes.data(), &address, bytes.size());
  return bytes;
}

std::optional<IPv4Address> parseIPv4(std::string_view dottedQuad) {
  detail::startSockets();
  in_addr address{};
  // inet_pton needs a terminated string, which a view does not promise, hence the copy.
  if (inet_pton(AF_INET, std::string(dottedQuad).c_str(), &address) != 1) return std::nullopt;
  return IPv4Address{ntohl(address.s_addr), 0};
}

std::string formatAddress(const IPv4Address& address) {
  std::string text;
  appendAddress(address, text);
  return text;
}

void appendAddress(const IPv4Address& address, std::string& out) {
  // Digits by hand: inet_ntop formats through printf, a cost --source would pay per packet.
  // Written backwards from the end, so every store is plainly inside the buffer, where g++ at
  // -O3 cannot tell that to_chars never fails here.
  char text[22];  // "255.255.255.255:65535"
  // Starts one past the end; the longest text is 21 characters, so `p` never passes the front of
  // the 22 bytes.
  char* p = text + sizeof text;
  const auto prependDecimal = [&p](unsigned value) {
    // The test comes after the first digit so that 0 still writes "0".
    do {
      *--p = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
  };
  prependDecimal(address.Port);
  for (int shift = 0; shift <= 24; shift += 8) {
    *--p = shift == 0 ? ':' : '.';
    prependDecimal((address.Host >> shift) & 0xFF);
  }
  out.append(p, text + sizeof text);
}

std::string localAddress(NativeSocket socket) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (socket == kNoSocket ||
      getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return "?";
  }
  // This is what the system bound, so a socket asked for port 0 shows the port it was really
  // given.
  return formatAddress(IPv4Address{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)});
}

osc::Result<Socket> listenIPv4(std::string_view network, std::string_view netAddress) {
  bool stream = network == "tcp4";
  if (!stream && network != "udp4") {
    return osc::Error{"listen " + std::string(network) + ": unknown network " +
                      std::string(network)};
  }
  osc::Result<IPv4Address> address = resolveIPv4(netAddress);
  if (!address) return address.error();

  detail::startSockets();
  // Owned from here on, so each early return closes it. The error code is read while listenError's
  // arguments are formed, before that close could change it.
  Socket socket(detail::newSocket(stream));
  if (!socket.valid()) return listenError(network, *address, "socket", lastSocketError());
  // Done before bind, since options about sharing an address must be in place when the address is
  // claimed.
  if (const int code = detail::reserveAddress(socket.get(), stream); code != 0) {
    return listenError(network, *address, "setsockopt", code);
  }
  const sockaddr_in bound = toSockaddr(*address);
  if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) {
    return listenError(network, *address, "bind", lastSocketError());
  }
  // Only a stream socket listens; a udp4 one can receive once bound.
  if (stream && listen(socket.get(), SOMAXCONN) != 0) {
    return listenError(network, *address, "listen", lastSocketError());
  }
  return socket;
}

// `destination` only words the error; the socket is neither bound nor connected to it, and each
// sendDatagram names its own target.
osc::Result<Socket> openUDP(const IPv4Address& destination) {
  detail::startSockets();
  Socket socket(detail::newSocket(false));
  if (!socket.valid()) return networkError("socket", "udp4", destination, lastSocketError());
  return socket;
}

osc::Result<Socket> connectTCP(const IPv4Address& address) {
  detail::startSockets();
  Socket socket(detail::newSocket(true));
  if (!socket.valid()) return networkError("socket", "tcp4", address, lastSocketError());
  const sockaddr_in to = toSockaddr(address);
  int rc;
  do {
    rc = connect(socket.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
  } while (rc != 0 && detail::interrupted(lastSocketError()));
  if (rc != 0) return networkError("connect", "tcp4", address, lastSocketError());
  return socket;
}

int joinMulticast(NativeSocket socket, const IPv4Address& group) {
  ip_mreq request{};
  request.imr_multiaddr.s_addr = htonl(group.Host);
  request.imr_interface.s_addr = htonl(INADDR_ANY);  // the interface the group routes to
  // Winsock declares the option value as a char pointer and POSIX as void, so this cast suits
  // both.
  if (setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&request),
                 sizeof request) != 0) {
    return lastSocketError();
  }
  return 0;
}

int sendDatagram(NativeSocket socket, osc::ByteView bytes, const IPv4Address& to) {
  const sockaddr_in address = toSockaddr(to);
  for (;;) {
    const auto sent =
        sendto(socket, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
               0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // A datagram goes out whole or not at all, so there is no remainder to send, and a count of 0
    // for empty `bytes` is a success too.
    if (sent >= 0) return 0;
    const int code = lastSocketError();
    if (!detail::interrupted(code)) return code;
  }
}

osc::Result<Socket> connectUDP(const IPv4Address& destination) {
  detail::startSockets();
  Socket socket(detail::newSocket(false));
  if (!socket.valid()) return networkError("socket", "udp4", destination, lastSocketError());
  if (const int code = detail::setNonBlocking(socket.get()); code != 0) {
    return networkError("dial", "udp4", destination, code);
  }
  const sockaddr_in to = toSockaddr(destination);
  if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    return networkError("dial", "udp4", destination, lastSocketError());
  }
  return socket;
}

DatagramIO detail::datagramFailure() {
  const int code = lastSocketError();
  if (detail::wouldBlock(code)) return {DatagramIO::Status::kWouldBlock};
  if (detail::refused(code)) return {DatagramIO::Status::kRefused, 0, code};
  return {DatagramIO::Status::kFailed, 0, code};
}

DatagramIO sendNow(NativeSocket socket, osc::ByteView bytes) {
  for (;;) {
    const auto sent = send(socket, reinterpret_cast<const char*>(bytes.data()),
                           static_cast<int>(bytes.size()), detail::noWaitFlags());
    if (sent >= 0) return {DatagramIO::Status::kDone, static_cast<std::size_t>(sent)};
    if (!detail::interrupted(lastSocketError())) return detail::datagramFailure();
  }
}

BatchSent detail::sendEachNow(NativeSocket socket, std::span<const osc::ByteView> datagrams) {
  BatchSent result;
  for (const osc::ByteView datagram : datagrams) {
    result.stopped = sendNow(socket, datagram);
    if (result.stopped.status != DatagramIO::Status::kDone) break;
    ++result.sent;
  }
  return result;
}

DatagramIO sendToNow(NativeSocket socket, osc::ByteView bytes, const IPv4Address& to) {
  const sockaddr_in address = toSockaddr(to);
  for (;;) {
    const auto sent =
        sendto(socket, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
               detail::noWaitFlags(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (sent >= 0) return {DatagramIO::Status::kDone, static_cast<std::size_t>(sent)};
    if (!detail::interrupted(lastSocketError())) return detail::datagramFailure();
  }
}

DatagramIO receiveNow(NativeSocket socket, std::span<std::uint8_t> buffer) {
  for (;;) {
    const auto got =
        recv(socket, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0);
    if (got >= 0) return {DatagramIO::Status::kDone, static_cast<std::size_t>(got)};
    if (!detail::interrupted(lastSocketError())) return detail::datagramFailure();
  }
}

int waitReadable(std::span<WaitSlot> slots, int timeoutMs) {
  for (WaitSlot& slot : slots) slot.Ready = false;
  return detail::pollReadable(slots, timeoutMs);
}

}  // namespace veltrum
