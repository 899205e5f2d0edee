/*
 * Builds packets and capture files from the inside out: a transport builder wraps a payload, an IP
 * builder wraps the result, Ethernet wraps the packet, and a capture class stores the frame as a
 * record or block. Protocol headers are big-endian and go through the free helpers, while
 * capture-file fields go through the Put members, which follow the byte order the object holds.
 * Sizes and overrides are written as given, without a check, so the caller keeps to the multiples
 * and ranges each format needs.
 */
#include "capture_builder.h"

#include <algorithm>

namespace veltrum::test {
namespace {

// The shift puts the high byte first and the second cast keeps the low eight bits: 0x0800 becomes
// 08 00.
void Be16(osc::Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void Be32(osc::Bytes& out, std::uint32_t v) {
  Be16(out, static_cast<std::uint16_t>(v >> 16));
  Be16(out, static_cast<std::uint16_t>(v));
}
void Append(osc::Bytes& out, osc::ByteView bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

IPv6 V6(std::uint8_t last) {
  IPv6 a{};
  a[15] = last;
  return a;
}

osc::Bytes Ethernet(std::uint16_t etherType, osc::ByteView payload,
                    std::initializer_list<std::uint16_t> tags) {
  // Destination, then source; the 2 in each first octet marks a locally administered unicast
  // address.
  osc::Bytes out = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1};
  // Stacked tags get different VLAN ids, counting up from 10: two tags carry 10 and 11, with the
  // priority bits zero.
  std::uint16_t vid = 10;
  for (std::uint16_t tag : tags) {
    Be16(out, tag);
    Be16(out, vid++);
  }
  Be16(out, etherType);
  // A short payload gets zeros after it, so a reader must take the packet's end from the IP
  // length: 32 bytes of IPv4 make 46 with the header, and 14 zeros follow.
  Append(out, payload);
  while (out.size() < 60) out.push_back(0);  // the padding of short frames
  return out;
}

IPv4Fields Fields(std::uint16_t id, std::uint16_t fragmentOffset, bool moreFragments,
                  std::size_t optionBytes, std::optional<std::uint16_t> totalLength) {
  IPv4Fields f;
  f.Id = id;
  f.FragmentOffset = fragmentOffset;
  f.MoreFragments = moreFragments;
  f.OptionBytes = optionBytes;
  f.TotalLength = totalLength;
  return f;
}

osc::Bytes IPv4Packet(IPv4 source, IPv4 destination, std::uint8_t protocol, osc::ByteView payload,
                      const IPv4Fields& fields) {
  osc::Bytes out;
  std::size_t header = 20 + fields.OptionBytes;
  // Version 4 sits in the high nibble and the header length in 32-bit words in the low one: no
  // options give 0x45, four option bytes 0x46. Above 40 option bytes the length would spill into
  // the version.
  out.push_back(static_cast<std::uint8_t>(0x40 | (header / 4)));
  out.push_back(0);
  Be16(out, fields.TotalLength.value_or(static_cast<std::uint16_t>(header + payload.size())));
  Be16(out, fields.Id);
  // 0x2000 is the more-fragments flag, and the offset is stored in units of 8 bytes: 1480 with
  // more to come gives 0x20B9. A remainder is dropped by the division.
  Be16(out, static_cast<std::uint16_t>((fields.MoreFragments ? 0x2000 : 0) |
                                       (fields.FragmentOffset / 8)));
  out.push_back(64);
  out.push_back(protocol);
  Be16(out, 0);  // checksum: not checked, as offloading leaves it unset
  Append(out, source);
  Append(out, destination);
  out.insert(out.end(), fields.OptionBytes, 1);
  Append(out, payload);
  return out;
}

osc::Bytes IPv6Packet(const IPv6& source, const IPv6& destination, std::uint8_t next,
                      osc::ByteView payload) {
  osc::Bytes out = {0x60, 0, 0, 0};
  // This length leaves out the fixed 40-byte header but counts extension headers, since they
  // arrive inside the payload.
  Be16(out, static_cast<std::uint16_t>(payload.size()));
  out.push_back(next);
  out.push_back(64);
  Append(out, source);
  Append(out, destination);
  Append(out, payload);
  return out;
}

osc::Bytes IPv6Extension(std::uint8_t type, std::uint8_t next, std::size_t size,
                         osc::ByteView rest) {
  osc::Bytes out(size, 0);
  // The two writes need `size` to be at least 2.
  out[0] = next;
  // AH counts 4-byte units less two, the others 8-byte units less one: 24 bytes give 4 for AH and
  // 2 for the rest.
  out[1] = static_cast<std::uint8_t>(type == 51 ? size / 4 - 2 : size / 8 - 1);
  Append(out, rest);
  return out;
}

osc::Bytes IPv6Fragment(std::uint8_t next, std::uint16_t offset, bool more, std::uint32_t id,
                        osc::ByteView rest) {
  osc::Bytes out = {next, 0};
  // The offset field lies above three low bits, so a byte offset that is a multiple of 8 is
  // already in place: 1448 with more to come gives 1449.
  Be16(out, static_cast<std::uint16_t>(offset | (more ? 1 : 0)));
  Be32(out, id);
  Append(out, rest);
  return out;
}

osc::Bytes UDP(std::uint16_t source, std::uint16_t destination, osc::ByteView payload,
               std::optional<std::uint16_t> length) {
  osc::Bytes out;
  Be16(out, source);
  Be16(out, destination);
  Be16(out, length.value_or(static_cast<std::uint16_t>(8 + payload.size())));
  Be16(out, 0);
  Append(out, payload);
  return out;
}

osc::Bytes TCP(std::uint16_t source, std::uint16_t destination, std::uint32_t sequence,
               std::uint32_t acknowledgment, std::uint8_t flags, osc::ByteView payload,
               bool options) {
  osc::Bytes out;
  Be16(out, source);
  Be16(out, destination);
  Be32(out, sequence);
  Be32(out, acknowledgment);
  // The header length in 32-bit words fills the high nibble: 5 is the plain 20 bytes, and 8 is 32,
  // which must match the 12 option bytes appended below.
  out.push_back(static_cast<std::uint8_t>((options ? 8 : 5) << 4));
  out.push_back(flags);
  Be16(out, 65535);
  // Checksum and urgent pointer together.
  Be32(out, 0);
  if (options) out.insert(out.end(), 12, 1);
  Append(out, payload);
  return out;
}

PcapFile::PcapFile(std::uint32_t linkType, bool nanoseconds, bool bigEndian, std::uint32_t snaplen)
    : big_(bigEndian) {
  // Written in the file's own byte order, the magic tells a reader both that order and the unit of
  // the fractions.
  Put32(nanoseconds ? 0xA1B23C4D : 0xA1B2C3D4);
  Put16(2);
  Put16(4);
  Put32(0);
  Put32(0);
  Put32(snaplen);
  Put32(linkType);
}

void PcapFile::Put16(std::uint16_t v) {
  if (big_) return Be16(bytes_, v);
  bytes_.push_back(static_cast<std::uint8_t>(v));
  bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PcapFile::Put32(std::uint32_t v) {
  if (big_) return Be32(bytes_, v);
  // Low half first, and each half low byte first: 0x1A2B3C4D becomes 4D 3C 2B 1A.
  Put16(static_cast<std::uint16_t>(v));
  Put16(static_cast<std::uint16_t>(v >> 16));
}

PcapFile& PcapFile::Add(std::uint32_t seconds, std::uint32_t fraction, osc::ByteView data,
                        std::uint32_t original, std::optional<std::uint32_t> captured) {
  Put32(seconds);
  Put32(fraction);
  // An override changes this field alone; `data` is still appended whole, and the original length
  // falls back to its real size, not to the override.
  Put32(captured.value_or(static_cast<std::uint32_t>(data.size())));
  Put32(original != 0 ? original : static_cast<std::uint32_t>(data.size()));
  Append(bytes_, data);
  return *this;
}

void PcapngFile::Put16(osc::Bytes& out, std::uint16_t v) const {
  if (big_) return Be16(out, v);
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PcapngFile::Put32(osc::Bytes& out, std::uint32_t v) const {
  if (big_) return Be32(out, v);
  Put16(out, static_cast<std::uint16_t>(v));
  Put16(out, static_cast<std::uint16_t>(v >> 16));
}

PcapngFile& PcapngFile::Block(std::uint32_t type, osc::ByteView body,
                              std::optional<std::uint32_t> length) {
  // Rounds the body up to four bytes; the other 12 are the type and the two copies of the length.
  // A 5-byte body takes 8, for a total of 20.
  std::size_t padded = (body.size() + 3) & ~std::size_t{3};
  auto total = static_cast<std::uint32_t>(12 + padded);
  Put32(bytes_, type);
  Put32(bytes_, length.value_or(total));
  Append(bytes_, body);
  bytes_.resize(bytes_.size() + padded - body.size(), 0);
  Put32(bytes_, length.value_or(total));
  return *this;
}

PcapngFile& PcapngFile::Section(bool bigEndian) {
  // Set before the first Put, and kept for the blocks that follow until another section changes
  // it.
  big_ = bigEndian;
  osc::Bytes body;
  Put32(body, 0x1A2B3C4D);
  Put16(body, 1);
  Put16(body, 0);
  Put32(body, 0xFFFFFFFF);  // section length unknown
  Put32(body, 0xFFFFFFFF);
  // This type reads the same in either byte order, so a reader can recognise the block before it
  // knows the order.
  return Block(0x0A0D0D0A, body);
}

PcapngFile& PcapngFile::Interface(std::uint16_t linkType, std::uint32_t snaplen,
                                  std::optional<std::uint8_t> tsresol,
                                  std::optional<std::int64_t> tsoffset) {
  osc::Bytes body;
  Put16(body, linkType);
  Put16(body, 0);
  Put32(body, snaplen);
  if (tsresol) {
    Put16(body, 9);
    // The option length is 1; the three zeros that pad the value to four bytes are not counted.
    Put16(body, 1);
    body.push_back(*tsresol);
    body.resize(body.size() + 3, 0);
  }
  if (tsoffset) {
    Put16(body, 14);
    Put16(body, 8);
    auto v = static_cast<std::uint64_t>(*tsoffset);
    // A 64-bit option value follows the section's order as a whole, so the halves swap places too.
    if (big_) {
      Put32(body, static_cast<std::uint32_t>(v >> 32));
      Put32(body, static_cast<std::uint32_t>(v));
    } else {
      Put32(body, static_cast<std::uint32_t>(v));
      Put32(body, static_cast<std::uint32_t>(v >> 32));
    }
  }
  if (tsresol || tsoffset) Put32(body, 0);  // opt_endofopt
  return Block(1, body);
}

PcapngFile& PcapngFile::Enhanced(std::uint32_t interface, std::uint64_t units, osc::ByteView data,
                                 std::uint32_t original, std::optional<std::uint32_t> captured) {
  osc::Bytes body;
  Put32(body, interface);
  // Unlike the offset option above, the timestamp is two separate 32-bit fields, high half first
  // in both byte orders.
  Put32(body, static_cast<std::uint32_t>(units >> 32));
  Put32(body, static_cast<std::uint32_t>(units));
  Put32(body, captured.value_or(static_cast<std::uint32_t>(data.size())));
  Put32(body, original != 0 ? original : static_cast<std::uint32_t>(data.size()));
  Append(body, data);
  return Block(6, body);
}

// This block has no interface, timestamp or captured length; the original length is its one field
// before the data.
PcapngFile& PcapngFile::Simple(osc::ByteView data, std::uint32_t original) {
  osc::Bytes body;
  Put32(body, original != 0 ? original : static_cast<std::uint32_t>(data.size()));
  Append(body, data);
  return Block(3, body);
}

PcapngFile& PcapngFile::Obsolete(std::uint16_t interface, std::uint64_t units, osc::ByteView data) {
  osc::Bytes body;
  Put16(body, interface);
  Put16(body, 0);
  Put32(body, static_cast<std::uint32_t>(units >> 32));
  Put32(body, static_cast<std::uint32_t>(units));
  Put32(body, static_cast<std::uint32_t>(data.size()));
  Put32(body, static_cast<std::uint32_t>(data.size()));
  Append(body, data);
  return Block(2, body);
}

}  // namespace veltrum::test
