#include "capture/watch.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "capture/capture.h"
#include "output.h"
#include "platform/file.h"
#include "platform/live_capture.h"
#include "platform/net.h"
#include "receiver_settings.h"
#include "slip_bytes.h"
#include "stats.h"
#include "tcp/framer.h"
#include "udp/receiver.h"
#include "writer.h"

namespace veltrum {
namespace {

constexpr int kExitRead = 0;
constexpr int kExitFailed = 1;

// How often a live capture's drop count is read for --stats.
constexpr auto kDropsInterval = std::chrono::milliseconds(50);

// What the decoder passes: the protocol, the port and, unless it is any, the address.
osc::Result<capture::CaptureFilter> captureFilter(const Settings& settings) {
  capture::CaptureFilter filter;
  filter.Udp = settings.Protocol == Protocol::kUDP;
  filter.Tcp = !filter.Udp;
  filter.BothDirections = settings.Replies;
  capture::IPAddress address;
  if (std::optional<std::array<std::uint8_t, 16>> v6 = parseIPv6(settings.IP)) {
    if (settings.Port < 0 || settings.Port > 65535) {
      return osc::Error{"address " + std::to_string(settings.Port) + ": invalid port"};
    }
    address.Bytes = *v6;
    address.V6 = true;
    if (*v6 != std::array<std::uint8_t, 16>{}) filter.Address = address;
  } else {
    // The same checks, and texts, as a socket's address.
    osc::Result<IPv4Address> resolved = resolveIPv4(netAddress(settings));
    if (!resolved) return resolved.error();
    const std::uint32_t host = resolved->Host;
    address.Bytes = {static_cast<std::uint8_t>(host >> 24), static_cast<std::uint8_t>(host >> 16),
                     static_cast<std::uint8_t>(host >> 8), static_cast<std::uint8_t>(host)};
    if (host != 0) filter.Address = address;
  }
  filter.Port = static_cast<std::uint16_t>(settings.Port);
  return filter;
}

// The kernel's share of the filter: the protocol's port both ways, and every IP fragment after
// the first (which alone carries the port), for the decoder to reassemble.
std::string kernelFilter(const Settings& settings, const capture::CaptureFilter& filter) {
  std::string expression = "(";
  expression += filter.Udp ? "udp" : "tcp";
  expression += " port " + std::to_string(settings.Port);
  expression += ") or (ip[6:2] & 0x1fff != 0) or (ip6[6] = 44)";
  if (filter.Address) expression = "host " + filter.Address->text() + " and (" + expression + ")";
  return expression;
}

void writeReason(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  writeLine(line);
}

// The sender as the live page counts it: IPv4 only, as its tables are.
IPv4Address pageSender(const capture::Endpoint& endpoint) {
  if (endpoint.Address.V6) return {};
  const auto& b = endpoint.Address.Bytes;
  return {
      (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3],
      endpoint.Port};
}

WallTime wallTime(const capture::CaptureTime& time) { return {time.Seconds, time.Nanoseconds}; }

// --time writes a capture's nanoseconds where it has them, else its microseconds.
std::uint8_t timeDigits(const capture::CaptureTime& time) { return time.Digits > 6 ? 9 : 6; }

constexpr std::string_view kFrameOutOfMemory = "out of memory: frame dropped\n";

// Takes the decoder's events into the printers the sockets use.
class Printer final : public capture::EventSink {
 public:
  explicit Printer(const ReceiverSettings& settings) : settings_(settings) {}
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  LineBatch& batch() { return batch_; }

  void onDatagram(const capture::UDPDatagram& datagram) override {
    PacketOrigin origin = originOf(datagram.Source, datagram.Way, datagram.Time);
    if (settings_.Output.Source) {
      source_.clear();
      datagram.Source.append(source_);
      destination_.clear();
      datagram.Destination.append(destination_);
      origin.SourceText = source_;
      origin.DestinationText = destination_;
    }
    const Datagram bytes{datagram.Payload.data(), datagram.Payload.size(), {}, {}};
    printDatagram(bytes, origin, settings_, batch_);
  }

