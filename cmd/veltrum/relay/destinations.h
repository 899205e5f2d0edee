// The destinations of --forward, resolved and checked before any socket of the receiver opens.
#ifndef VELTRUM_RELAY_DESTINATIONS_H_
#define VELTRUM_RELAY_DESTINATIONS_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "osc/result.h"
#include "platform/net.h"

namespace veltrum {

/// At most this many --forward destinations.
inline constexpr std::size_t kMaxForwards = 16;

/// Each "HOST:PORT" resolved for IPv4; fails, naming the destination, when one does not resolve,
/// when the system has no route to it ("forward 10.9.9.9:9: dial udp4 10.9.9.9:9: network is
/// unreachable") or when it is veltrum's own `listenAddress` ("forward 127.0.0.1:9000: that is
/// the port veltrum listens on").
osc::Result<std::vector<IPv4Address>> resolveDestinations(std::span<const std::string> texts,
                                                          std::string_view listenAddress);

}  // namespace veltrum

#endif  // VELTRUM_RELAY_DESTINATIONS_H_
