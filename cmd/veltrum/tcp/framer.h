// A connection's framing: SLIP, the size prefix, or whichever its stream's first byte shows.
#ifndef VELTRUM_TCP_FRAMER_H_
#define VELTRUM_TCP_FRAMER_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <variant>

#include "osc/packet.h"
#include "osc/result.h"
#include "tcp/frame_budget.h"
#include "tcp/frame_buffer.h"
#include "tcp/framing.h"
#include "tcp/length_framer.h"
#include "tcp/slip_framer.h"

namespace veltrum {

/// One stream's framer, fixed or chosen by the first byte. Like the framers it holds, it knows
/// nothing of threads: every frame goes to the sink at once.
class Framer {
 public:
  /// Frames go to `sink`; `budget`, which outlives the framer, and `onEvicted` as for the SLIP
  /// decoder.
  Framer(TCPFraming framing, FrameSink sink, FrameBudget& budget, std::function<void()> onEvicted);

  /// Feeds a chunk of any length, as the framer chosen does; `bytes` is not kept.
  std::size_t decode(osc::ByteView bytes);

  /// Whether a bad size ended the framing; the connection is then to be closed.
  bool broken() const;

  /// The framing in use; nullopt while auto waits for the stream's first byte.
  std::optional<TCPFraming> framing() const;

  /// If the budget chose the unfinished frame, drops it and gives the error to report.
  std::optional<osc::Error> dropEvictedFrame();

 private:
  // Until the framing is known, what the framer will be made with, held in its place.
  struct Undecided {
    FrameSink sink;
    std::function<void()> onEvicted;
  };

  void choose(TCPFraming framing);

  FrameBudget& budget_;
  std::variant<Undecided, SLIP, LengthFramer> framer_;
};

}  // namespace veltrum

#endif  // VELTRUM_TCP_FRAMER_H_
