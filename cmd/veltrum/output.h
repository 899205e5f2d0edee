// The printing path every packet source ends in: a packet's bytes and where they came from in,
// every message as one JSON line out, through the writer.
#ifndef VELTRUM_OUTPUT_H_
#define VELTRUM_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "osc/packet.h"
#include "osc/result.h"
#include "osc/view.h"
#include "output_settings.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "receiver_settings.h"

namespace veltrum {

/// Where and when a packet arrived; read only for the members the settings ask for.
struct PacketOrigin {
  IPv4Address Source{};
  WallTime Received{};
  /// The fraction digits --time writes: 6, or 9 for a capture's nanoseconds.
  std::uint8_t TimeDigits = 6;
  /// A capture's packet: its sender's and receiver's "IP:PORT" (an IPv6 address in brackets),
  /// written in place of `Source` as "source" and "destination"; empty for a socket's.
  std::string_view SourceText{};
  std::string_view DestinationText{};
  /// A capture's packet sent from the watched port, not to it, or what a relay's destination
  /// sent back: its lines say "reply".
  bool Reply = false;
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
  /// Drops what follows the first `keep` characters (lines a failed allocation cut short, or
  /// that belong to what it dropped) and writes the rest, so a report written next keeps its
  /// place after them.
  void flushUpTo(std::size_t keep) {
    if (keep < text_.size()) text_.resize(keep);
    flush();
  }

 private:
  static constexpr std::size_t kFull = 32 * 1024;
  std::string text_;
};

/// One packet as a source received it whole (a datagram, a frame): counted, decoded as
/// `settings` ask, its lines added to `batch`, its messages and any decode error handed to the
/// tap. `bytes` is not kept once the call returns, but the lines stay in `batch` until flushed.
/// A failed allocation throws std::bad_alloc; the source reports it as its kind of loss.
///
///     LineBatch batch;
///     printPacket(bytes, {.Source = sender, .Received = when}, settings, batch);
///     batch.flush();  // once the source has nothing more at hand
void printPacket(osc::ByteView bytes, const PacketOrigin& origin, const ReceiverSettings& settings,
                 LineBatch& batch);

/// A packet that arrived but cannot be decoded (a datagram longer than the buffer, a frame
/// over its bound): counted among those that did not decode, `report` (without a line end)
/// added as its line and handed to the tap.
void printUnusablePacket(std::string_view report, LineBatch& batch);

/// `report` (without a line end) as one line and to the tap, for bytes that never became a
/// packet (an unfinished frame dropped): nothing is counted.
void printReport(std::string_view report, LineBatch& batch);

/// Decodes the packet in `bytes` with `types` as a view (no tree is built) and adds to `batch`
/// a line for every message that the settings pass, with their members, or the decoder's error
/// as one line; counts the messages, those filtered out and the packets that do not decode (the
/// caller counts the packets). A line far longer than the packet is written in
/// pieces while the writer is held, after what `batch` held before it.
void appendPacketLines(osc::ByteView bytes, const OutputSettings& settings,
                       const PacketOrigin& origin, osc::OSCTypeSet types, LineBatch& batch);

}  // namespace veltrum

#endif  // VELTRUM_OUTPUT_H_