  void onFlowOpened(const capture::TCPFlow& flow, const capture::CaptureTime& /*time*/) override {
    auto state = std::make_unique<Flow>(*this, flow);
    if (flow.Way == capture::Direction::kToPort) connectionOpened();
    flows_[key(flow)] = std::move(state);
  }

  void onFlowData(const capture::TCPFlow& flow, const capture::CaptureTime& time,
                  osc::ByteView bytes) override {
    Flow* f = find(flow);
    if (f == nullptr || f->skip == Skip::kAll || bytes.empty()) return;
    f->origin.Received = wallTime(time);
    f->origin.TimeDigits = timeDigits(time);
    if (f->unknownStart) {
      f->unknownStart = false;
      if (!startMidway(*f, bytes[0])) return;
    }
    if (f->skip == Skip::kToEnd) {
      const auto end = std::find(bytes.begin(), bytes.end(), kSLIPEnd);
      f->skipped += static_cast<std::uint64_t>(end - bytes.begin());
      if (end == bytes.end()) return;
      f->skip = Skip::kNone;
      reportSkipped(*f);
      bytes = bytes.subspan(static_cast<std::size_t>(end - bytes.begin()));
    }
    try {
      while (!bytes.empty() && !f->framer->broken()) {
        bytes = bytes.subspan(f->framer->decode(bytes));
      }
      // A bad size closes a receiver's connection: the rest of the stream, gaps too, is not
      // its traffic any more.
      if (f->framer->broken()) f->skip = Skip::kAll;
    } catch (const std::bad_alloc&) {
      // As a connection does: the frame goes, with one line, and the capture goes on; the
      // stream then resumes as after a gap.
      evicted_.clear();
      batch_.flushUpTo(batch_.text().rfind('\n') + 1);
      writeLine(kFrameOutOfMemory);
      restartAfterLoss(*f);
      return;
    }
    dropEvicted();
  }

  void onFlowGap(const capture::TCPFlow& flow, const capture::CaptureTime& /*time*/,
                 std::uint64_t lost) override {
    Flow* f = find(flow);
    if (f == nullptr || f->skip == Skip::kAll) return;
    reportSkipped(*f);
    std::string& text = batch_.text();
    text += "capture lost ";
    text += std::to_string(lost);
    text += " bytes of ";
    text += f->name;
    const std::optional<TCPFraming> framing = f->unknownStart ? std::nullopt : f->framer->framing();
    if (framing == TCPFraming::kSLIP) {
      text += ": frame dropped, resuming at the next END\n";
    } else if (framing == TCPFraming::kLength) {
      text += ": a size framing cannot resume, rest of the stream skipped\n";
    } else {
      text += " before its framing was known: stream skipped\n";
    }
    restartAfterLoss(*f);
    batch_.flushIfFull();
  }

  void onFlowEnded(const capture::TCPFlow& flow, const capture::CaptureTime& /*time*/,
                   capture::FlowEnd /*why*/) override {
    auto it = flows_.find(key(flow));
    if (it == flows_.end()) return;
    // An unfinished frame goes quietly, as when a connection ends; bytes skipped before the
    // first END are said.
    if (it->second->skip == Skip::kToEnd) reportSkipped(*it->second);
    flows_.erase(it);
    if (flow.Way == capture::Direction::kToPort) connectionClosed();
  }

  void onReport(const capture::Report& report) override { printReport(report.line(), batch_); }

 private:
  enum class Skip : std::uint8_t { kNone, kToEnd, kAll };

  struct Flow {
    Flow(Printer& printer, const capture::TCPFlow& flow)
        : printer(printer),
          name("tcp " + flow.Source.text() + " > " + flow.Destination.text()),
          source(flow.Source.text()),
          destination(flow.Destination.text()),
          origin(printer.originOf(flow.Source, flow.Way, {})),
          unknownStart(flow.MidStream) {
      origin.SourceText = source;
      origin.DestinationText = destination;
      framer.emplace(printer.settings_.Framing, sink(), printer.budget_, evicted());
    }

