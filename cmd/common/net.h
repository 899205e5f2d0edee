// IPv4 sockets for both commands, with errors worded the way the network layer reports them.
#ifndef VELTRUM_NET_H_
#define VELTRUM_NET_H_

#include <netinet/in.h>

#include <string>
#include <string_view>

#include "osc/result.h"

namespace veltrum {

/// Owns one file descriptor and closes it when it goes; move-only.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

/// "host:port" resolved for IPv4 only; a host name is looked up. Errors name the address or the
/// host and the reason: "address ::1:8888: too many colons in address", "address 70000: invalid
/// port", "lookup nosuch.invalid: no such host", "address ::1: no suitable address found".
osc::Result<sockaddr_in> resolveIPv4(std::string_view netAddress);

/// "a.b.c.d:port".
std::string formatAddress(const sockaddr_in& address);
/// The same appended to `out`, with no allocation once `out` has room.
void appendAddress(const sockaddr_in& address, std::string& out);

/// The address socket `fd` is bound to, as formatAddress writes it; "?" when it has none.
std::string localAddress(int fd);

/// The system's reason for `errnum`, as the network layer words it: "address already in use".
std::string systemReason(int errnum);

/// A bound socket for `network` "udp4" (datagram) or "tcp4" (stream, listening). Failures read
/// "listen udp4 127.0.0.1:8888: bind: address already in use".
osc::Result<FileDescriptor> listenIPv4(std::string_view network, std::string_view netAddress);

}  // namespace veltrum

#endif  // VELTRUM_NET_H_
