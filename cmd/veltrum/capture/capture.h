// Captured traffic decoded by our own layers: capture files (pcap and pcapng) read into records,
// and records taken through the link, IP, UDP and TCP layers into datagrams and stream bytes.
// Nothing here knows threads, sockets or the command line; every read is bounded, and what is
// damaged or lost comes out as a Report, never as something decoded from the wrong bytes.
//
//   FileSource file(fd);                      // the command's ByteSource over a descriptor
//   capture::CaptureReader reader(file);
//   capture::Decoder decoder(filter, sink);   // sink: the command's capture::EventSink
//   capture::Record record;
//   capture::Report report;
//   for (;;) {
//     auto status = reader.next(record, report);
//     if (status == capture::ReadStatus::kRecord) decoder.decode(record);
//     else if (status == capture::ReadStatus::kSkipped) sink.onReport(report);
//     else break;                             // kEnd, or kFailed with `report` saying why
//   }
//   decoder.finish();                         // ends every stream still open
//
// Lifetimes: a Record's Data points into the reader's buffer and lives until the next call of
// next(); every view an event carries lives until the sink's call returns.
//
// The texts of the reports, by layer (a Report's line adds the count and " at byte N"):
//   file, reading ends (kFailed): "the capture is empty", "not a pcap or pcapng capture: unknown
//     magic number", "the capture ends inside its file header", "the capture ends inside a
//     packet", "the capture ends inside a block", "packet length beyond any snap length",
//     "block length that cannot be", "block whose two lengths disagree", "section header with
//     an unknown byte-order magic", "unsupported pcapng version", "section header too short",
//     or the ByteSource's own error text;
//   file, reading goes on (kSkipped): "packet longer than the snap length, skipped", "block too
//     long to hold, skipped", "packet longer than its block, skipped", "packet of an interface
//     not described, skipped", "too many interfaces, one skipped", "interface time resolution
//     not supported", "block with damaged options, its options skipped", "interface block too
//     short";
//   link and IP: "packets of an unknown link type skipped, link type" (once per type, with it),
//     "frame too short for its link header", "IP packet of another version than its link
//     says", "IPv4 header length that cannot be", "IPv4 total length shorter than its header",
//     "IP packet longer than its frame", "packet cut by the capture's snap length, skipped",
//     "IPv6 header cut short", "IPv6 extension header beyond its packet", "IPv6 extension
//     headers past the bound", "IPv6 jumbogram, not decoded";
//   fragments: "IP fragments overlap with other bytes, the first copy kept", "fragmented IP
//     datagram timed out incomplete", "fragmented IP datagrams incomplete at the end of the
//     capture:" (once, with their count), "fragmented IP datagram past its bound, dropped",
//     "fragment table full, oldest incomplete datagrams dropped:" (with the count so far, at
//     its first and every doubling), "IP fragments disagree on the datagram's end, dropped";
//   UDP and TCP: "UDP header cut short", "UDP length shorter than its header", "UDP length
//     beyond its IP packet", "TCP header cut short", "TCP header length that cannot be", "TCP
//     segments overlap with other bytes, the first copy kept", "TCP stream table full, least
//     recently used streams ended:" (with the count so far, at its first and every doubling).
// Bytes a TCP flow lost are not a report but an onFlowGap event, for the framer to hear of.
#ifndef VELTRUM_CAPTURE_CAPTURE_H_
#define VELTRUM_CAPTURE_CAPTURE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "osc/bytes.h"
#include "osc/result.h"

namespace veltrum::capture {

/// Link types a record may carry, by their numbers in capture files.
enum LinkType : std::uint32_t {
  kLinkNull = 0,      // BSD loopback: a 4-byte family in the writer's byte order
  kLinkEthernet = 1,  // with 802.1Q and 802.1ad tags, stacked
  kLinkRaw12 = 12,    // raw IP under older systems' numbers
  kLinkRaw14 = 14,
  kLinkRaw = 101,       // raw IPv4 or IPv6, told apart by the version
  kLinkLoop = 108,      // BSD loopback with the family in network byte order
  kLinkLinuxSll = 113,  // Linux cooked capture (the "any" interface)
  kLinkIPv4 = 228,
  kLinkIPv6 = 229,
  kLinkLinuxSll2 = 276,  // Linux cooked capture, version 2
};

/// A capture time: seconds since 1970 and nanoseconds within them. `Digits` is how many decimal
/// digits of the fraction the capture really holds (6 for microseconds, 9 for nanoseconds),
/// so the time can be shown to its full resolution and no further.
struct CaptureTime {
  std::int64_t Seconds = 0;
  std::uint32_t Nanoseconds = 0;
  std::uint8_t Digits = 6;