    FrameSink sink() {
      return [this](StreamFrame frame) {
        printer.printFrame(*this, frame);
        return true;
      };
    }
    std::function<void()> evicted() {
      return [this] { printer.evicted_.push_back(this); };
    }

    Printer& printer;
    const std::string name;  // "tcp A > B", for the lines about the stream itself
    const std::string source;
    const std::string destination;
    PacketOrigin origin;
    std::optional<Framer> framer;
    Skip skip = Skip::kNone;
    // Began before the capture (or lost its start) and no byte has come since.
    bool unknownStart;
    bool joinedMidway = false;  // skipping to the first END of a stream joined mid-way
    std::uint64_t skipped = 0;  // bytes passed over before that END
  };

  static std::uint64_t key(const capture::TCPFlow& flow) {
    return flow.Stream * 2 + (flow.Way == capture::Direction::kFromPort ? 1 : 0);
  }

  Flow* find(const capture::TCPFlow& flow) {
    auto it = flows_.find(key(flow));
    return it == flows_.end() ? nullptr : it->second.get();
  }

  PacketOrigin originOf(const capture::Endpoint& source, capture::Direction way,
                        const capture::CaptureTime& time) const {
    PacketOrigin origin;
    origin.Source = pageSender(source);
    origin.Received = wallTime(time);
    origin.TimeDigits = timeDigits(time);
    origin.Reply = way == capture::Direction::kFromPort;
    return origin;
  }

  // The first byte of a stream that began before the capture: where its frames can be found
  // from. False when they cannot, after saying so.
  bool startMidway(Flow& f, std::uint8_t first) {
    std::optional<TCPFraming> framing = f.framer->framing();
    // Only an END tells where a frame begins, and for auto that the stream is SLIP.
    if (!framing && first == kSLIPEnd) return true;
    if (framing == TCPFraming::kSLIP) {
      f.skip = Skip::kToEnd;
      f.joinedMidway = true;
      return true;
    }
    batch_.text() += f.name;
    batch_.text() += framing ? " began before the capture: a size framing cannot find a packet's "
                               "start, stream skipped\n"
                             : " began before the capture: its framing cannot be told, stream "
                               "skipped\n";
    batch_.flushIfFull();
    f.skip = Skip::kAll;
    return false;
  }

  // Bytes of the stream are gone: SLIP drops the frame under way (a new decoder) and takes
  // nothing until an END; a size framing, or one not yet known, cannot find a start again.
  void restartAfterLoss(Flow& f) {
    const std::optional<TCPFraming> framing = f.unknownStart ? std::nullopt : f.framer->framing();
    if (framing != TCPFraming::kSLIP) {
      f.skip = Skip::kAll;
      return;
    }
    f.framer.emplace(TCPFraming::kSLIP, f.sink(), budget_, f.evicted());
    f.skip = Skip::kToEnd;
    f.skipped = 0;
  }

  // The bytes of a stream joined mid-way that came before its first END.
  void reportSkipped(Flow& f) {
    if (f.joinedMidway && f.skipped != 0) {
      batch_.text() += f.name + " began before the capture: " + std::to_string(f.skipped) +
                       " bytes skipped up to the first END\n";
      batch_.flushIfFull();
    }
    f.joinedMidway = false;
  }

  // A frame as a connection's consumer prints it.
  void printFrame(Flow& f, const StreamFrame& frame) {
    if (frame) {
      printPacket(*frame, f.origin, settings_, batch_);
    } else {
      printUnusablePacket(frame.error().text, batch_);
    }
  }

  // The budget chose these flows' unfinished frames to go.
  void dropEvicted() {
    for (Flow* f : evicted_) {
      if (std::optional<osc::Error> report = f->framer->dropEvictedFrame()) {
        printReport(report->text, batch_);
      }
    }
    evicted_.clear();
  }

