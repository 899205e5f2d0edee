// Live capture through the system's packet-capture library (libpcap; Npcap's wpcap.dll on
// Windows, loaded when a capture starts): frames of one interface, chosen by a kernel filter.
#ifndef VELTRUM_LIVE_CAPTURE_H_
#define VELTRUM_LIVE_CAPTURE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "osc/result.h"

namespace veltrum {

/// One frame as the capture took it; `Data` lives until the callback returns.
struct CapturedFrame {
  const std::uint8_t* Data = nullptr;
  std::uint32_t Length = 0;          // bytes captured
  std::uint32_t OriginalLength = 0;  // bytes on the wire
  std::int64_t Seconds = 0;
  std::uint32_t Nanoseconds = 0;
};

/// Takes each frame of one dispatch.
using FrameCallback = void (*)(void* context, const CapturedFrame& frame);

/// The bytes of a frame a capture keeps: the most any link carries, so nothing is cut.
inline constexpr int kCaptureSnapLength = 262144;

/// One live capture, in immediate mode (each frame is handed over as it comes, not when a
/// buffer fills), closed when it goes; move-only.
class LiveCapture {
 public:
  /// Starts capturing on the interface `device` the frames that `filter` (the capture library's
  /// filter syntax) passes. Fails with "capture IFACE: " and the reason; without the privilege it
  /// says what is needed ("capturing needs root, or CAP_NET_RAW and CAP_NET_ADMIN on Linux"),
  /// and on Windows without Npcap that it is not installed.
  static osc::Result<LiveCapture> open(const std::string& device, const std::string& filter);

  LiveCapture(LiveCapture&& other) noexcept;
  LiveCapture& operator=(LiveCapture&& other) noexcept;
  LiveCapture(const LiveCapture&) = delete;
  LiveCapture& operator=(const LiveCapture&) = delete;
  ~LiveCapture();

  /// The link type of every frame, by its number in capture files (1 Ethernet, 0 BSD loopback).
  std::uint32_t linkType() const { return linkType_; }
  /// The fraction digits the times hold: 9 where the system gives nanoseconds, else 6.
  std::uint8_t timeDigits() const { return timeDigits_; }

  /// Waits a short while (a tenth of a second at most) for frames and hands each that has
  /// come to `take`; the count, or "capture IFACE: " and the reason when capturing failed.
  osc::Result<std::size_t> dispatch(FrameCallback take, void* context);

  /// Frames the capture dropped since it began (for want of room, by the system and the
  /// interface), or nullopt where the library cannot tell. Call it from the capturing thread.
  std::optional<std::uint64_t> drops();

 private:
  LiveCapture(void* handle, std::string device, std::uint32_t linkType, std::uint8_t timeDigits)
      : handle_(handle), device_(std::move(device)), linkType_(linkType), timeDigits_(timeDigits) {}

  void* handle_ = nullptr;
  std::string device_;
  std::uint32_t linkType_ = 0;
  std::uint8_t timeDigits_ = 6;
};

}  // namespace veltrum

#endif  // VELTRUM_LIVE_CAPTURE_H_
