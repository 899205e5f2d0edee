// Reading a message back from its compact JSON form: the inverse of osc/json.h.
//
//   auto message = osc::MessageFromJSON(
//       R"({"address":"/fader","args":[{"value":0.75,"type":"f"}]})");
//   if (!message) return report(message.error().text);  // "not JSON", "no address", ...
//   osc::Bytes datagram = message->ToBytes();
#ifndef OSC_FROM_JSON_H_
#define OSC_FROM_JSON_H_

#include <cstdint>      // the time in microseconds
#include <optional>     // a line without a time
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
/// too; their bytes decode with OSCTypeSet::kAll. Fails with one fixed text, such as "not JSON"
/// (for anything but one whole JSON text), "JSON nesting is deeper than 1024 levels", "no
/// address", "unknown type: x", "value for i is out of range", "bad Base64", or "lone surrogate
/// \ud83d at position 14" (the byte of its backslash, from 1) for half a surrogate pair.
Result<OSCMessage> MessageFromJSON(std::string_view line);

/// A message with the receive time of its line, as `veltrum --time` writes them.
struct TimedMessage {
  OSCMessage Message;
  /// The "time" member in microseconds since 1970; nullopt when the line has none.
  std::optional<std::int64_t> Time;
};

/// MessageFromJSON, and the line's "time" member read by UTCTimeFromText, from one reading of
/// the line. The time is read first: a line whose time does not read fails with its text
/// ("time is not an RFC 3339 UTC time" also for a "time" that is no string), whatever its message.
Result<TimedMessage> TimedMessageFromJSON(std::string_view line);

}  // namespace osc

#endif  // OSC_FROM_JSON_H_
