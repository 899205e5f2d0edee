#include "sender.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "slip_encoder.h"
#include "write_all.h"

namespace veltrum {
namespace {

// Frames are held up to this much and written together; a live stream is flushed whenever its
// input pauses, so holding them costs no latency there.
constexpr std::size_t kHeldBytes = 64 * 1024;
// A frame larger than this leaves its room behind when it has gone.
constexpr std::size_t kKeptCapacity = 1 << 20;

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

}  // namespace

osc::Result<PacketSink> PacketSink::open(const SendOptions& options) {
  // Brackets keep an IPv6 literal whole, so the failure names the host rather than the colons.
  const bool colons = options.Host.find(':') != std::string::npos;
  const std::string host = colons ? "[" + options.Host + "]" : options.Host;
  osc::Result<sockaddr_in> address = resolveIPv4(host + ":" + std::to_string(options.Port));
  if (!address) return address.error();
  if (options.Protocol == SendProtocol::kUDP) {
    FileDescriptor s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) return networkError("socket", "udp4", *address, errno);
    // Unconnected: a receiver that is not up yet must not turn later sends into errors.
    return PacketSink(options.Protocol, std::move(s), *address);
  }
  FileDescriptor s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return networkError("socket", "tcp4", *address, errno);
  int rc;
  do {
    rc = connect(s.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return networkError("connect", "tcp4", *address, errno);
  return PacketSink(options.Protocol, std::move(s), *address);
}

osc::Result<std::size_t> PacketSink::send(osc::ByteView packet) {
  if (protocol_ == SendProtocol::kUDP) {
    ssize_t sent;
    do {
      sent = sendto(socket_.get(), packet.data(), packet.size(), 0,
                    reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return networkError("send", "udp4", address_, errno);
    return packet.size();
  }
  // No END goes before the first frame: a new connection holds no line noise to flush, and
  // some receivers drop a bundle that follows an empty frame.
  appendSLIP(packet, held_);
  if (held_.size() >= kHeldBytes) return flush();
  return packet.size();
}

osc::Result<std::size_t> PacketSink::flush() {
  const std::size_t size = held_.size();
  if (size == 0) return size;
  const int e = writeAll(socket_.get(), held_, WriteCall::kSendNoSignal);
  held_.clear();
  if (held_.capacity() > kKeptCapacity) osc::Bytes().swap(held_);
  if (e != 0) return networkError("write", "tcp4", address_, e);
  return size;
}

osc::Result<std::uint64_t> sendPacket(const SendOptions& options, osc::ByteView packet) {
  osc::Result<PacketSink> sink = PacketSink::open(options);
  if (!sink) return sink.error();
  Pacer pacer(options.Rate);
  for (std::uint64_t i = 0; i < options.Count; ++i) {
    pacer.wait(i);
    osc::Result<std::size_t> sent = sink->send(packet);
    // Each packet goes out at its turn, not held for the next.
    if (sent) sent = sink->flush();
    if (!sent) return sent.error();
  }
  return options.Count;
}

}  // namespace veltrum
