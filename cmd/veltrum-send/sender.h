// Sending encoded packets over UDP datagrams or a SLIP-framed TCP stream.
#ifndef VELTRUM_SEND_SENDER_H_
#define VELTRUM_SEND_SENDER_H_

#include <cstddef>
#include <cstdint>
#include <utility>

#include "osc/packet.h"
#include "osc/result.h"
#include "platform/net.h"
#include "send_options.h"

namespace veltrum {

/// One socket to options.Host:options.Port, fed one packet at a time: a datagram each over UDP,
/// a SLIP frame each on one connection over TCP.
class PacketSink {
 public:
  /// Resolves the address and, for TCP, connects. Fails with the network layer's text, e.g.
  /// "lookup nosuch.invalid: no such host" or "connect tcp4 127.0.0.1:9: connection refused".
  static osc::Result<PacketSink> open(const SendOptions& options);

  /// Sends `packet` as a datagram, or adds its frame to those held for the stream, which go out
  /// at flush() or once enough are held. Gives the bytes taken; fails with e.g.
  /// "send udp4 127.0.0.1:9: message too long", after which a UDP sink still works and a TCP
  /// one does not.
  osc::Result<std::size_t> send(osc::ByteView packet);
  /// Writes the frames held; a UDP sink holds none.
  osc::Result<std::size_t> flush();

 private:
  PacketSink(Protocol protocol, Socket socket, const IPv4Address& address)
      : protocol_(protocol), socket_(std::move(socket)), address_(address) {}

  Protocol protocol_;
  Socket socket_;
  IPv4Address address_;
  osc::Bytes held_;
};

/// Sends `packet` options.Count times, paced at options.Rate, and gives the number of packets
/// sent; fails as PacketSink does.
osc::Result<std::uint64_t> sendPacket(const SendOptions& options, osc::ByteView packet);

}  // namespace veltrum

#endif  // VELTRUM_SEND_SENDER_H_
