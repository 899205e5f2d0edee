// Link and IP headers, read through bounds checked before every field.
#include "capture/layers.h"

#include <algorithm>
#include <cstring>

namespace veltrum::capture::detail {
namespace {

constexpr std::uint16_t kEtherIPv4 = 0x0800;
constexpr std::uint16_t kEtherIPv6 = 0x86DD;
constexpr std::uint16_t kEtherVlan = 0x8100;
constexpr std::uint16_t kEtherQinQ = 0x88A8;
constexpr std::uint16_t kEtherQinQOld = 0x9100;
constexpr int kMaxVlanTags = 8;
constexpr int kMaxExtensions = 16;

LinkPayload byEtherType(std::uint16_t type, osc::ByteView rest) {
  if (type == kEtherIPv4) return {Network::kIPv4, rest, {}};
  if (type == kEtherIPv6) return {Network::kIPv6, rest, {}};
  return {Network::kOther, rest, {}};
}

LinkPayload byVersion(osc::ByteView bytes) {
  if (bytes.empty()) return {Network::kOther, bytes, kShortLink};
  switch (bytes[0] >> 4) {
    case 4:
      return {Network::kIPv4, bytes, {}};
    case 6:
      return {Network::kIPv6, bytes, {}};
    default:
      return {Network::kOther, bytes, {}};
  }
}

// BSD's address families: AF_INET is 2 everywhere, AF_INET6 differs among the systems.
LinkPayload byFamily(std::uint32_t family, osc::ByteView rest) {
  if (family == 2) return {Network::kIPv4, rest, {}};
  if (family == 10 || family == 23 || family == 24 || family == 28 || family == 30) {
    return {Network::kIPv6, rest, {}};
  }
  return {Network::kOther, rest, {}};
}

LinkPayload ethernet(osc::ByteView frame) {
  if (frame.size() < 14) return {Network::kOther, {}, kShortLink};
  std::size_t at = 12;
  std::uint16_t type = be16(frame.data() + at);
  for (int tags = 0; type == kEtherVlan || type == kEtherQinQ || type == kEtherQinQOld; ++tags) {
    if (tags == kMaxVlanTags || frame.size() < at + 6) return {Network::kOther, {}, kShortLink};
    at += 4;
    type = be16(frame.data() + at);
  }
  return byEtherType(type, frame.subspan(at + 2));
}

}  // namespace

LinkPayload linkPayload(std::uint32_t linkType, osc::ByteView frame) {
  switch (linkType) {
    case kLinkEthernet:
      return ethernet(frame);
    case kLinkLinuxSll:
      if (frame.size() < 16) return {Network::kOther, {}, kShortLink};
      return byEtherType(be16(frame.data() + 14), frame.subspan(16));
    case kLinkLinuxSll2:
      if (frame.size() < 20) return {Network::kOther, {}, kShortLink};
      return byEtherType(be16(frame.data()), frame.subspan(20));
    case kLinkNull: {
      if (frame.size() < 4) return {Network::kOther, {}, kShortLink};
      // In the writer's byte order: a family fits in 16 bits, so the other order gives a value
      // above them.
      std::uint32_t family =
          frame[0] | (frame[1] << 8) | (frame[2] << 16) | (std::uint32_t{frame[3]} << 24);
      if (family > 0xFFFF) family = be32(frame.data());
      return byFamily(family, frame.subspan(4));
    }
    case kLinkLoop:
      if (frame.size() < 4) return {Network::kOther, {}, kShortLink};
      return byFamily(be32(frame.data()), frame.subspan(4));
    case kLinkRaw:
    case kLinkRaw12:
    case kLinkRaw14:
      return byVersion(frame);
    case kLinkIPv4:
      return {Network::kIPv4, frame, {}};
    case kLinkIPv6:
      return {Network::kIPv6, frame, {}};
    default:
      return {Network::kUnknownLink, frame, {}};
  }
}

IPStatus readIPv4(osc::ByteView bytes, IPPacket& packet, std::string_view& error) {
  if (bytes.size() < 20) {
    error = kIPBeyondFrame;
    return IPStatus::kCut;
  }
  const std::uint8_t* p = bytes.data();
  if ((p[0] >> 4) != 4) {
    error = kBadIPVersion;
    return IPStatus::kDamaged;
  }
  std::size_t header = std::size_t{p[0] & 0x0Fu} * 4;
  if (header < 20) {
    error = kBadIPv4Header;
    return IPStatus::kDamaged;
  }
  std::size_t total = be16(p + 2);
  // A segment captured before the card cut it up (TCP segmentation offload) may say 0: the frame
  // holds the whole packet then.
  if (total == 0 && header <= bytes.size()) total = bytes.size();
  if (total < header) {
    error = kBadIPv4Length;
    return IPStatus::kDamaged;
  }
  // Ethernet pads short frames: the total length, not the frame, says where the packet ends.
  bool cut = total > bytes.size();
  if (cut) total = std::max(header, bytes.size());
  if (header > bytes.size()) {
    error = kIPBeyondFrame;
    return IPStatus::kCut;
  }
  packet.Source = IPAddress{};
  packet.Destination = IPAddress{};
  std::memcpy(packet.Source.Bytes.data(), p + 12, 4);
  std::memcpy(packet.Destination.Bytes.data(), p + 16, 4);
  packet.Protocol = p[9];
  packet.Payload = bytes.subspan(header, total - header);
  std::uint16_t flags = be16(p + 6);
  packet.MoreFragments = (flags & 0x2000) != 0;
  packet.FragmentOffset = std::uint32_t{flags & 0x1FFFu} * 8;
  packet.Fragment = packet.MoreFragments || packet.FragmentOffset != 0;
  packet.FragmentId = be16(p + 4);
  if (cut) {
    // What was captured still names the ends, so the caller can tell whether it is watched.
    error = kIPBeyondFrame;
    return IPStatus::kCut;
  }
  return IPStatus::kOk;
}

bool walkIPv6Extensions(std::uint8_t next, osc::ByteView bytes, IPPacket& packet,
                        std::string_view& error) {
  for (int i = 0; i <= kMaxExtensions; ++i) {
    std::size_t length = 0;
    switch (next) {
      case 0:   // hop-by-hop options
      case 43:  // routing
      case 60:  // destination options
        if (bytes.size() < 8) break;
        length = (std::size_t{bytes[1]} + 1) * 8;
        break;
      case 51:  // authentication header: its length counts 4-byte words, less two
        if (bytes.size() < 8) break;
        length = (std::size_t{bytes[1]} + 2) * 4;
        break;
      case 44:  // fragment
        if (bytes.size() < 8) break;
        if (packet.Fragment) {
          error = kBadExtension;  // a second fragment header: no system sends one
          return false;
        }
        length = 8;
        packet.Fragment = true;
        packet.FragmentOffset = be16(bytes.data() + 2) & 0xFFF8u;
        packet.MoreFragments = (bytes[3] & 1) != 0;
        packet.FragmentId = be32(bytes.data() + 4);
        packet.Protocol = bytes[0];
        packet.Payload = bytes.subspan(8);
        // The headers after a fragment header are in the reassembled datagram.
        return true;
      default:
        packet.Protocol = next;
        packet.Payload = bytes;
        return true;
    }
    if (length == 0 || length > bytes.size()) {
      error = kBadExtension;
      return false;
    }
    next = bytes[0];
    bytes = bytes.subspan(length);
  }
  error = kLongExtensionChain;
  return false;
}

IPStatus readIPv6(osc::ByteView bytes, IPPacket& packet, std::string_view& error) {
  if (bytes.size() < 40) {
    error = kShortIPv6;
    return IPStatus::kCut;
  }
  const std::uint8_t* p = bytes.data();
  if ((p[0] >> 4) != 6) {
    error = kBadIPVersion;
    return IPStatus::kDamaged;
  }
  std::size_t length = be16(p + 4);
  if (length == 0 && p[6] == 0) {
    error = kJumbogram;
    return IPStatus::kDamaged;
  }
  bool cut = length > bytes.size() - 40;
  if (cut) length = bytes.size() - 40;
  packet.Source = IPAddress{};
  packet.Destination = IPAddress{};
  packet.Source.V6 = packet.Destination.V6 = true;
  std::memcpy(packet.Source.Bytes.data(), p + 8, 16);
  std::memcpy(packet.Destination.Bytes.data(), p + 24, 16);
  packet.Fragment = false;
  packet.MoreFragments = false;
  packet.FragmentOffset = 0;
  if (!walkIPv6Extensions(p[6], bytes.subspan(40, length), packet, error)) {
    return cut ? IPStatus::kCut : IPStatus::kDamaged;
  }
  if (cut) {
    error = kIPBeyondFrame;
    return IPStatus::kCut;
  }
  return IPStatus::kOk;
}

}  // namespace veltrum::capture::detail
