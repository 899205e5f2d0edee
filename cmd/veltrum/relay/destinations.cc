#include "relay/destinations.h"

namespace veltrum {
namespace {

osc::Error forwardError(std::string_view text, std::string_view reason) {
  std::string message = "forward ";
  message.append(text).append(": ").append(reason);
  return osc::Error{std::move(message)};
}

bool isLoopback(std::uint32_t host) { return (host >> 24) == 127; }

}  // namespace

osc::Result<std::vector<IPv4Address>> resolveDestinations(std::span<const std::string> texts,
                                                          std::string_view listenAddress) {
  // The receiver reports a listen address that does not resolve itself, after this.
  const osc::Result<IPv4Address> listen = resolveIPv4(listenAddress);
  std::vector<IPv4Address> destinations;
  for (const std::string& text : texts) {
    osc::Result<IPv4Address> destination = resolveIPv4(text);
    if (!destination) return forwardError(text, destination.error().text);
    if (destination->Port == 0) return forwardError(text, "the port must not be 0");
    // A socket connected there tells whether a route leads there, and from which address:
    // connecting a datagram socket sends nothing.
    osc::Result<Socket> probe = connectUDP(*destination);
    if (!probe) return forwardError(text, probe.error().text);
    if (listen && destination->Port == listen->Port) {
      const osc::Result<IPv4Address> local = resolveIPv4(localAddress(probe->get()));
      const bool toThisHost = destination->Host == 0 || isLoopback(destination->Host) ||
                              (local && local->Host == destination->Host);
      if (destination->Host == listen->Host || (listen->Host == 0 && toThisHost)) {
        return forwardError(text, "that is the port veltrum listens on");
      }
    }
    destinations.push_back(*destination);
  }
  return destinations;
}

}  // namespace veltrum