  /// Nanoseconds since 1970, for time-outs and ordering; times a file may claim beyond a few
  /// thousand million seconds either way count as the bound they pass, so sums of times and
  /// time-outs never overflow.
  std::int64_t total() const {
    constexpr std::int64_t kBound = std::int64_t{1} << 32;  // seconds: the year 2106 and on
    std::int64_t seconds = Seconds < -kBound ? -kBound : Seconds > kBound ? kBound : Seconds;
    return seconds * 1'000'000'000 + Nanoseconds;
  }
};

/// One captured frame. `Data` points into the reader's buffer (or the live capture's) and lives
/// until the next record is read.
struct Record {
  std::uint32_t LinkType = kLinkEthernet;
  std::uint32_t Interface = 0;  // pcapng's interface number; 0 for pcap and live
  CaptureTime Time;
  osc::ByteView Data;                   // the bytes captured
  std::uint32_t OriginalLength = 0;     // the frame's length on the wire, >= Data.size()
  std::optional<std::uint64_t> Offset;  // the file position of its block or header
};

/// Something damaged, lost or left aside. `Text` is a fixed text of static storage; `Count` a
/// number it ends with (a link type, bytes lost), where it has one; `Offset` the file position of
/// the block or packet it concerns, where there is one.
struct Report {
  std::string_view Text;
  std::optional<std::uint64_t> Count;
  std::optional<std::uint64_t> Offset;

  /// The report as one line: the text, then " N" for the count, then " at byte N" for the
  /// offset: "unknown link type 147 at byte 24".
  std::string line() const;
};

/// What the reader gives at each step.
enum class ReadStatus {
  kRecord,   // a record; decode it
  kSkipped,  // a report of something skipped; reading goes on
  kFailed,   // a report of why the file cannot be read on; reading has ended
  kEnd,      // the end of the capture, cleanly
};

/// Where the reader's bytes come from: a file, a pipe, memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  /// Up to `out.size()` bytes into `out`: the count, 0 only at the end, or the error that
  /// stopped reading (its text goes into a kFailed report's Text as given).
  virtual osc::Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

/// A ByteSource over bytes in memory, which must outlive it; for tests and fuzzing.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(osc::ByteView bytes, std::size_t chunk = 0)
      : bytes_(bytes), chunk_(chunk) {}
  osc::Result<std::size_t> read(std::span<std::uint8_t> out) override;

 private:
  osc::ByteView bytes_;
  std::size_t chunk_;  // the most each read gives, 0 for no limit: tests cut reads short
};

/// Limits of the file reader.
struct ReaderLimits {
  /// The longest block or record kept; longer ones are reported and skipped.
  std::uint32_t MaxRecord = 256 * 1024;
  /// Interfaces a pcapng section may describe.
  std::uint32_t MaxInterfaces = 1024;
};

/// Reads pcap (both byte orders, micro- and nanosecond times) and pcapng (several sections and
/// interfaces, enhanced, simple and obsolete packet blocks; others skipped) in chunks, holding
/// only the block under way, so a pipe or a file of any size reads in bounded memory.
class CaptureReader {
 public:
  explicit CaptureReader(ByteSource& source, ReaderLimits limits = {});
  ~CaptureReader();
  CaptureReader(const CaptureReader&) = delete;
  CaptureReader& operator=(const CaptureReader&) = delete;

  /// The next step: kRecord fills `record`, kSkipped and kFailed fill `report`. After kFailed
  /// or kEnd every call gives kEnd.
  ReadStatus next(Record& record, Report& report);

  /// The bytes consumed so far.
  std::uint64_t position() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// An IPv4 or IPv6 address; an IPv4 address takes the first four bytes.
struct IPAddress {
  std::array<std::uint8_t, 16> Bytes{};
  bool V6 = false;

  bool operator==(const IPAddress&) const = default;
  /// Dotted decimal, or IPv6's text form (RFC 5952).
  std::string text() const;
  /// The same, appended to `out`, without formatting through printf.
  void append(std::string& out) const;
};

/// An address and a port.
struct Endpoint {
  IPAddress Address;
  std::uint16_t Port = 0;

