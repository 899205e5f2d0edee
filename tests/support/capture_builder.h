// Capture files and the frames in them, built byte by byte for tests, fuzz seeds and benchmarks
// that must not trust the reader under test: pcap and pcapng in either byte order, and Ethernet,
// IPv4, IPv6, UDP and TCP headers with the fields a test wants wrong.
#ifndef VELTRUM_TESTS_SUPPORT_CAPTURE_BUILDER_H_
#define VELTRUM_TESTS_SUPPORT_CAPTURE_BUILDER_H_

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "osc/bytes.h"

namespace veltrum::test {

using IPv4 = std::array<std::uint8_t, 4>;
using IPv6 = std::array<std::uint8_t, 16>;

/// ::1 and ::2, for IPv6 cases.
IPv6 V6(std::uint8_t last);

/// An Ethernet frame carrying `payload` as `etherType`, after the VLAN tags given (each the tag's
/// own type: 0x8100 or 0x88A8).
osc::Bytes Ethernet(std::uint16_t etherType, osc::ByteView payload,
                    std::initializer_list<std::uint16_t> tags = {});

/// How an IPv4 header is to be written; the defaults give a whole packet.
struct IPv4Fields {
  std::uint16_t Id = 1;
  std::uint16_t FragmentOffset = 0;  // bytes, a multiple of 8
  bool MoreFragments = false;
  std::size_t OptionBytes = 0;               // NOPs after the header, a multiple of 4
  std::optional<std::uint16_t> TotalLength;  // to write a lying one
};
/// The fields in one call, for a table of cases.
IPv4Fields Fields(std::uint16_t id, std::uint16_t fragmentOffset, bool moreFragments,
                  std::size_t optionBytes = 0,
                  std::optional<std::uint16_t> totalLength = std::nullopt);
osc::Bytes IPv4Packet(IPv4 source, IPv4 destination, std::uint8_t protocol, osc::ByteView payload,
                      const IPv4Fields& fields = {});

/// An IPv6 packet whose first next-header is `next`; extension headers go in `payload`.
osc::Bytes IPv6Packet(const IPv6& source, const IPv6& destination, std::uint8_t next,
                      osc::ByteView payload);
/// An extension header (hop-by-hop 0, routing 43, destination options 60) of `size` bytes, a
/// multiple of 8, before `rest`; AH (51) counts its length its own way.
osc::Bytes IPv6Extension(std::uint8_t type, std::uint8_t next, std::size_t size,
                         osc::ByteView rest);
/// A fragment header before `rest`.
osc::Bytes IPv6Fragment(std::uint8_t next, std::uint16_t offset, bool more, std::uint32_t id,
                        osc::ByteView rest);

/// A UDP header before `payload`; `length` overrides the length field.
osc::Bytes UDP(std::uint16_t source, std::uint16_t destination, osc::ByteView payload,
               std::optional<std::uint16_t> length = std::nullopt);

inline constexpr std::uint8_t kTcpFin = 0x01;
inline constexpr std::uint8_t kTcpSyn = 0x02;
inline constexpr std::uint8_t kTcpRst = 0x04;
inline constexpr std::uint8_t kTcpPsh = 0x08;
inline constexpr std::uint8_t kTcpAck = 0x10;
/// A TCP header (with 12 bytes of options when `options`) before `payload`.
osc::Bytes TCP(std::uint16_t source, std::uint16_t destination, std::uint32_t sequence,
               std::uint32_t acknowledgment, std::uint8_t flags, osc::ByteView payload,
               bool options = false);

/// A pcap file: its header, then each record added.
class PcapFile {
 public:
  PcapFile(std::uint32_t linkType, bool nanoseconds = false, bool bigEndian = false,
           std::uint32_t snaplen = 65535);
  /// A record; `original` 0 means the captured length; `captured` overrides the length field.
  PcapFile& Add(std::uint32_t seconds, std::uint32_t fraction, osc::ByteView data,
                std::uint32_t original = 0, std::optional<std::uint32_t> captured = std::nullopt);
  const osc::Bytes& bytes() const { return bytes_; }

 private:
  void Put32(std::uint32_t v);
  void Put16(std::uint16_t v);
  bool big_;
  osc::Bytes bytes_;
};

/// A pcapng file built block by block.
class PcapngFile {
 public:
  /// Starts with a section header in the byte order asked for.
  explicit PcapngFile(bool bigEndian = false) { Section(bigEndian); }
  /// A new section: its interfaces start again from 0.
  PcapngFile& Section(bool bigEndian);
  /// An interface description with its if_tsresol and if_tsoffset, when given.
  PcapngFile& Interface(std::uint16_t linkType, std::uint32_t snaplen = 0,
                        std::optional<std::uint8_t> tsresol = std::nullopt,
                        std::optional<std::int64_t> tsoffset = std::nullopt);
  /// An enhanced packet block; `captured` overrides the captured length field.
  PcapngFile& Enhanced(std::uint32_t interface, std::uint64_t units, osc::ByteView data,
                       std::uint32_t original = 0,
                       std::optional<std::uint32_t> captured = std::nullopt);
  PcapngFile& Simple(osc::ByteView data, std::uint32_t original = 0);
  PcapngFile& Obsolete(std::uint16_t interface, std::uint64_t units, osc::ByteView data);
  /// Any block: its type and body, padded; `length` overrides both length fields.
  PcapngFile& Block(std::uint32_t type, osc::ByteView body,
                    std::optional<std::uint32_t> length = std::nullopt);
  const osc::Bytes& bytes() const { return bytes_; }

 private:
  void Put32(osc::Bytes& out, std::uint32_t v) const;
  void Put16(osc::Bytes& out, std::uint16_t v) const;
  bool big_ = false;
  osc::Bytes bytes_;
};

}  // namespace veltrum::test

#endif  // VELTRUM_TESTS_SUPPORT_CAPTURE_BUILDER_H_
