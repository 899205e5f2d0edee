// The walk that prints packets: every message as one JSON line, through the writer.
#ifndef VELTRUM_OUTPUT_H_
#define VELTRUM_OUTPUT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "osc/packet.h"
#include "osc/result.h"
#include "osc/view.h"
#include "output_settings.h"
#include "platform/clock.h"
#include "platform/net.h"

namespace veltrum {

/// Where and when a packet arrived; read only for the members the settings ask for.
struct PacketOrigin {
  IPv4Address Source{};
  WallTime Received{};
};

/// The longest line one message may make, in bytes of JSON without the line end: one peer's
/// line holds the output from every other connection until a reader has taken it all. A longer
/// one prints "message too large to print: N bytes of JSON" in its place, N its exact length.
inline constexpr std::size_t kMaxLineJSON = 64 * 1024 * 1024;

/// Lines gathered for one write: whole lines, in order. Written when they pass a few tens of
/// kilobytes, and when flushed; the storage is given back after a write past 64 KiB.
class LineBatch {
 public:
  LineBatch() = default;
  LineBatch(const LineBatch&) = delete;
  LineBatch& operator=(const LineBatch&) = delete;
  ~LineBatch() { flush(); }

  /// The gathered text; append whole lines, each ending in "\n".
  std::string& text() { return text_; }
  /// Writes what is gathered, if anything, with one call to the writer.
  void flush();
  /// Writes what is gathered once it is worth a write of its own.
  void flushIfFull() {
    if (text_.size() >= kFull) flush();
  }

 private:
  static constexpr std::size_t kFull = 32 * 1024;
  std::string text_;
};

/// Decodes the packet in `bytes` with `types` as a view (no tree is built) and adds to `batch`
/// a line for every message that the settings pass, with their members, or the decoder's error
/// as one line; counts the messages, those filtered out and the packets that do not decode (the
/// caller counts the packets). A line far longer than the packet is written in
/// pieces while the writer is held, after what `batch` held before it.
void appendPacketLines(osc::ByteView bytes, const OutputSettings& settings,
                       const PacketOrigin& origin, osc::OSCTypeSet types, LineBatch& batch);

}  // namespace veltrum

#endif  // VELTRUM_OUTPUT_H_
