// Decoding OSC messages.
#ifndef OSC_MESSAGE_H_
#define OSC_MESSAGE_H_

#include <cstddef>  // std::size_t
#include <memory>   // std::unique_ptr<OSCMessage>

#include "osc/packet.h"
#include "osc/result.h"

namespace osc {

/// Arrays nested deeper than this fail to decode ("array nesting is deeper than 128 levels"), as
/// bundles do past kMaxBundleDepth.
inline constexpr std::size_t kMaxArrayDepth = 128;

/// The message at the start of `bytes`, reading the tags of `types`, owning all of its values;
/// bytes after its last argument are ignored. Fails as PacketFromBytes does for a message.
Result<std::unique_ptr<OSCMessage>> MessageFromBytes(ByteView bytes,
                                                     OSCTypeSet types = OSCTypeSet::kCore);

}  // namespace osc

#endif  // OSC_MESSAGE_H_
