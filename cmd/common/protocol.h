// The transport a command receives or sends OSC over, as --protocol names it in both commands.
#ifndef VELTRUM_PROTOCOL_H_
#define VELTRUM_PROTOCOL_H_

#include <cstdint>

#include "cli/arguments.h"

namespace veltrum {

enum class Protocol : std::uint8_t { kUDP, kTCP };

/// The words of --protocol.
inline constexpr cli::Choice<Protocol> kProtocolChoices[] = {{"udp", Protocol::kUDP},
                                                             {"tcp", Protocol::kTCP}};

}  // namespace veltrum

#endif  // VELTRUM_PROTOCOL_H_
