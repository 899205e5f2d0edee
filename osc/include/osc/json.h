// The compact JSON form of decoded packets: one line per message, byte for byte as veltrum
// writes it.
//
//   auto json = osc::ToJSON(*packet->value);  // or straight from a view: ToJSON(packetView)
//   if (json) std::puts(json->c_str());  // {"address":"/fader","args":[{"value":0.75,"type":"f"}]}
//   else report(json.error().text);       // "message has no JSON form: NaN or infinite float"
#ifndef OSC_JSON_H_
#define OSC_JSON_H_

#include <cstddef>      // sizes
#include <string>       // the JSON text
#include <string_view>  // pieces

#include "osc/packet.h"
#include "osc/result.h"
#include "osc/view.h"

namespace osc {

/// The error of a message that has no JSON form, and of a packet holding one.
inline constexpr std::string_view kNoJSONForm = "message has no JSON form: NaN or infinite float";

/// Appends the JSON form of `message` to `out`, without a line end. A NaN or infinite float
/// gives false and leaves `out` as it was: such a message has no JSON form.
bool AppendJSON(const OSCMessage& message, std::string& out);

/// The JSON form of a message, or of a bundle with its elements; fails with
/// "message has no JSON form: NaN or infinite float" when any message inside has none.
Result<std::string> ToJSON(const OSCPacket& packet);

/// The same JSON form, byte for byte, straight from a view: AppendJSON allocates nothing once
/// `out` has the room.
bool AppendJSON(const MessageView& message, std::string& out);
Result<std::string> ToJSON(const PacketView& packet);

/// Appends `text` as a JSON string, quoted and escaped as the JSON form escapes the strings of
/// a message: each byte that is not well-formed UTF-8 becomes U+FFFD.
void AppendJSONString(std::string_view text, std::string& out);

/// Whether `message` has a JSON form: false when it holds a NaN or infinite float.
bool HasJSONForm(const MessageView& message);

/// At least the length of the JSON form of `message`, without forming it.
std::size_t JSONSizeBound(const MessageView& message);

/// Takes a long JSON text in pieces, in order.
class JSONPieces {
 public:
  virtual void Write(std::string_view piece) = 0;

 protected:
  ~JSONPieces() = default;
};

/// The most storage the pieced AppendJSON below uses for `message`: with that much reserved in
/// `out`, it allocates nothing.
std::size_t PiecedJSONRoom(const MessageView& message, std::size_t pieceSize);

/// AppendJSON for a line too long to hold whole: whenever `out` holds `pieceSize` bytes or more
/// between two arguments, all of `out` goes to `pieces` and `out` starts again empty; the end of
/// the text stays in `out`. A message without a JSON form gives false before any piece.
bool AppendJSON(const MessageView& message, std::string& out, JSONPieces& pieces,
                std::size_t pieceSize);

/// The exact length of the JSON form of `message`, as AppendJSON would write it, or 0 when it
/// has none; forms the text a piece at a time to count it, in storage of bounded size.
std::size_t JSONSize(const MessageView& message);

}  // namespace osc

#endif  // OSC_JSON_H_
