// The decoder: each record through the link, IP, UDP and TCP layers, the filter applied where
// the ports are known, and every fault a report with the record's file position.
#include <algorithm>
#include <vector>

#include "capture/capture.h"
#include "capture/fragments.h"
#include "capture/layers.h"
#include "capture/streams.h"

namespace veltrum::capture {
namespace {

using detail::be16;
using detail::be32;

constexpr std::uint8_t kProtocolTCP = 6;
constexpr std::uint8_t kProtocolUDP = 17;

// Ends without a number because the link type follows as the report's count, so type 147 reads
// "..., link type 147".
constexpr std::string_view kUnknownLink = "packets of an unknown link type skipped, link type";
constexpr std::string_view kSnapCut = "packet cut by the capture's snap length, skipped";
constexpr std::string_view kShortUDP = "UDP header cut short";
constexpr std::string_view kBadUDPLength = "UDP length shorter than its header";
constexpr std::string_view kUDPBeyondIP = "UDP length beyond its IP packet";
constexpr std::string_view kShortTCP = "TCP header cut short";
constexpr std::string_view kBadTCPHeader = "TCP header length that cannot be";

// Header numbers that may stand first in a reassembled IPv6 datagram ahead of UDP or TCP.
// network() lets fragments naming one of them through although neither protocol test passes.
bool isIPv6Extension(std::uint8_t next) {
  return next == 0 || next == 43 || next == 60 || next == 51;
}

}  // namespace

// Holds what outlasts one record: the fragment table, the stream table and the counters. Member
// order matters, since members are built in the order declared and `streams` is handed references
// to `sink` and `counters`.
struct Decoder::State {
  State(const CaptureFilter& f, EventSink& s, const DecoderLimits& l)
      : filter(f),
        sink(s),
        fragments(l, &State::reportFrom, this),
        streams(f.BothDirections, l, s, counters) {}

  CaptureFilter filter;
  EventSink& sink;
  DecoderCounters counters;
  detail::FragmentTable fragments;
  detail::StreamTable streams;
  std::vector<std::uint32_t> unknownLinks;  // each told once
  // Borrowed from the caller and set at the start of decode(). It may dangle once that call
  // returns, so only code running under decode() may read it.
  const Record* record = nullptr;

  // The fragment table calls back through a plain function and a context pointer. This turns the
  // context back into the State, so its reports are counted like the others.
  static void reportFrom(void* self, std::string_view text, std::optional<std::uint64_t> count,
                         std::optional<std::uint64_t> offset) {
    static_cast<State*>(self)->report(text, count, offset);
  }
  void report(std::string_view text, std::optional<std::uint64_t> count,
              std::optional<std::uint64_t> offset) {
    ++counters.Reports;
    sink.onReport(Report{text, count, offset});
  }
  // For faults in the record being decoded. It reads `record`, so it must not be called from
  // finish().
  void report(std::string_view text) { report(text, std::nullopt, record->Offset); }

  // True when the frame was longer on the wire than what was kept, as with 1500 bytes sent and 96
  // captured. A short header is then blamed on the capture, not on the sender.
  bool cut() const { return record->OriginalLength > record->Data.size(); }

  bool addressMatches(const IPAddress& a) const { return !filter.Address || *filter.Address == a; }

  // Which way the filter passes a packet between these ends, if at all.
  std::optional<Direction> match(const Endpoint& source, const Endpoint& destination,
                                 bool replies) const {
    // Without a port only the address can tell the direction. With neither set, each packet counts
    // as kToPort.
    if (!filter.Port) {
      if (!filter.Address || *filter.Address == destination.Address) return Direction::kToPort;
      if (replies && *filter.Address == source.Address) return Direction::kFromPort;
      return std::nullopt;
    }
    // The destination is tested first, so a packet with the watched port at both ends is kToPort
    // if its destination address matches too.
    if (destination.Port == *filter.Port && addressMatches(destination.Address)) {
      return Direction::kToPort;
    }
    if (replies && source.Port == *filter.Port && addressMatches(source.Address)) {
      return Direction::kFromPort;
    }
    return std::nullopt;
  }

