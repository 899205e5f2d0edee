// The OSC 1.0 stream framing: each packet is an int32 big-endian size, then that many bytes.
#ifndef VELTRUM_TCP_LENGTH_FRAMER_H_
#define VELTRUM_TCP_LENGTH_FRAMER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "osc/result.h"
#include "tcp/frame_budget.h"
#include "tcp/frame_buffer.h"

namespace veltrum {

/// One stream's framer. It knows nothing of threads: every frame goes to the sink at once.
class LengthFramer {
 public:
  /// Frames go to `sink`; `budget` and `onEvicted` as for the SLIP decoder.
  explicit LengthFramer(FrameSink sink, std::size_t maxFrame = kMaxFrame,
                        FrameBudget* budget = nullptr, std::function<void()> onEvicted = {});

  /// Feeds a chunk of any length; `bytes` is not kept. Gives the count of bytes used: all of
  /// them, unless the sink asked to stop. A size that is negative or over the bound goes to the
  /// sink as an error, and the framer is then broken: the stream cannot be followed any further,
  /// and every later byte is ignored.
  std::size_t decode(osc::ByteView bytes);

  /// Whether a bad size ended the framing; the connection is then to be closed.
  bool broken() const { return broken_; }

  /// If the budget chose the unfinished packet, drops it (its remaining bytes are skipped) and
  /// gives the error to report; else nothing happens.
  std::optional<osc::Error> dropEvictedFrame();

 private:
  osc::Error skipPacket();

  FrameSink sink_;
  FrameBuffer pending_;
  std::uint8_t size_[4] = {};
  // Bytes of the size read so far; 4 once the packet's own bytes are under way.
  std::size_t sizeBytes_ = 0;
  // Bytes of the packet under way still to come.
  std::size_t left_ = 0;
  // The packet under way is being skipped rather than kept.
  bool skipping_ = false;
  bool broken_ = false;
};

}  // namespace veltrum

#endif  // VELTRUM_TCP_LENGTH_FRAMER_H_
