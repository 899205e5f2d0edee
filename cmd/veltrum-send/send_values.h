// The message of veltrum-send's command line: an address, a type string and one typed value for
// each letter that takes one, read into the codec's model, which encodes it.
#ifndef VELTRUM_SEND_SEND_VALUES_H_
#define VELTRUM_SEND_SEND_VALUES_H_

#include <cstddef>
#include <span>
#include <string_view>

#include "osc/packet.h"
#include "osc/result.h"

namespace veltrum {

/// Reads one message from args[i] on, ADDRESS [TYPES [VALUES...]], and leaves `i` after it. The
/// letters say how many values follow, so a value that reads "--" is still a value. Fails with a
/// one-line text for the first argument that does not read, each value quoted as typed.
osc::Result<osc::OSCMessage> readSendMessage(std::span<const std::string_view> args,
                                             std::size_t& i);

}  // namespace veltrum

#endif  // VELTRUM_SEND_SEND_VALUES_H_
