// Arbitrary frames through the link, IP, UDP and TCP layers, with tables small enough that
// their bounds are reached: every view given is read (so one past its storage is found by the
// address sanitizer), and a flow's events must keep their order.
//
// Input: one byte choosing the link type, one of filter flags (bit 0: port 9000 only; bit 1: the
// replies too; bit 2: UDP left out), then frames, each after one byte of time step in seconds
// and two bytes of length.
#include <cstddef>
#include <cstdint>

#include "capture/capture.h"
#include "checking_sink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veltrum::capture;
  static constexpr std::uint32_t kLinks[] = {kLinkEthernet, kLinkLinuxSll, kLinkLinuxSll2,
                                             kLinkNull,     kLinkLoop,     kLinkRaw,
                                             kLinkIPv4,     kLinkIPv6,     147};
  if (size < 2) return 0;
  std::uint32_t link = kLinks[data[0] % (sizeof kLinks / sizeof kLinks[0])];
  CaptureFilter filter;
  if (data[1] & 1) filter.Port = 9000;
  filter.BothDirections = (data[1] & 2) != 0;
  filter.Udp = (data[1] & 4) == 0;
  veltrum::fuzz::CheckingSink sink;
  Decoder decoder(filter, sink, veltrum::fuzz::SmallLimits());
  std::size_t at = 2;
  std::int64_t seconds = 0;
  while (at + 3 <= size) {
    seconds += data[at];
    std::size_t length = (std::size_t{data[at + 1]} << 8) | data[at + 2];
    at += 3;
    if (length > size - at) length = size - at;
    Record r;
    r.LinkType = link;
    r.Data = osc::ByteView(data + at, length);
    r.OriginalLength = static_cast<std::uint32_t>(length + (data[1] & 8));
    r.Time.Seconds = seconds;
    r.Offset = at;
    decoder.decode(r);
    at += length;
  }
  decoder.finish();
  sink.expectAllEnded();
  return 0;
}
