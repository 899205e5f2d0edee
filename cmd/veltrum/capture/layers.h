// The link and IP layers: each takes a view of a frame and gives the smaller view inside it, or
// the fixed text of what is wrong. Nothing here allocates or keeps state.
#ifndef VELTRUM_CAPTURE_LAYERS_H_
#define VELTRUM_CAPTURE_LAYERS_H_

#include <cstdint>
#include <string_view>

#include "capture/capture.h"

namespace veltrum::capture::detail {

/// Network byte order, read from `p`, which has the bytes.
inline std::uint16_t be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

/// What a link layer carries.
enum class Network { kIPv4, kIPv6, kOther, kUnknownLink };

/// A link layer's payload: the network protocol and its bytes, or `Error` set.
struct LinkPayload {
  Network Kind = Network::kOther;
  osc::ByteView Bytes;
  std::string_view Error;  // empty when the header was whole
};

/// The payload of one frame of link type `linkType`; kUnknownLink for a type not decoded.
LinkPayload linkPayload(std::uint32_t linkType, osc::ByteView frame);

/// An IP packet's header, read: the addresses, the transport protocol, and the bytes it carries,
/// with the fragment it is, if any.
struct IPPacket {
  IPAddress Source;
  IPAddress Destination;
  std::uint8_t Protocol = 0;
  osc::ByteView Payload;
  bool Fragment = false;
  std::uint32_t FragmentId = 0;
  std::uint32_t FragmentOffset = 0;  // bytes
  bool MoreFragments = false;
};

/// Outcome of reading an IP header.
enum class IPStatus { kOk, kCut, kDamaged };

/// Reads an IPv4 header; `bytes` is what the link layer gave. kCut when the packet is longer than
/// what was captured, with the fields filled from what there is when the header itself is whole;
/// kDamaged with `error` set for a header that cannot be.
IPStatus readIPv4(osc::ByteView bytes, IPPacket& packet, std::string_view& error);

/// Reads an IPv6 header and walks its extension headers up to the transport or a fragment
/// header, as readIPv4.
IPStatus readIPv6(osc::ByteView bytes, IPPacket& packet, std::string_view& error);

/// Walks IPv6 extension headers from `next` over `bytes`, up to the transport protocol; false
/// with `error` set where the chain is damaged or too long. Fills Protocol and Payload, and the
/// fragment fields when a fragment header comes.
bool walkIPv6Extensions(std::uint8_t next, osc::ByteView bytes, IPPacket& packet,
                        std::string_view& error);

/// Texts of these layers, which the tests spell out again.
inline constexpr std::string_view kShortLink = "frame too short for its link header";
inline constexpr std::string_view kBadIPVersion = "IP packet of another version than its link says";
inline constexpr std::string_view kBadIPv4Header = "IPv4 header length that cannot be";
inline constexpr std::string_view kBadIPv4Length = "IPv4 total length shorter than its header";
inline constexpr std::string_view kIPBeyondFrame = "IP packet longer than its frame";
inline constexpr std::string_view kShortIPv6 = "IPv6 header cut short";
inline constexpr std::string_view kBadExtension = "IPv6 extension header beyond its packet";
inline constexpr std::string_view kLongExtensionChain = "IPv6 extension headers past the bound";
inline constexpr std::string_view kJumbogram = "IPv6 jumbogram, not decoded";

}  // namespace veltrum::capture::detail

#endif  // VELTRUM_CAPTURE_LAYERS_H_
