// The SLIP stream decoder: a TCP byte stream, fed in chunks, cut into frames.
#ifndef VELTRUM_TCP_SLIP_FRAMER_H_
#define VELTRUM_TCP_SLIP_FRAMER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "osc/packet.h"
#include "osc/result.h"
#include "tcp/frame_budget.h"
#include "tcp/frame_buffer.h"

namespace veltrum {

/// An unfinished frame may hold this many data bytes; beyond it the frame is discarded.
inline constexpr std::size_t kMaxSLIPFrame = kMaxFrame;

/// One stream's decoder. It knows nothing of threads: every frame goes to the sink at once.
class SLIP {
 public:
  /// Frames go to `sink`. With a `budget`, big unfinished frames are counted against it, and
  /// `onEvicted` is how the budget tells the owner's thread that this frame was chosen to go.
  explicit SLIP(FrameSink sink, std::size_t maxFrame = kMaxSLIPFrame, FrameBudget* budget = nullptr,
                std::function<void()> onEvicted = {});
  SLIP(const SLIP&) = delete;
  SLIP& operator=(const SLIP&) = delete;

  /// Feeds a chunk of any length; `bytes` is not kept. Gives the count of bytes used: all of
  /// them, unless the sink asked to stop, in which case decoding resumes at the byte after.
  std::size_t decode(osc::ByteView bytes);

  /// If the budget chose this decoder's unfinished frame, drops it and gives the error to
  /// report, as when the frame outgrows its own bound; else nothing happens.
  std::optional<osc::Error> dropEvictedFrame();

  /// Bytes the unfinished frame holds.
  std::size_t pendingSize() const { return pending_.size(); }

 private:
  // Adds data bytes to the frame, or reports the frame once it outgrows a bound and drops it;
  // false when the sink asked to stop.
  bool append(const std::uint8_t* first, const std::uint8_t* last);
  // Skips to the END of the frame under way; the error to report.
  osc::Error discardFrame();

  FrameSink sink_;
  FrameBuffer pending_;
  bool escapeNext_ = false;
  // Set from the moment a frame outgrows a bound until its END.
  bool discarding_ = false;
};

}  // namespace veltrum

#endif  // VELTRUM_TCP_SLIP_FRAMER_H_
