// The UDP receiver: one datagram, one OSC packet.
#ifndef VELTRUM_UDP_RECEIVER_H_
#define VELTRUM_UDP_RECEIVER_H_

#include <string_view>

#include "output.h"
#include "platform/udp_batch.h"
#include "receiver_settings.h"

namespace veltrum {

/// Serves datagrams on `netAddress` for ever, each into a buffer of `settings.Buffer` bytes
/// (longer ones are reported and dropped); returns only when the socket cannot be set up, or a
/// group in `settings.Join` cannot be joined, after writing the reason as one line.
void listenUDP(std::string_view netAddress, const ReceiverSettings& settings);

/// Adds to `batch` the lines of one datagram as the receiver prints them: its status lines
/// unless quiet ("Received UDP reply" for a reply), then its packet's (printPacket,
/// with `origin`), or its report when it is longer than `settings.Buffer`. A failed allocation
/// drops those of its lines not yet written, with one line that says so, and never throws.
void printDatagram(const Datagram& datagram, const PacketOrigin& origin,
                   const ReceiverSettings& settings, LineBatch& batch);

}  // namespace veltrum

#endif  // VELTRUM_UDP_RECEIVER_H_