  const ReceiverSettings& settings_;
  FrameBudget budget_;
  std::unordered_map<std::uint64_t, std::unique_ptr<Flow>> flows_;
  std::vector<Flow*> evicted_;
  std::string source_;
  std::string destination_;
  LineBatch batch_;
};

// A descriptor read in the reader's chunks. The lines gathered are written before each read,
// which may wait: a pipe from a live capture elsewhere shows each packet as it comes.
class FileSource final : public capture::ByteSource {
 public:
  FileSource(int fd, LineBatch& batch) : fd_(fd), batch_(batch) {}

  osc::Result<std::size_t> read(std::span<std::uint8_t> out) override {
    batch_.flush();
    int error = 0;
    const std::ptrdiff_t got =
        readSome(fd_, {reinterpret_cast<char*>(out.data()), out.size()}, error);
    if (got < 0) return osc::Error{systemReason(error)};
    return static_cast<std::size_t>(got);
  }

 private:
  int fd_;
  LineBatch& batch_;
};

// What a live capture's frames go through.
struct LiveContext {
  capture::Decoder& decoder;
  std::uint32_t linkType;
  std::uint8_t timeDigits;
};

void decodeFrame(void* context, const CapturedFrame& frame) {
  const auto& live = *static_cast<const LiveContext*>(context);
  capture::Record record;
  record.LinkType = live.linkType;
  record.Time = {frame.Seconds, frame.Nanoseconds, live.timeDigits};
  record.Data = {frame.Data, frame.Length};
  record.OriginalLength = frame.OriginalLength;
  count(Counter::kCaptured);
  live.decoder.decode(record);
}

}  // namespace

int readCapture(const Settings& settings, const ReceiverSettings& receiver) {
  osc::Result<capture::CaptureFilter> filter = captureFilter(settings);
  if (!filter) {
    writeReason(filter.error().text);
    return kExitFailed;
  }
  const bool standardInput = settings.Read == "-";
  const std::string name = standardInput ? "standard input" : settings.Read;
  FileDescriptor file;
  if (!standardInput) {
    int error = 0;
    file = openForReading(settings.Read, error);
    if (!file.valid()) {
      writeReason("open " + name + ": " + systemReason(error));
      return kExitFailed;
    }
  }
  countCapture(false);
  Printer printer(receiver);
  FileSource source(standardInput ? kStandardInput : file.get(), printer.batch());
  capture::CaptureReader reader(source);
  capture::Decoder decoder(*filter, printer);
  capture::Record record;
  capture::Report report;
  for (;;) {
    switch (reader.next(record, report)) {
      case capture::ReadStatus::kRecord:
        count(Counter::kCaptured);
        decoder.decode(record);
        break;
      case capture::ReadStatus::kSkipped:
        printer.onReport(report);
        break;
      case capture::ReadStatus::kFailed:
        decoder.finish();
        printer.batch().flush();
        writeReason("read " + name + ": " + report.line());
        return kExitFailed;
      case capture::ReadStatus::kEnd:
        decoder.finish();
        printer.batch().flush();
        return kExitRead;
    }
  }
}

int captureLive(const Settings& settings, const ReceiverSettings& receiver) {
  osc::Result<capture::CaptureFilter> filter = captureFilter(settings);
  if (!filter) {
    writeReason(filter.error().text);
    return kExitFailed;
  }
  osc::Result<LiveCapture> live =
      LiveCapture::open(settings.Capture, kernelFilter(settings, *filter));
  if (!live) {
    writeReason(live.error().text);
    return kExitFailed;
  }
  countCapture(true);
  Printer printer(receiver);
  capture::Decoder decoder(*filter, printer);
  LiveContext context{decoder, live->linkType(), live->timeDigits()};
  auto dropsReadAt = std::chrono::steady_clock::now();
  for (;;) {
    osc::Result<std::size_t> got = live->dispatch(&decodeFrame, &context);
    printer.batch().flush();
    if (!got) {
      writeReason(got.error().text);
      return kExitFailed;
    }
    if (settings.Stats > 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now - dropsReadAt >= kDropsInterval) {
        dropsReadAt = now;
        if (std::optional<std::uint64_t> drops = live->drops()) storeCaptureDrops(*drops);
      }
    }
  }
}

}  // namespace veltrum
