#include "tcp/framer.h"

#include <cstdint>
#include <type_traits>
#include <utility>

#include "slip_bytes.h"

namespace veltrum {

Framer::Framer(TCPFraming framing, FrameSink sink, FrameBudget& budget,
               std::function<void()> onEvicted)
    : budget_(budget), framer_(Undecided{std::move(sink), std::move(onEvicted)}) {
  if (framing != TCPFraming::kAuto) choose(framing);
}

std::size_t Framer::decode(osc::ByteView bytes) {
  if (std::holds_alternative<Undecided>(framer_)) {
    if (bytes.empty()) return 0;
    // END, or the first byte of a message or a bundle, cannot begin a sane length: a size
    // from 0xC0, '/' or '#' would be past 16 MiB.
    const std::uint8_t first = bytes[0];
    // The byte is only looked at: the decoder chosen gets it again as part of the chunk. A stream
    // that starts 00 00 00 14 goes to the length framer, one that starts 2F to SLIP.
    choose(first == kSLIPEnd || first == '/' || first == '#' ? TCPFraming::kSLIP
                                                             : TCPFraming::kLength);
  }
  return std::visit(
      [&](auto& framer) -> std::size_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(framer)>, Undecided>) {
          return 0;
        } else {
          return framer.decode(bytes);
        }
      },
      framer_);
}

bool Framer::broken() const {
  const LengthFramer* length = std::get_if<LengthFramer>(&framer_);
  return length != nullptr && length->broken();
}

std::optional<TCPFraming> Framer::framing() const {
  if (std::holds_alternative<SLIP>(framer_)) return TCPFraming::kSLIP;
  if (std::holds_alternative<LengthFramer>(framer_)) return TCPFraming::kLength;
  return std::nullopt;
}

std::optional<osc::Error> Framer::dropEvictedFrame() {
  if (SLIP* slip = std::get_if<SLIP>(&framer_)) return slip->dropEvictedFrame();
  if (LengthFramer* length = std::get_if<LengthFramer>(&framer_)) {
    return length->dropEvictedFrame();
  }
  return std::nullopt;
}

void Framer::choose(TCPFraming framing) {
  // Moved out first, since emplace() destroys the Undecided that holds them before it builds the
  // decoder.
  Undecided callbacks = std::move(std::get<Undecided>(framer_));
  if (framing == TCPFraming::kLength) {
    framer_.emplace<LengthFramer>(std::move(callbacks.sink), kMaxFrame, &budget_,
                                  std::move(callbacks.onEvicted));
  } else {
    framer_.emplace<SLIP>(std::move(callbacks.sink), kMaxSLIPFrame, &budget_,
                          std::move(callbacks.onEvicted));
  }
}

}  // namespace veltrum
