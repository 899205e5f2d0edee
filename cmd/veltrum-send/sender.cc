#include "sender.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "net.h"
#include "slip_encoder.h"

namespace veltrum {
namespace {

osc::Error networkError(std::string_view operation, std::string_view network,
                        const sockaddr_in& address, int errnum) {
  std::string text(operation);
  text.append(" ").append(network).append(" ").append(formatAddress(address)).append(": ");
  text.append(systemReason(errnum));
  return osc::Error{std::move(text)};
}

// Holds back packet i until its turn at `rate` per second; the schedule is fixed from the
// start, so time spent sending does not add up into drift.
class Pacer {
 public:
  explicit Pacer(double rate) : rate_(rate), start_(std::chrono::steady_clock::now()) {}
  void wait(std::uint64_t i) const {
    if (rate_ <= 0 || i == 0) return;
    // A tiny rate or a huge count would overflow the clock's integer ticks; a century is
    // as good as for ever here.
    constexpr double kMaxSeconds = 100.0 * 365 * 24 * 3600;
    const double seconds = std::min(static_cast<double>(i) / rate_, kMaxSeconds);
    std::this_thread::sleep_until(start_ +
                                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(seconds)));
  }

 private:
  double rate_;
  std::chrono::steady_clock::time_point start_;
};

osc::Result<std::uint64_t> sendUDP(const SendOptions& options, const sockaddr_in& address,
                                   osc::ByteView packet) {
  FileDescriptor s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return networkError("socket", "udp4", address, errno);
  // Unconnected: a receiver that is not up yet must not turn later sends into errors.
  Pacer pacer(options.Rate);
  for (std::uint64_t i = 0; i < options.Count; ++i) {
    pacer.wait(i);
    ssize_t sent;
    do {
      sent = sendto(s.get(), packet.data(), packet.size(), 0,
                    reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return networkError("send", "udp4", address, errno);
  }
  return options.Count;
}

// Writes all of `bytes`, however the kernel splits it; no SIGPIPE when the peer has gone.
int writeAll(int fd, osc::ByteView bytes) {
  while (!bytes.empty()) {
    ssize_t written = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

osc::Result<std::uint64_t> sendTCP(const SendOptions& options, const sockaddr_in& address,
                                   osc::ByteView packet) {
  FileDescriptor s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return networkError("socket", "tcp4", address, errno);
  int rc;
  do {
    rc = connect(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return networkError("connect", "tcp4", address, errno);

  // No END goes before the first frame: a new connection holds no line noise to flush, and
  // some receivers drop a bundle that follows an empty frame.
  const osc::Bytes frame = encodeSLIP(packet);
  Pacer pacer(options.Rate);
  for (std::uint64_t i = 0; i < options.Count; ++i) {
    pacer.wait(i);
    if (int e = writeAll(s.get(), frame)) return networkError("write", "tcp4", address, e);
  }
  return options.Count;
}

}  // namespace

osc::Result<std::uint64_t> sendPacket(const SendOptions& options, osc::ByteView packet) {
  // Brackets keep an IPv6 literal whole, so the failure names the host rather than the colons.
  const bool colons = options.Host.find(':') != std::string::npos;
  const std::string host = colons ? "[" + options.Host + "]" : options.Host;
  osc::Result<sockaddr_in> address = resolveIPv4(host + ":" + std::to_string(options.Port));
  if (!address) return address.error();
  return options.Protocol == SendProtocol::kTCP ? sendTCP(options, *address, packet)
                                                : sendUDP(options, *address, packet);
}

}  // namespace veltrum
