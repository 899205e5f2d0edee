// The capture fuzzers' sink: it touches every byte it is given, so a view past its storage is
// found by the address sanitizer, and traps when a flow's events break their order.
#ifndef VELTRUM_FUZZ_CHECKING_SINK_H_
#define VELTRUM_FUZZ_CHECKING_SINK_H_

#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>

#include "capture/capture.h"

namespace veltrum::fuzz {

/// Tables small enough that small inputs reach every bound.
inline capture::DecoderLimits SmallLimits() {
  capture::DecoderLimits limits;
  limits.HeldPerFlow = 512;
  limits.HeldInAll = 2048;
  limits.MaxStreams = 4;
  limits.StreamIdleSeconds = 100;
  limits.MaxFragmentDatagrams = 4;
  limits.FragmentBytesPerDatagram = 1024;
  limits.FragmentBytesInAll = 2048;
  return limits;
}

class CheckingSink : public capture::EventSink {
 public:
  std::uint64_t sum = 0;

  void onDatagram(const capture::UDPDatagram& d) override { touch(d.Payload); }
  void onFlowOpened(const capture::TCPFlow& f, const capture::CaptureTime&) override {
    // Each flow opens once, and only after the earlier flow of its number ended.
    if (!open_.emplace(key(f), true).second) std::abort();
  }
  void onFlowData(const capture::TCPFlow& f, const capture::CaptureTime&,
                  osc::ByteView bytes) override {
    expectOpen(f);
    if (bytes.empty()) std::abort();
    touch(bytes);
  }
  void onFlowGap(const capture::TCPFlow& f, const capture::CaptureTime&,
                 std::uint64_t lost) override {
    expectOpen(f);
    if (lost == 0) std::abort();
  }
  void onFlowEnded(const capture::TCPFlow& f, const capture::CaptureTime&,
                   capture::FlowEnd) override {
    expectOpen(f);
    open_.erase(key(f));
  }
  void onReport(const capture::Report& r) override {
    if (r.Text.empty()) std::abort();
  }
  /// After finish(): every flow has ended.
  void expectAllEnded() const {
    if (!open_.empty()) std::abort();
  }

 private:
  static std::pair<std::uint64_t, int> key(const capture::TCPFlow& f) {
    return {f.Stream, static_cast<int>(f.Way)};
  }
  void expectOpen(const capture::TCPFlow& f) const {
    if (open_.find(key(f)) == open_.end()) std::abort();
  }
  void touch(osc::ByteView bytes) {
    for (std::uint8_t b : bytes) sum += b;
  }
  std::map<std::pair<std::uint64_t, int>, bool> open_;
};

}  // namespace veltrum::fuzz

#endif  // VELTRUM_FUZZ_CHECKING_SINK_H_
