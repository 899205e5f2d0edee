/*
 * Decodes SLIP from chunks that may end anywhere, since a half-read escape, the unfinished frame
 * and the discarding state are all kept in members. decode() gathers data bytes through append(),
 * and an END hands a non-empty frame to the sink. Once a frame is refused or evicted, its error is
 * given once and its remaining bytes are ignored up to the END.
 */
#include "tcp/slip_framer.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "slip_bytes.h"

namespace veltrum {
namespace {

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

SLIP::SLIP(FrameSink sink, std::size_t maxFrame, FrameBudget* budget,
           std::function<void()> onEvicted)
    : sink_(std::move(sink)), pending_(maxFrame, budget, std::move(onEvicted)) {}

std::size_t SLIP::decode(osc::ByteView bytes) {
  const std::uint8_t* const begin = bytes.data();
  const std::uint8_t* p = begin;
  const std::uint8_t* const end = p + bytes.size();
  const auto used = [&] { return static_cast<std::size_t>(p - begin); };
  while (p != end) {
    const std::uint8_t b = *p;
    // An ESC only arms the flag, even after another ESC.
    if (b == kSLIPEsc) {
      escapeNext_ = true;
      ++p;
      continue;
    }
    // Only the two escape codes stand for data; anything else after ESC, END included, is lost.
    if (escapeNext_) {
      escapeNext_ = false;
      ++p;
      if (b != kSLIPEscEnd && b != kSLIPEscEsc) continue;
      const std::uint8_t data = b == kSLIPEscEnd ? kSLIPEnd : kSLIPEsc;
      if (!append(&data, &data + 1)) return used();
      continue;
    }
    if (b == kSLIPEnd) {
      // Stepped over before the sink is called, so that after a stop the next call starts past
      // this END.
      ++p;
      if (discarding_) {
        discarding_ = false;
      } else if (!pending_.empty()) {
        if (!sink_(pending_.take())) return used();
      }
      continue;
    }
    // Copy the whole run of plain bytes at once rather than byte by byte.
    const std::uint8_t* const run = p;
    p = std::find_if(p, end, [](std::uint8_t c) { return c == kSLIPEnd || c == kSLIPEsc; });
    // p is already past the run, so if the sink stops decoding here the whole run counts as used,
    // though its frame is given up.
    if (!append(run, p)) return used();
  }
  return used();
}

std::optional<osc::Error> SLIP::dropEvictedFrame() {
  // A frame already being discarded has had its error reported, so it gets no second one.
  if (!pending_.evicted() || discarding_) return std::nullopt;
  pending_.drop();
  return discardFrame();
}

bool SLIP::append(const std::uint8_t* first, const std::uint8_t* last) {
  if (discarding_ || pending_.append(first, last)) return true;
  return sink_(discardFrame());
}

osc::Error SLIP::discardFrame() {
  discarding_ = true;
  return osc::Error{frameTooLongText(pending_.maxFrame())};
}

}  // namespace veltrum
