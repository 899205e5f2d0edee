// The TCP receiver: SLIP-framed OSC streams, every connection served on its own.
#ifndef VELTRUM_TCP_RECEIVER_H_
#define VELTRUM_TCP_RECEIVER_H_

#include <string_view>

#include "output_settings.h"

namespace veltrum {

/// Accepts connections on `netAddress` for ever; returns only when it cannot listen, after
/// writing the reason as one line.
void listenTCP(std::string_view netAddress, bool useSLIP, std::string_view format);

/// listenTCP as above, each connection's messages written as `output` asks; `output` outlives
/// the call.
void listenTCP(std::string_view netAddress, bool useSLIP, std::string_view format,
               const OutputSettings& output);

}  // namespace veltrum

#endif  // VELTRUM_TCP_RECEIVER_H_
