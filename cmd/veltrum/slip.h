// The SLIP stream decoder: a TCP byte stream, fed in chunks, cut into frames and decoded.
#ifndef VELTRUM_SLIP_H_
#define VELTRUM_SLIP_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "osc/packet.h"
#include "osc/result.h"
#include "rendezvous.h"

namespace veltrum {

/// What one finished frame hands the consumer: its packet, or the error that the frame gave
/// (it did not decode, or it outgrew the frame bound), so the report keeps its place in the
/// stream.
using SLIPFrame = osc::Result<std::unique_ptr<osc::OSCPacket>>;

/// An unfinished frame may hold this many data bytes; beyond it the frame is discarded.
inline constexpr std::size_t kMaxSLIPFrame = 16 * 1024 * 1024;

/// One stream's decoder. decode runs on the reading thread, and the consumer takes from Packets.
class SLIP {
 public:
  explicit SLIP(std::size_t maxFrame = kMaxSLIPFrame) : maxFrame_(maxFrame) {}
  SLIP(const SLIP&) = delete;
  SLIP& operator=(const SLIP&) = delete;

  /// Feeds one chunk of any length; `bytes` is not kept. Waits on Packets once for each frame
  /// that ends in the chunk, and gives up on the rest of the chunk once Packets is closed.
  void decode(osc::ByteView bytes);

  /// The finished frames in stream order. The reading side closes it at the end of the stream.
  Rendezvous<SLIPFrame> Packets;

 private:
  // Adds data bytes to the frame, or reports the frame once it outgrows the bound and drops
  // it; false once Packets is closed.
  bool append(const std::uint8_t* first, const std::uint8_t* last);
  // Hands the frame in pendingBytes on; false once Packets is closed.
  bool finishFrame();
  // Empties pendingBytes for the next frame.
  void releaseFrame();

  osc::Bytes pendingBytes;
  bool escapeNext = false;
  // Set from the moment a frame outgrows the bound until its END.
  bool discarding_ = false;
  std::size_t maxFrame_;
};

/// Takes frames off `slip.Packets` until it is closed and empty: a packet is printed, an error
/// is written as one line of its text.
void handleSLIP(SLIP& slip, std::string_view format);

}  // namespace veltrum

#endif  // VELTRUM_SLIP_H_
