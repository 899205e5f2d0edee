// Sending one encoded packet, repeated, over UDP datagrams or a SLIP-framed TCP stream.
#ifndef VELTRUM_SEND_SENDER_H_
#define VELTRUM_SEND_SENDER_H_

#include <cstdint>

#include "osc/result.h"
#include "send_options.h"

namespace veltrum {

/// Sends `packet` options.Count times, paced at options.Rate, to options.Host:options.Port and
/// gives the number of packets sent. Fails with the network layer's text, e.g.
/// "lookup nosuch.invalid: no such host" or
/// "connect tcp4 127.0.0.1:9: connection refused".
osc::Result<std::uint64_t> sendPacket(const SendOptions& options, osc::ByteView packet);

}  // namespace veltrum

#endif  // VELTRUM_SEND_SENDER_H_
