// The UDP receiver: one datagram, one OSC packet.
#ifndef VELTRUM_UDP_RECEIVER_H_
#define VELTRUM_UDP_RECEIVER_H_

#include <cstddef>
#include <string_view>

namespace veltrum {

/// The receive buffer unless --buffer says otherwise.
inline constexpr std::size_t kDefaultUDPBuffer = 1024;

/// Serves datagrams on `netAddress` for ever, each into a buffer of `bufferSize` bytes (longer
/// ones are reported and dropped); returns only when the socket cannot be set up, after writing
/// the reason as one line.
void listenUDP(std::string_view netAddress, std::string_view format,
               std::size_t bufferSize = kDefaultUDPBuffer);

}  // namespace veltrum

#endif  // VELTRUM_UDP_RECEIVER_H_
