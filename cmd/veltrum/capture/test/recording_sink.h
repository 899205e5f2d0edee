// A sink that writes every event as a short line, so a test compares what the decoder gave
// with a list of lines.
#ifndef VELTRUM_CAPTURE_TEST_RECORDING_SINK_H_
#define VELTRUM_CAPTURE_TEST_RECORDING_SINK_H_

#include <string>
#include <vector>

#include "capture/capture.h"

namespace veltrum::capture::test {

/// A filter on `port`, with the replies when `both`, at `address` when given.
inline CaptureFilter Watch(std::uint16_t port, bool both = false,
                           std::optional<IPAddress> address = std::nullopt) {
  CaptureFilter f;
  f.Port = port;
  f.BothDirections = both;
  f.Address = address;
  return f;
}

class RecordingSink : public EventSink {
 public:
  std::vector<std::string> lines;

  void onDatagram(const UDPDatagram& d) override {
    lines.push_back("udp " + d.Source.text() + ">" + d.Destination.text() + " " + Way(d.Way) + " " +
                    Text(d.Payload));
  }
  void onFlowOpened(const TCPFlow& f, const CaptureTime&) override {
    lines.push_back("open " + Name(f) + (f.MidStream ? " mid" : ""));
  }
  void onFlowData(const TCPFlow& f, const CaptureTime&, osc::ByteView bytes) override {
    // Adjacent data of one flow joins, so tests do not depend on how segments were cut.
    std::string head = "data " + Name(f) + " ";
    if (!lines.empty() && lines.back().starts_with(head)) {
      lines.back() += Text(bytes);
    } else {
      lines.push_back(head + Text(bytes));
    }
  }
  void onFlowGap(const TCPFlow& f, const CaptureTime&, std::uint64_t lost) override {
    lines.push_back("gap " + Name(f) + " " + std::to_string(lost));
  }
  void onFlowEnded(const TCPFlow& f, const CaptureTime&, FlowEnd why) override {
    static constexpr const char* kWhy[] = {"fin", "reset", "idle", "evicted", "end"};
    lines.push_back("end " + Name(f) + " " + kWhy[static_cast<int>(why)]);
  }
  void onReport(const Report& r) override { lines.push_back("report " + r.line()); }

  static std::string Way(Direction way) { return way == Direction::kToPort ? "to" : "from"; }
  static std::string Name(const TCPFlow& f) {
    return std::to_string(f.Stream) + " " + Way(f.Way) + " " + f.Source.text() + ">" +
           f.Destination.text();
  }
  static std::string Text(osc::ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }
};

}  // namespace veltrum::capture::test

#endif  // VELTRUM_CAPTURE_TEST_RECORDING_SINK_H_
