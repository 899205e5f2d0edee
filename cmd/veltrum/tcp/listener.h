// The TCP receiver: framed OSC streams, every connection served on its own. This header is
// the whole of what the rest of the program sees of tcp/, with the framing's names.
#ifndef VELTRUM_TCP_LISTENER_H_
#define VELTRUM_TCP_LISTENER_H_

#include <string_view>

#include "receiver_settings.h"

namespace veltrum {

/// Accepts connections on `netAddress` for ever, each connection's stream cut as
/// `settings.Framing` says and its packets printed as the rest of `settings` asks; `settings`
/// outlives the call. Returns only when it cannot listen, after writing the reason as one line.
void listenTCP(std::string_view netAddress, const ReceiverSettings& settings);

}  // namespace veltrum

#endif  // VELTRUM_TCP_LISTENER_H_
