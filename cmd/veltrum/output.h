// Standard output: the one writer every line goes through, and the walk that prints packets.
#ifndef VELTRUM_OUTPUT_H_
#define VELTRUM_OUTPUT_H_

#include <string_view>

#include "osc/packet.h"

namespace veltrum {

/// Writes `line` (which ends in "\n") to the output whole: one write, retried after a short write
/// or EINTR, and serialised so lines from several threads never interleave.
void writeLine(std::string_view line);

/// Sends every later line to `fd` instead of standard output (tests use a pipe).
void setOutputFd(int fd);

/// Prints every message of `packet` as one JSON line, bundles opened depth first. A null packet
/// prints "Received unknown OSC Packet type".
void handlePacket(const osc::OSCPacket* packet, std::string_view format);
void handleBundle(const osc::OSCBundle& bundle, std::string_view format);
void handleMessage(const osc::OSCMessage& message, std::string_view format);

}  // namespace veltrum

#endif  // VELTRUM_OUTPUT_H_
