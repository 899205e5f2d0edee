/*
 * Cuts a stream into packets by the size before each, keeping its place between calls in
 * sizeBytes_ and left_, so a chunk may end anywhere, even inside a size. decode() gathers four
 * size bytes, then copies that many bytes into pending_ and hands the packet to the sink. A packet
 * the budget refuses or evicts is still counted down to its end, which keeps the next size in its
 * right place.
 */
#include "tcp/length_framer.h"

#include <algorithm>
#include <string>
#include <utility>

namespace veltrum {
namespace {

std::string badSizeText(std::int64_t size, std::size_t maxFrame) {
  return "packet size " + std::to_string(size) + " is not from 0 to " + std::to_string(maxFrame) +
         " bytes: connection closed";
}

}  // namespace

LengthFramer::LengthFramer(FrameSink sink, std::size_t maxFrame, FrameBudget* budget,
                           std::function<void()> onEvicted)
    : sink_(std::move(sink)), pending_(maxFrame, budget, std::move(onEvicted)) {}

std::size_t LengthFramer::decode(osc::ByteView bytes) {
  std::size_t at = 0;
  while (at < bytes.size() && !broken_) {
    if (sizeBytes_ < 4) {
      size_[sizeBytes_++] = bytes[at++];
      if (sizeBytes_ < 4) continue;
      const auto size = static_cast<std::int32_t>(
          (std::uint32_t{size_[0]} << 24) | (std::uint32_t{size_[1]} << 16) |
          (std::uint32_t{size_[2]} << 8) | std::uint32_t{size_[3]});
      if (size < 0 || static_cast<std::size_t>(size) > pending_.maxFrame()) {
        broken_ = true;
        sink_(osc::Error{badSizeText(size, pending_.maxFrame())});
        // The whole chunk counts as used whatever the sink answered, so a caller that loops until
        // its chunk is empty comes to an end.
        return bytes.size();
      }
      left_ = static_cast<std::size_t>(size);
      skipping_ = false;
    } else {
      const std::size_t count = std::min(left_, bytes.size() - at);
      const std::uint8_t* first = bytes.data() + at;
      at += count;
      left_ -= count;
      // Only the budget refuses a packet whose size is within the bound.
      if (!skipping_ && !pending_.append(first, first + count)) {
        const bool goOn = sink_(skipPacket());
        if (left_ == 0) sizeBytes_ = 0;
        if (!goOn) return at;
      }
    }
    // An empty packet has nothing to print, as an empty SLIP frame has not.
    if (sizeBytes_ == 4 && left_ == 0) {
      // Reset before the sink is called: a false answer returns at once, and the next call must
      // begin with a size.
      sizeBytes_ = 0;
      if (!skipping_ && !pending_.empty() && !sink_(pending_.take())) return at;
    }
  }
  return broken_ ? bytes.size() : at;
}

std::optional<osc::Error> LengthFramer::dropEvictedFrame() {
  if (!pending_.evicted() || skipping_ || broken_) return std::nullopt;
  pending_.drop();
  // left_ is untouched: a packet of 100000 bytes evicted after 60000 has its other 40000 skipped.
  return skipPacket();
}

osc::Error LengthFramer::skipPacket() {
  skipping_ = true;
  return osc::Error{"packet dropped: unfinished packets hold more than " +
                    std::to_string(kMaxUnfinishedFrames) + " bytes together"};
}

}  // namespace veltrum
