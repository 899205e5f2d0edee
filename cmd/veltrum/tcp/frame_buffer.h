// The storage of a TCP stream's frame under way, bounded on its own and by a shared budget.
#ifndef VELTRUM_TCP_FRAME_BUFFER_H_
#define VELTRUM_TCP_FRAME_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <functional>

#include "osc/packet.h"
#include "osc/result.h"
#include "tcp/frame_budget.h"

namespace veltrum {

/// One finished frame of a stream: its packet's bytes, or the error it gave instead, so that the
/// report keeps its place among the stream's packets.
using StreamFrame = osc::Result<osc::Bytes>;

/// Takes each finished frame; false asks the framer to stop right after this frame.
using FrameSink = std::function<bool(StreamFrame frame)>;

/// A frame may hold this many bytes.
inline constexpr std::size_t kMaxFrame = 16 * 1024 * 1024;

/// The bytes of one unfinished frame. Frames of a few KiB stay out of the budget: counting every
/// small frame would put a lock shared by every thread on the path of each message.
class FrameBuffer {
 public:
  /// With a `budget`, big frames are counted against it; `onEvicted` is how the budget tells the
  /// owner's thread, from any thread, that this frame was chosen to go.
  FrameBuffer(std::size_t maxFrame, FrameBudget* budget, std::function<void()> onEvicted)
      : maxFrame_(maxFrame), share_(budget, std::move(onEvicted)) {}

  /// Adds bytes to the frame. False, with the frame dropped, when it would outgrow the bound or
  /// the budget wants it given up.
  bool append(const std::uint8_t* first, const std::uint8_t* last);
  /// Hands the finished frame on; the next one starts in fresh storage, as its packet may still
  /// be printed while the next frame is gathered.
  osc::Bytes take();
  /// Drops the frame, giving its storage back.
  void drop();
  /// Whether the budget chose this frame to go since it began.
  bool evicted() const { return share_.evicted(); }

  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::size_t maxFrame() const { return maxFrame_; }

 private:
  // Makes room for `count` more bytes; false when the budget wants the frame given up.
  bool reserve(std::size_t count);

  osc::Bytes bytes_;
  std::size_t maxFrame_;
  FrameBudget::Share share_;
};

}  // namespace veltrum

#endif  // VELTRUM_TCP_FRAME_BUFFER_H_
