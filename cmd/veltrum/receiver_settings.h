// What the command line asks of a receiver: one value for either protocol, handed down whole.
#ifndef VELTRUM_RECEIVER_SETTINGS_H_
#define VELTRUM_RECEIVER_SETTINGS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "osc/packet.h"
#include "output_settings.h"
#include "platform/net.h"
#include "tcp/framing.h"

namespace veltrum {

/// A receiver's settings; the defaults are those of a command line without options. Each part
/// costs nothing unless it is asked for, and a receiver reads only the parts of its protocol.
struct ReceiverSettings {
  /// What each message line holds.
  OutputSettings Output{};
  /// The type tags each packet is decoded with.
  osc::OSCTypeSet Types = osc::OSCTypeSet::kCore;
  /// UDP: the receive buffer in bytes; longer datagrams are reported and dropped.
  std::size_t Buffer = 1024;
  /// UDP: IPv4 multicast groups (dotted quads, checked) that the socket joins once it is bound.
  std::vector<std::string> Join{};
  /// UDP: has every --stats line read the system's count of datagrams dropped on the socket.
  bool CountDrops = false;
  /// Where every packet is relayed (resolved and checked); none: no relay.
  std::vector<IPv4Address> Forward{};
  /// TCP: how each connection's stream is cut into packets.
  TCPFraming Framing = TCPFraming::kSLIP;
};

}  // namespace veltrum

#endif  // VELTRUM_RECEIVER_SETTINGS_H_
