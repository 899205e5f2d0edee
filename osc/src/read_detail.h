// Readers the message decoder shares with osc.cc without going through the public copies.
#ifndef OSC_SRC_READ_DETAIL_H_
#define OSC_SRC_READ_DETAIL_H_

#include <string_view>

#include "osc/packet.h"
#include "osc/result.h"

namespace osc::detail {

/// readOSCString without the copy: the text is a view into `bytes`.
Result<Read<std::string_view>> readOSCStringView(ByteView bytes);

/// readOSCArg into an argument the caller already holds (empty on entry); gives the rest.
/// On failure `arg` holds nothing that the caller may use.
Result<ByteView> readOSCArgInto(ByteView bytes, std::string_view oscType, OSCArg& arg);

}  // namespace osc::detail

#endif  // OSC_SRC_READ_DETAIL_H_
