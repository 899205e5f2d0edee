#include "slip.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <utility>

namespace veltrum {
namespace {

constexpr std::uint8_t kEnd = 0xC0;
constexpr std::uint8_t kEsc = 0xDB;
constexpr std::uint8_t kEscEnd = 0xDC;
constexpr std::uint8_t kEscEsc = 0xDD;

// Frames up to this size are left out of the shared budget: counting every small frame would
// put a lock shared by every thread on the path of each message.
constexpr std::size_t kUncountedFrame = 4096;
// A big frame grows by at most this much at once, so a frame near the bound does not briefly
// hold twice its size.
constexpr std::size_t kMaxGrowth = 4 * 1024 * 1024;

std::string frameTooLongText(std::size_t maxFrame) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, maxFrame);
  (void)ec;
  std::string text = "SLIP frame longer than ";
  text.append(digits, end);
  text += " bytes: discarded up to the next END";
  return text;
}

}  // namespace

SLIP::SLIP(SLIPSink sink, std::size_t maxFrame, FrameBudget* budget,
           std::function<void()> onEvicted)
    : sink_(std::move(sink)), maxFrame_(maxFrame), share_(budget, std::move(onEvicted)) {}

std::size_t SLIP::decode(osc::ByteView bytes) {
  const std::uint8_t* const begin = bytes.data();
  const std::uint8_t* p = begin;
  const std::uint8_t* const end = p + bytes.size();
  const auto used = [&] { return static_cast<std::size_t>(p - begin); };
  while (p != end) {
    const std::uint8_t b = *p;
    // An ESC only arms the flag, even after another ESC.
    if (b == kEsc) {
      escapeNext = true;
      ++p;
      continue;
    }
    // Only the two escape codes stand for data; anything else after ESC, END included, is lost.
    if (escapeNext) {
      escapeNext = false;
      ++p;
      if (b != kEscEnd && b != kEscEsc) continue;
      const std::uint8_t data = b == kEscEnd ? kEnd : kEsc;
      if (!append(&data, &data + 1)) return used();
      continue;
    }
    if (b == kEnd) {
      ++p;
      if (discarding_) {
        discarding_ = false;
      } else if (!pendingBytes.empty()) {
        // The frame's storage goes with it: the next frame starts in fresh storage.
        SLIPFrame frame(std::move(pendingBytes));
        pendingBytes = osc::Bytes();
        share_.release();
        if (!sink_(std::move(frame))) return used();
      }
      continue;
    }
    // Copy the whole run of plain bytes at once rather than byte by byte.
    const std::uint8_t* const run = p;
    p = std::find_if(p, end, [](std::uint8_t c) { return c == kEnd || c == kEsc; });
    if (!append(run, p)) return used();
  }
  return used();
}

std::optional<osc::Error> SLIP::dropEvictedFrame() {
  if (!share_.evicted() || discarding_) return std::nullopt;
  return discardFrame();
}

bool SLIP::append(const std::uint8_t* first, const std::uint8_t* last) {
  if (discarding_) return true;
  const auto count = static_cast<std::size_t>(last - first);
  if (count > maxFrame_ - pendingBytes.size() || !reserve(count) || share_.evicted()) {
    return sink_(discardFrame());
  }
  pendingBytes.insert(pendingBytes.end(), first, last);
  return true;
}

bool SLIP::reserve(std::size_t count) {
  const std::size_t size = pendingBytes.size();
  const std::size_t capacity = pendingBytes.capacity();
  if (count <= capacity - size) return true;
  const std::size_t wanted =
      std::min(std::max(size + count, capacity + std::min(capacity, kMaxGrowth)), maxFrame_);
  // Counted before the allocation, so the budget is never overrun while it is made.
  if (wanted > kUncountedFrame &&
      !share_.grow(wanted - (capacity > kUncountedFrame ? capacity : 0))) {
    return false;
  }
  pendingBytes.reserve(wanted);
  return true;
}

osc::Error SLIP::discardFrame() {
  discarding_ = true;
  osc::Bytes().swap(pendingBytes);
  share_.release();
  return osc::Error{frameTooLongText(maxFrame_)};
}

}  // namespace veltrum