  bool operator==(const Endpoint&) const = default;
  /// "IP:PORT", with an IPv6 address in brackets.
  std::string text() const;
  /// The same, appended to `out`.
  void append(std::string& out) const;
};

/// Which way traffic goes with respect to the filter's port and address.
enum class Direction {
  kToPort,    // towards the watched port: what its receiver reads
  kFromPort,  // from it: the receiving program's replies
};

/// What the decoder passes on; what it leaves aside it only counts. Independent of any kernel
/// filter, so a file and a live capture choose the same traffic.
struct CaptureFilter {
  bool Udp = true;
  bool Tcp = true;
  /// The watched port; none: every port, every datagram kToPort and, of a TCP connection, the
  /// direction of the first segment seen (a SYN's, as a rule) kToPort and the other kFromPort.
  std::optional<std::uint16_t> Port;
  /// The watched address (the destination towards the port); none: any.
  std::optional<IPAddress> Address;
  /// Also pass what the watched port sends back, as kFromPort.
  bool BothDirections = false;
};

/// One UDP datagram. `Payload` points into the record when the datagram came whole, into the
/// fragment table when it was reassembled; either way it lives until the call returns.
struct UDPDatagram {
  Endpoint Source;
  Endpoint Destination;
  Direction Way = Direction::kToPort;
  CaptureTime Time;
  osc::ByteView Payload;
  std::optional<std::uint64_t> Offset;  // of the record that completed it
};

/// One direction of one TCP connection: the unit whose bytes go through a framer. `Stream`
/// numbers connections from 1 in the order first seen; both directions of one share it.
struct TCPFlow {
  std::uint64_t Stream = 0;
  Direction Way = Direction::kToPort;
  Endpoint Source;
  Endpoint Destination;
  /// No SYN was seen: the capture began while the connection was open, and the first bytes
  /// given may fall in the middle of a frame.
  bool MidStream = false;
};

/// Why a flow ended.
enum class FlowEnd {
  kFin,         // the sender closed it
  kReset,       // a RST
  kIdle,        // no segment for the idle time-out, in capture time
  kEvicted,     // the stream table was full and this stream the least recently used
  kCaptureEnd,  // finish(): the capture ended with the flow open
};

/// Where the decoder's output goes. Each flow's events come in order: opened, then data and
/// gaps, then ended, once; a flow that carries no byte may still be opened and ended.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void onDatagram(const UDPDatagram& datagram) = 0;
  virtual void onFlowOpened(const TCPFlow& flow, const CaptureTime& time) = 0;
  /// The next bytes of the flow, in sequence order, each byte once.
  virtual void onFlowData(const TCPFlow& flow, const CaptureTime& time, osc::ByteView bytes) = 0;
  /// `lost` bytes of the flow the capture does not hold; the next data follows them.
  virtual void onFlowGap(const TCPFlow& flow, const CaptureTime& time, std::uint64_t lost) = 0;
  virtual void onFlowEnded(const TCPFlow& flow, const CaptureTime& time, FlowEnd why) = 0;
  /// Something damaged, lost or left aside in the traffic; decoding goes on.
  virtual void onReport(const Report& report) = 0;
};

/// Bounds of the decoder's tables, all in capture time where they are times.
struct DecoderLimits {
  // Out-of-order bytes held per flow and in all flows, each piece counted with 64 bytes for its
  // keeping; beyond either, the hole before them is given as a gap.
  std::size_t HeldPerFlow = 1 << 20;
  std::size_t HeldInAll = 64 << 20;
  std::size_t MaxStreams = 65536;                    // connections tracked; beyond: LRU eviction
  std::int64_t StreamIdleSeconds = 300;              // a connection silent this long is ended
  std::size_t FragmentBytesPerDatagram = 65535 + 8;  // IPv6 jumbograms are not reassembled
  std::size_t FragmentBytesInAll = 32 << 20;
  std::size_t MaxFragmentDatagrams = 4096;  // datagrams under reassembly at once
  std::int64_t IPv4FragmentSeconds = 30;    // as systems time reassembly out
  std::int64_t IPv6FragmentSeconds = 60;
};

/// Counters of what the decoder saw, for --stats.
struct DecoderCounters {
  std::uint64_t Records = 0;    // records given to decode()
  std::uint64_t Matched = 0;    // records (or reassembled datagrams) the filter passed
  std::uint64_t Datagrams = 0;  // UDP datagrams passed on
  std::uint64_t Segments = 0;   // TCP segments of watched connections, both ways
  std::uint64_t Reports = 0;    // reports made
  std::uint64_t BytesLost = 0;  // TCP bytes given as gaps
};

/// Takes records through the link, IP (with fragment reassembly), UDP and TCP (with stream
/// reassembly) layers into `sink`'s events. Allocates nothing per record on the common path.
class Decoder {
 public:
  /// `sink` outlives the decoder.
  Decoder(const CaptureFilter& filter, EventSink& sink, DecoderLimits limits = {});
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  /// Decodes one record; everything it completes goes to the sink before this returns.
  void decode(const Record& record);

  /// The capture ended: gives what the flows still hold (with gaps for the holes) and ends
  /// every open flow with kCaptureEnd.
  void finish();

  const DecoderCounters& counters() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace veltrum::capture

#endif  // VELTRUM_CAPTURE_CAPTURE_H_