  void decode(const Record& r) {
    record = &r;
    ++counters.Records;
    // Both tables expire on each record, even one later skipped, because capture time is the only
    // clock. Time-outs may therefore reach the sink before anything from this record.
    fragments.expire(r.Time.total());
    streams.expire(r.Time);
    detail::LinkPayload link = detail::linkPayload(r.LinkType, r.Data);
    if (!link.Error.empty()) return report(link.Error);
    detail::IPPacket packet;
    std::string_view error;
    detail::IPStatus status;
    switch (link.Kind) {
      case detail::Network::kIPv4:
        status = detail::readIPv4(link.Bytes, packet, error);
        break;
      case detail::Network::kIPv6:
        status = detail::readIPv6(link.Bytes, packet, error);
        break;
      case detail::Network::kUnknownLink:
        // The list stops at 64 types, which bounds both its memory and this linear search. Types
        // first seen after that are skipped without a report.
        if (std::find(unknownLinks.begin(), unknownLinks.end(), r.LinkType) == unknownLinks.end() &&
            unknownLinks.size() < 64) {
          unknownLinks.push_back(r.LinkType);
          report(kUnknownLink, r.LinkType, r.Offset);
        }
        return;
      default:
        return;  // ARP and the rest: not traffic we watch
    }
    if (status == detail::IPStatus::kCut) {
      if (watched(packet)) report(cut() ? kSnapCut : error);
      return;
    }
    if (status == detail::IPStatus::kDamaged) return report(error);
    network(packet);
  }

  // Whether a packet cut short may be traffic the filter passes, so that a capture cut by its
  // snap length reports what is watched, not every other port's packets too.
  bool watched(const detail::IPPacket& packet) const {
    // Both addresses still at their defaults mean the cut came before they were known. The packet
    // can't be ruled out, so it is reported.
    if (packet.Source == IPAddress{} && packet.Destination == IPAddress{}) return true;
    bool udp = packet.Protocol == kProtocolUDP && filter.Udp;
    bool tcp = packet.Protocol == kProtocolTCP && filter.Tcp;
    if (!udp && !tcp) return false;
    if (filter.Address && *filter.Address != packet.Destination &&
        *filter.Address != packet.Source) {
      return false;
    }
    // UDP and TCP both start with the two ports, in four bytes. A later fragment or a shorter
    // payload doesn't show them, so the packet counts as possibly watched.
    if (!filter.Port || packet.FragmentOffset != 0 || packet.Payload.size() < 4) return true;
    std::uint16_t source = be16(packet.Payload.data());
    std::uint16_t destination = be16(packet.Payload.data() + 2);
    return destination == *filter.Port || source == *filter.Port;
  }

  void network(detail::IPPacket& packet) {
    bool udp = packet.Protocol == kProtocolUDP && filter.Udp;
    bool tcp = packet.Protocol == kProtocolTCP && filter.Tcp;
    // An IPv6 fragment may name the extension headers inside the datagram rather than its
    // transport, which only reassembly shows.
    bool inner = packet.Fragment && packet.Source.V6 && isIPv6Extension(packet.Protocol);
    if (!udp && !tcp && !inner) return;
    // Either end may match, as the direction is settled later. Testing addresses here keeps other
    // hosts' fragments out of the table; ports must wait, since only the first fragment carries
    // them.
    if (filter.Address && *filter.Address != packet.Destination &&
        *filter.Address != packet.Source) {
      return;
    }
    if (packet.Fragment) {
      osc::ByteView whole;
      // False means the datagram is still incomplete or was dropped, with nothing to pass on yet.
      // On true, `whole` views the table's own buffer, so it must be used before the next fragment
      // is added.
      if (!fragments.add(packet, record->Time.total(), record->Offset, whole)) return;
      if (packet.Source.V6) {
        std::string_view error;
        // The copy keeps the addresses while the walk over the extension headers finds the real
        // protocol and payload.
        detail::IPPacket inner = packet;
        inner.Fragment = false;
        if (!detail::walkIPv6Extensions(packet.Protocol, whole, inner, error)) {
          return report(error);
        }
        packet.Protocol = inner.Protocol;
        packet.Payload = inner.Payload;
        // The filter is asked again because the earlier test may have passed on an extension
        // header alone. One that turns out to hold TCP is dropped here when only UDP is wanted.
        if (!(packet.Protocol == kProtocolUDP && filter.Udp) &&
            !(packet.Protocol == kProtocolTCP && filter.Tcp)) {
          return;
        }
      } else {
        packet.Payload = whole;
      }
    }
    if (packet.Protocol == kProtocolUDP) {
      datagram(packet);
    } else {
      segment(packet);
    }
  }

