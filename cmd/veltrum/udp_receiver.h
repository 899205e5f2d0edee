// The UDP receiver: one datagram, one OSC packet.
#ifndef VELTRUM_UDP_RECEIVER_H_
#define VELTRUM_UDP_RECEIVER_H_

#include <string_view>

namespace veltrum {

/// Serves datagrams on `netAddress` for ever; returns only when the socket cannot be set up,
/// after writing the reason as one line.
void listenUDP(std::string_view netAddress, std::string_view format);

}  // namespace veltrum

#endif  // VELTRUM_UDP_RECEIVER_H_
