// The walk that prints packets: every message as one JSON line, through the writer.
#ifndef VELTRUM_OUTPUT_H_
#define VELTRUM_OUTPUT_H_

#include <netinet/in.h>
#include <time.h>

#include <string_view>

#include "osc/packet.h"
#include "osc/result.h"
#include "output_settings.h"

namespace veltrum {

/// Where and when a packet arrived; read only for the members the settings ask for.
struct PacketOrigin {
  sockaddr_in Source{};
  timespec Received{};
};

/// Prints every message of `packet` that the settings' filters pass as one JSON line, with the
/// members they ask for, and counts the messages and those filtered out.
void handlePacket(const osc::OSCPacket* packet, std::string_view format,
                  const OutputSettings& settings, const PacketOrigin& origin);

/// Prints every message of `packet` as one JSON line, bundles opened depth first. A null packet
/// prints "Received unknown OSC Packet type".
void handlePacket(const osc::OSCPacket* packet, std::string_view format);
void handleBundle(const osc::OSCBundle& bundle, std::string_view format);
void handleMessage(const osc::OSCMessage& message, std::string_view format);

/// Decodes one packet's bytes and prints it as handlePacket does; a packet that does not decode
/// prints the decoder's error as one line. The bytes are not kept. Counts the packet, and the
/// decode error if there is one.
void handlePacketBytes(osc::ByteView bytes, std::string_view format);
void handlePacketBytes(osc::ByteView bytes, std::string_view format, const OutputSettings& settings,
                       const PacketOrigin& origin);

}  // namespace veltrum

#endif  // VELTRUM_OUTPUT_H_
