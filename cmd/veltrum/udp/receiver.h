// The UDP receiver: one datagram, one OSC packet.
#ifndef VELTRUM_UDP_RECEIVER_H_
#define VELTRUM_UDP_RECEIVER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "osc/packet.h"
#include "output_settings.h"

namespace veltrum {

/// What the receiver does beyond the defaults; each part costs nothing unless it is asked for.
struct UDPOptions {
  OutputSettings Output{};
  /// IPv4 multicast groups (dotted quads, checked) that the socket joins once it is bound.
  std::vector<std::string> Join{};
  /// Has every --stats line read the system's count of datagrams dropped on the socket.
  bool CountDrops = false;
  /// The type tags each datagram is decoded with.
  osc::OSCTypeSet Types = osc::OSCTypeSet::kCore;
};

/// Serves datagrams on `netAddress` for ever, each into a buffer of `bufferSize` bytes (longer
/// ones are reported and dropped); returns only when the socket cannot be set up, or a group in
/// `options` cannot be joined, after writing the reason as one line.
void listenUDP(std::string_view netAddress, std::string_view format, std::size_t bufferSize,
               const UDPOptions& options);

}  // namespace veltrum

#endif  // VELTRUM_UDP_RECEIVER_H_
