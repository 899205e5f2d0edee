#include "slip_encoder.h"

namespace veltrum {

void appendSLIP(osc::ByteView packet, osc::Bytes& out) {
  // Escapes are rare in OSC data; one END is always added.
  out.reserve(out.size() + packet.size() + 1);
  for (std::uint8_t byte : packet) {
    if (byte == kSLIPEnd) {
      out.push_back(kSLIPEsc);
      out.push_back(kSLIPEscEnd);
    } else if (byte == kSLIPEsc) {
      out.push_back(kSLIPEsc);
      out.push_back(kSLIPEscEsc);
    } else {
      out.push_back(byte);
    }
  }
  out.push_back(kSLIPEnd);
}

}  // namespace veltrum
