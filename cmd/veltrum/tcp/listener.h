// The TCP receiver: framed OSC streams, every connection served on its own. This header is
// the whole of what the rest of the program sees of tcp/.
#ifndef VELTRUM_TCP_LISTENER_H_
#define VELTRUM_TCP_LISTENER_H_

#include <string_view>

#include "osc/packet.h"
#include "output_settings.h"

namespace veltrum {

/// How a TCP stream is cut into packets: SLIP, a 4-byte big-endian size before each packet, or
/// either, decided for each connection by its first byte.
enum class TCPFraming { kSLIP, kLength, kAuto };

/// Accepts connections on `netAddress` for ever, each connection's packets decoded with `types`
/// and their messages written as `output` asks; `output` outlives the call. Returns only when it
/// cannot listen, after writing the reason as one line.
void listenTCP(std::string_view netAddress, TCPFraming framing, std::string_view format,
               const OutputSettings& output, osc::OSCTypeSet types);

}  // namespace veltrum

#endif  // VELTRUM_TCP_LISTENER_H_
