// SLIP framing for the sending side of a TCP stream: the receiver's SLIP unit only decodes.
#ifndef VELTRUM_SEND_SLIP_ENCODER_H_
#define VELTRUM_SEND_SLIP_ENCODER_H_

#include <cstdint>

#include "osc/packet.h"
#include "osc/result.h"
#include "slip_bytes.h"

namespace veltrum {

/// Adds one SLIP frame to the end of `out`: `packet` with END escaped as ESC ESC_END and ESC as
/// ESC ESC_ESC, then END.
void appendSLIP(osc::ByteView packet, osc::Bytes& out);

}  // namespace veltrum

#endif  // VELTRUM_SEND_SLIP_ENCODER_H_
