#include "sender.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "slip_encoder.h"

namespace veltrum {
namespace {

// Frames are held up to this much and written together; a live stream is flushed whenever its
// input pauses, so holding them costs no latency there.
constexpr std::size_t kHeldBytes = 64 * 1024;
// A frame larger than this leaves its room behind when it has gone.
constexpr std::size_t kKeptCapacity = 1 << 20;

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
  osc::Result<IPv4Address> address = resolveIPv4(host + ":" + std::to_string(options.Port));
  if (!address) return address.error();
  // Unconnected over UDP: a receiver that is not up yet must not turn later sends into errors.
  osc::Result<Socket> socket =
      options.Protocol == Protocol::kUDP ? openUDP(*address) : connectTCP(*address);
  if (!socket) return socket.error();
  return PacketSink(options.Protocol, std::move(*socket), *address);
}

osc::Result<std::size_t> PacketSink::send(osc::ByteView packet) {
  if (protocol_ == Protocol::kUDP) {
    if (const int code = sendDatagram(socket_.get(), packet, address_); code != 0) {
      return networkError("send", "udp4", address_, code);
    }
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
  const int e = sendAll(socket_.get(), held_);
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
