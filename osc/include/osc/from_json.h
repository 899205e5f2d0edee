// Reading a message back from its compact JSON form: the inverse of osc/json.h.
//
//   auto message =
//   osc::MessageFromJSON(R"({"address":"/fader","args":[{"value":0.75,"type":"f"}]})"); if
//   (!message) return report(message.error().text);  // "not JSON", "no address", ... osc::Bytes
//   datagram = message->ToBytes();
#ifndef OSC_FROM_JSON_H_
#define OSC_FROM_JSON_H_

#include <string_view>  // the JSON line

#include "osc/packet.h"
#include "osc/result.h"

namespace osc {

/// The message whose JSON form `line` is: an object with "address" (a string beginning with
/// "/") and "args" (an array of {"value":...,"type":"X"}), members in any order, any other
/// members skipped unread. Each value is read as the JSON form writes it for its type, so the
/// message's JSON form is `line` again wherever `line` came from the JSON writer: floats from
/// their shortest digits at their own width, blobs from Base64, a colour from {} as 0,0,0,0,
/// and a \ufffd escape in a string as the byte 0xFF (the writer's mark for a byte that was not
/// UTF-8; U+FFFD itself it copies unescaped). The optional types (S c m t and arrays) are read
/// too; their bytes decode with OSCTypeSet::kAll. Fails with one fixed text, such as "not JSON",
/// "no address", "unknown type: x", "value for i is out of range" or "bad Base64".
Result<OSCMessage> MessageFromJSON(std::string_view line);

}  // namespace osc

#endif  // OSC_FROM_JSON_H_
