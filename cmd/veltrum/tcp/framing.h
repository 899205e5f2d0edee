// How a TCP stream is cut into packets, chosen on the command line and handed to each connection.
#ifndef VELTRUM_TCP_FRAMING_H_
#define VELTRUM_TCP_FRAMING_H_

namespace veltrum {

/// SLIP, a 4-byte big-endian size before each packet, or either, decided for each connection by
/// its first byte.
enum class TCPFraming { kSLIP, kLength, kAuto };

}  // namespace veltrum

#endif  // VELTRUM_TCP_FRAMING_H_
