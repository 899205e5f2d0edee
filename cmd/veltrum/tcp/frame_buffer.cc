#include "tcp/frame_buffer.h"

#include <algorithm>
#include <utility>

namespace veltrum {
namespace {

constexpr std::size_t kUncountedFrame = 4096;
// A big frame grows by at most this much at once, so a frame near the bound does not briefly
// hold twice its size.
constexpr std::size_t kMaxGrowth = 4 * 1024 * 1024;

}  // namespace

bool FrameBuffer::append(const std::uint8_t* first, const std::uint8_t* last) {
  const auto count = static_cast<std::size_t>(last - first);
  if (count > maxFrame_ - bytes_.size() || !reserve(count) || share_.evicted()) {
    drop();
    return false;
  }
  bytes_.insert(bytes_.end(), first, last);
  return true;
}

osc::Bytes FrameBuffer::take() {
  osc::Bytes frame = std::move(bytes_);
  bytes_ = osc::Bytes();
  share_.release();
  return frame;
}

void FrameBuffer::drop() {
  osc::Bytes().swap(bytes_);
  share_.release();
}

bool FrameBuffer::reserve(std::size_t count) {
  const std::size_t size = bytes_.size();
  const std::size_t capacity = bytes_.capacity();
  if (count <= capacity - size) return true;
  const std::size_t wanted =
      std::min(std::max(size + count, capacity + std::min(capacity, kMaxGrowth)), maxFrame_);
  // Counted before the allocation, so the budget is never overrun while it is made.
  if (wanted > kUncountedFrame &&
      !share_.grow(wanted - (capacity > kUncountedFrame ? capacity : 0))) {
    return false;
  }
  bytes_.reserve(wanted);
  return true;
}

}  // namespace veltrum
