// The walk that prints packets: every message as one JSON line, through the writer.
#ifndef VELTRUM_OUTPUT_H_
#define VELTRUM_OUTPUT_H_

#include <string_view>

#include "osc/packet.h"

namespace veltrum {

/// Prints every message of `packet` as one JSON line, bundles opened depth first. A null packet
/// prints "Received unknown OSC Packet type".
void handlePacket(const osc::OSCPacket* packet, std::string_view format);
void handleBundle(const osc::OSCBundle& bundle, std::string_view format);
void handleMessage(const osc::OSCMessage& message, std::string_view format);

}  // namespace veltrum

#endif  // VELTRUM_OUTPUT_H_
