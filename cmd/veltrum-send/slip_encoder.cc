#include "slip_encoder.h"

namespace veltrum {

osc::Bytes encodeSLIP(osc::ByteView packet) {
  osc::Bytes frame;
  // Escapes are rare in OSC data; one END is always added.
  frame.reserve(packet.size() + 1);
  for (std::uint8_t byte : packet) {
    if (byte == kSLIPEnd) {
      frame.push_back(kSLIPEsc);
      frame.push_back(kSLIPEscEnd);
    } else if (byte == kSLIPEsc) {
      frame.push_back(kSLIPEsc);
      frame.push_back(kSLIPEscEsc);
    } else {
      frame.push_back(byte);
    }
  }
  frame.push_back(kSLIPEnd);
  return frame;
}

}  // namespace veltrum