  void datagram(const detail::IPPacket& packet) {
    osc::ByteView bytes = packet.Payload;
    if (bytes.size() < 8) return report(cut() ? kSnapCut : kShortUDP);
    std::size_t length = be16(bytes.data() + 4);
    if (length < 8) return report(kBadUDPLength);
    // The UDP length may be smaller than the IP payload but not larger. With a length of 12 in 20
    // bytes, the payload is 4 bytes and the last 8 are ignored.
    if (length > bytes.size()) return report(cut() ? kSnapCut : kUDPBeyondIP);
    UDPDatagram d;
    d.Source = Endpoint{packet.Source, be16(bytes.data())};
    d.Destination = Endpoint{packet.Destination, be16(bytes.data() + 2)};
    std::optional<Direction> way = match(d.Source, d.Destination, filter.BothDirections);
    if (!way) return;
    d.Way = *way;
    d.Time = record->Time;
    d.Payload = bytes.subspan(8, length - 8);
    d.Offset = record->Offset;
    ++counters.Matched;
    ++counters.Datagrams;
    sink.onDatagram(d);
  }

  void segment(const detail::IPPacket& packet) {
    osc::ByteView bytes = packet.Payload;
    if (bytes.size() < 20) return report(cut() ? kSnapCut : kShortTCP);
    // The upper four bits count 32-bit words: 0x50 gives 5, so 20 bytes, and the largest value,
    // 15, gives 60.
    std::size_t header = std::size_t{bytes[12]} >> 4 << 2;
    if (header < 20 || header > bytes.size()) return report(kBadTCPHeader);
    detail::Segment s;
    s.Source = Endpoint{packet.Source, be16(bytes.data())};
    s.Destination = Endpoint{packet.Destination, be16(bytes.data() + 2)};
    // Both ways go to the stream table, whichever it passes on: a reset or an acknowledgment
    // from the other end still ends a flow or shows a hole in it.
    if (filter.Port || filter.Address) {
      // Replies are asked for whatever BothDirections says. With no port or address set, `Way`
      // stays empty and the stream table has to settle the direction.
      s.Way = match(s.Source, s.Destination, true);
      if (!s.Way) return;
    }
    s.Sequence = be32(bytes.data() + 4);
    s.Acknowledgment = be32(bytes.data() + 8);
    s.Flags = bytes[13];
    s.Payload = bytes.subspan(header);
    s.Time = record->Time;
    s.Offset = record->Offset;
    // Matched leaves out replies taken in only to follow the connection, while Segments counts
    // them.
    if (!s.Way || *s.Way == Direction::kToPort || filter.BothDirections) ++counters.Matched;
    ++counters.Segments;
    streams.add(s);
  }
};

Decoder::Decoder(const CaptureFilter& filter, EventSink& sink, DecoderLimits limits)
    : state_(std::make_unique<State>(filter, sink, limits)) {}

Decoder::~Decoder() = default;

void Decoder::decode(const Record& record) { state_->decode(record); }

// Incomplete datagrams are reported before the open flows are ended. The fragment table supplies
// its own offset, so the last record is not needed for that report.
void Decoder::finish() {
  state_->fragments.finish();
  state_->streams.finish();
}

const DecoderCounters& Decoder::counters() const { return state_->counters; }

}  // namespace veltrum::capture
