/*
 * Turns "host:port" text into IPv4 socket addresses, opens sockets bound to them, and writes
 * addresses and system errors as text. resolveIPv4 splits the text, then reads the port, then
 * resolves the host, so a bad port fails before any name lookup. listenIPv4 builds on it and keeps
 * the new socket in a FileDescriptor, whose destructor closes it on the early error returns.
 * Failures come back as osc::Error with a complete message.
 */
#include "net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

namespace veltrum {
namespace {

osc::Error addressError(std::string_view address, std::string_view reason) {
  std::string text = "address ";
  text.append(address).append(": ").append(reason);
  return osc::Error{std::move(text)};
}

std::string lowerFirst(std::string text) {
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

// strerror_r comes in two shapes (XSI returns int, GNU returns the text); take either.
[[maybe_unused]] const char* errorText(int rc, const char* buffer) {
  return rc == 0 ? buffer : "unknown error";
}
// Overload resolution on the type strerror_r returns picks one of the two, which leaves the other
// unused on a given platform.
[[maybe_unused]] const char* errorText(const char* text, const char*) { return text; }

struct HostPort {
  std::string_view host;
  std::string_view port;
};

// Splits at the last colon; a host with colons of its own must be bracketed.
osc::Result<HostPort> splitHostPort(std::string_view address) {
  // In "[::1]:80" the last colon is at 5 and the closing bracket at 4, giving host "::1" and port
  // "80". A bare "::1" splits into ":" and "1", and the colon left in the host rejects it.
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return addressError(address, "missing port in address");
  std::string_view host;
  std::size_t hostStart = 0;
  std::size_t hostEnd = 0;
  if (!address.empty() && address[0] == '[') {
    std::size_t close = address.find(']');
    if (close == std::string_view::npos) return addressError(address, "missing ']' in address");
    if (close + 1 == address.size()) return addressError(address, "missing port in address");
    // The last colon must directly follow the bracket. "[::1]80" lacks a port, while "[::1]:80:1"
    // has a colon there but also a later one.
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
  // hostStart and hostEnd step past the one legitimate pair of brackets, so what these searches
  // find is a stray one, in the port as well as in the host.
  if (address.find('[', hostStart) != std::string_view::npos) {
    return addressError(address, "unexpected '[' in address");
  }
  if (address.find(']', hostEnd) != std::string_view::npos) {
    return addressError(address, "unexpected ']' in address");
  }
  return HostPort{host, address.substr(colon + 1)};
}

osc::Result<std::uint16_t> parsePort(std::string_view port) {
  unsigned value = 0;
  const char* end = port.data() + port.size();
  auto [stop, ec] = std::from_chars(port.data(), end, value);
  // Reading into an unsigned lets 70000 parse and then fail the range test; a number too big even
  // for that sets ec. The test of stop rejects trailing text such as "80a".
  if (port.empty() || ec != std::errc() || stop != end || value > 65535) {
    return addressError(port, "invalid port");
  }
  return static_cast<std::uint16_t>(value);
}

osc::Result<in_addr> resolveHost(std::string_view host) {
  in_addr address{};
  // An address such as ":8080" has no host and stands for all local interfaces.
  if (host.empty()) {
    address.s_addr = htonl(INADDR_ANY);
    return address;
  }
  // inet_pton and getaddrinfo need a terminating zero, which a string_view does not promise.
  std::string name(host);
  if (inet_pton(AF_INET, name.c_str(), &address) == 1) return address;
  // An IPv6 literal, with or without a zone, has no IPv4 form.
  in6_addr ipv6{};
  // inet_pton takes no zone, so "fe80::1%eth0" is tested as "fe80::1". Without a "%" the whole
  // name is kept.
  std::string unzoned = name.substr(0, name.find('%'));
  if (inet_pton(AF_INET6, unzoned.c_str(), &ipv6) == 1) {
    return addressError(host, "no suitable address found");
  }

  addrinfo hints{};
  // Restricting the lookup to AF_INET is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    std::string text = "lookup " + name + ": ";
    if (rc == EAI_NONAME || rc == EAI_NODATA || rc == 0) {
      text += "no such host";
    } else if (rc == EAI_SYSTEM) {
      text += systemReason(errno);
    } else {
      text += lowerFirst(gai_strerror(rc));
    }
    return osc::Error{std::move(text)};
  }
  // The first address found is used. It is copied out before freeaddrinfo releases the list that
  // holds it.
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return address;
}

osc::Error listenError(std::string_view network, const sockaddr_in& address, std::string_view call,
                       int errnum) {
  std::string text = "listen ";
  text.append(network).append(" ").append(formatAddress(address)).append(": ");
  text.append(call).append(": ").append(systemReason(errnum));
  return osc::Error{std::move(text)};
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this test, assigning an object to itself would close the descriptor it goes on
  // holding.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) close(fd_);
}

osc::Result<sockaddr_in> resolveIPv4(std::string_view netAddress) {
  osc::Result<HostPort> parts = splitHostPort(netAddress);
  if (!parts) return parts.error();
  osc::Result<std::uint16_t> port = parsePort(parts->port);
  if (!port) return port.error();
  osc::Result<in_addr> host = resolveHost(parts->host);
  if (!host) return host.error();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port is converted to network byte order here; resolveHost already gives the address in
  // that order.
  address.sin_port = htons(*port);
  address.sin_addr = *host;
  return address;
}

std::string formatAddress(const sockaddr_in& address) {
  std::string text;
  appendAddress(address, text);
  return text;
}

void appendAddress(const sockaddr_in& address, std::string& out) {
  // Digits by hand: inet_ntop formats through printf, a cost --source would pay per packet.
  // Written backwards from the end, so every store is plainly inside the buffer, where g++ at
  // -O3 cannot tell that to_chars never fails here.
  char text[INET_ADDRSTRLEN + 6];  // "255.255.255.255:65535"
  char* p = text + sizeof text;
  const auto prependDecimal = [&p](unsigned value) {
    // The test comes after the first digit so that 0 is written as "0" and not as nothing.
    do {
      *--p = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
  };
  prependDecimal(ntohs(address.sin_port));
  const std::uint32_t host = ntohl(address.sin_addr.s_addr);
  for (int shift = 0; shift <= 24; shift += 8) {
    *--p = shift == 0 ? ':' : '.';
    prependDecimal((host >> shift) & 0xFF);
  }
  out.append(p, text + sizeof text);
}

// Asks the kernel, so a socket bound to port 0 shows the port it was really given.
std::string localAddress(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return "?";
  return formatAddress(address);
}

std::string systemReason(int errnum) {
  char buffer[256] = {};
  // lowerFirst works on a std::string copy, so the result does not depend on the local buffer,
  // which strerror_r may or may not have used.
  return lowerFirst(errorText(strerror_r(errnum, buffer, sizeof buffer), buffer));
}

osc::Result<FileDescriptor> listenIPv4(std::string_view network, std::string_view netAddress) {
  bool stream = network == "tcp4";
  if (!stream && network != "udp4") {
    return osc::Error{"listen " + std::string(network) + ": unknown network " +
                      std::string(network)};
  }
  osc::Result<sockaddr_in> address = resolveIPv4(netAddress);
  if (!address) return address.error();

  // SOCK_CLOEXEC sets the flag as the socket is created, leaving no moment in which another
  // thread's fork and exec could inherit it.
  FileDescriptor socketFd(socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0));
  // errno is passed by value, so it is read before the formatting in listenError or the closing of
  // the socket can change it.
  if (!socketFd.valid()) return listenError(network, *address, "socket", errno);
  if (stream) {
    // A restarted receiver must not wait out the TIME_WAIT of its previous connections.
    int on = 1;
    // The option has to be set before bind, which is the call that checks whether the address is
    // in use.
    if (setsockopt(socketFd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
      return listenError(network, *address, "setsockopt", errno);
    }
  }
  if (bind(socketFd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return listenError(network, *address, "bind", errno);
  }
  // A datagram socket can receive once bound; listen applies to the stream case.
  if (stream && listen(socketFd.get(), SOMAXCONN) != 0) {
    return listenError(network, *address, "listen", errno);
  }
  return socketFd;
}

}  // namespace veltrum
