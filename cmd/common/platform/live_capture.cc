#include "live_capture.h"

#include <utility>

#include "pcap_calls.h"

namespace veltrum {
namespace {

// Room for a burst, frames waiting while veltrum is not scheduled. In immediate mode Linux's
// ring gives every frame a slot of the snap length or the link's MTU (64 KiB on loopback, where
// each datagram also takes two, as sent and as received), so 32 MiB held a few milliseconds of
// 100,000 datagrams a second and dropped on a busy machine; 128 MiB held them.
constexpr int kCaptureBuffer = 128 * 1024 * 1024;
// How long a dispatch waits for a first frame, so the capturing thread comes back to read the
// drop count now and then even when nothing comes.
constexpr int kDispatchWaitMilliseconds = 100;

const detail::PcapCalls* loaded() {
  std::string ignored;
  return detail::pcapCalls(ignored);
}

osc::Error captureError(const std::string& device, std::string_view reason) {
  return osc::Error{"capture " + device + ": " + std::string(reason)};
}

}  // namespace

osc::Result<LiveCapture> LiveCapture::open(const std::string& device, const std::string& filter) {
  std::string missing;
  const detail::PcapCalls* pcap = detail::pcapCalls(missing);
  if (pcap == nullptr) return captureError(device, missing);
  char errorBuffer[detail::kPcapErrorBuffer] = {};
  void* handle = pcap->create(device.c_str(), errorBuffer);
  if (handle == nullptr) return captureError(device, errorBuffer);
  // Closed on every way out until the capture owns it.
  struct Closer {
    const detail::PcapCalls* pcap;
    void* handle;
    ~Closer() {
      if (handle != nullptr) pcap->close(handle);
    }
  } closer{pcap, handle};
  pcap->setSnapLength(handle, kCaptureSnapLength);
  pcap->setImmediateMode(handle, 1);
  pcap->setBufferSize(handle, kCaptureBuffer);
  pcap->setTimeout(handle, kDispatchWaitMilliseconds);
  if (pcap->setTimePrecision != nullptr) {
    pcap->setTimePrecision(handle, detail::kPcapPrecisionNano);
  }
  if (const int status = pcap->activate(handle); status < 0) {
    const std::string said = pcap->lastError(handle);
    std::string reason = said.empty() ? pcap->statusText(status) : said;
    if (status == detail::kPcapErrorPermission) {
      reason = std::string("permission denied: ") + pcap->privilegeNeeded;
    }
    return captureError(device, reason);
  }
  if (pcap->setFilter(handle, filter.c_str()) != 0) {
    return captureError(device, "filter \"" + filter + "\": " + pcap->lastError(handle));
  }
  const bool nano =
      pcap->timePrecision != nullptr && pcap->timePrecision(handle) == detail::kPcapPrecisionNano;
  const auto linkType = static_cast<std::uint32_t>(pcap->linkType(handle));
  closer.handle = nullptr;
  return LiveCapture(handle, device, linkType, nano ? 9 : 6);
}

LiveCapture::LiveCapture(LiveCapture&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      device_(std::move(other.device_)),
      linkType_(other.linkType_),
      timeDigits_(other.timeDigits_) {}

LiveCapture& LiveCapture::operator=(LiveCapture&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) loaded()->close(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    device_ = std::move(other.device_);
    linkType_ = other.linkType_;
    timeDigits_ = other.timeDigits_;
  }
  return *this;
}

LiveCapture::~LiveCapture() {
  if (handle_ != nullptr) loaded()->close(handle_);
}

osc::Result<std::size_t> LiveCapture::dispatch(FrameCallback take, void* context) {
  const detail::PcapCalls* pcap = loaded();
  const int got = pcap->dispatch(handle_, timeDigits_ == 9, take, context);
  if (got < 0) return captureError(device_, pcap->lastError(handle_));
  return static_cast<std::size_t>(got);
}

std::optional<std::uint64_t> LiveCapture::drops() {
  std::uint64_t count = 0;
  if (loaded()->drops(handle_, count) != 0) return std::nullopt;
  return count;
}

}  // namespace veltrum
