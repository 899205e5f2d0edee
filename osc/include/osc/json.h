// The compact JSON form of decoded packets.
#ifndef OSC_JSON_H_
#define OSC_JSON_H_

#include <string>  // the JSON text

#include "osc/packet.h"
#include "osc/result.h"

namespace osc {

/// Appends the JSON form of `message` to `out`, without a line end. A NaN or infinite float
/// gives false and leaves `out` as it was: such a message has no JSON form.
bool AppendJSON(const OSCMessage& message, std::string& out);

/// The JSON form of a message, or of a bundle with its elements; fails with
/// "message has no JSON form: NaN or infinite float" when any message inside has none.
Result<std::string> ToJSON(const OSCPacket& packet);

}  // namespace osc

#endif  // OSC_JSON_H_
