// The SLIP stream decoder: a TCP byte stream, fed in chunks, cut into frames.
#ifndef VELTRUM_SLIP_H_
#define VELTRUM_SLIP_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "frame_budget.h"
#include "osc/packet.h"
#include "osc/result.h"

namespace veltrum {

/// One finished frame: its unescaped bytes, or the error it gave instead (it outgrew the frame
/// bound), so that the report keeps its place in the stream.
using SLIPFrame = osc::Result<osc::Bytes>;

/// An unfinished frame may hold this many data bytes; beyond it the frame is discarded.
inline constexpr std::size_t kMaxSLIPFrame = 16 * 1024 * 1024;

/// Takes each finished frame; false asks decode to stop right after this frame.
using SLIPSink = std::function<bool(SLIPFrame frame)>;

/// One stream's decoder. It knows nothing of threads: every frame goes to the sink at once.
class SLIP {
 public:
  /// Frames go to `sink`. With a `budget`, big unfinished frames are counted against it, and
  /// `onEvicted` is how the budget tells the owner's thread that this frame was chosen to go.
  explicit SLIP(SLIPSink sink, std::size_t maxFrame = kMaxSLIPFrame, FrameBudget* budget = nullptr,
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
  std::size_t pendingSize() const { return pendingBytes.size(); }

 private:
  // Adds data bytes to the frame, or reports the frame once it outgrows a bound and drops it;
  // false when the sink asked to stop.
  bool append(const std::uint8_t* first, const std::uint8_t* last);
  // Makes room for `count` more bytes; false when the budget wants the frame given up.
  bool reserve(std::size_t count);
  // Drops the frame under way and skips to its END; the error to report.
  osc::Error discardFrame();

  SLIPSink sink_;
  osc::Bytes pendingBytes;
  bool escapeNext = false;
  // Set from the moment a frame outgrows a bound until its END.
  bool discarding_ = false;
  std::size_t maxFrame_;
  FrameBudget::Share share_;
};

}  // namespace veltrum

#endif  // VELTRUM_SLIP_H_
