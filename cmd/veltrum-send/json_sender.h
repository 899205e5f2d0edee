// Sending the messages of JSON lines as veltrum prints them: at once, or at their recorded times.
#ifndef VELTRUM_SEND_JSON_SENDER_H_
#define VELTRUM_SEND_JSON_SENDER_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "line_splitter.h"
#include "osc/from_json.h"
#include "osc/result.h"
#include "send_options.h"

namespace veltrum {

/// The longest line read: longer than any line veltrum prints (a 16 MiB frame of control
/// characters, each written as a six-character escape). A longer one is refused unread.
inline constexpr std::size_t kMaxJSONLine = std::size_t{128} << 20;

struct JSONSendCounts {
  std::uint64_t Sent = 0;
  std::uint64_t Refused = 0;
};

/// Reads options.File (standard input when it is "" or "-") to its end and sends the message of
/// every line that begins with "{"; other lines are passed over. A line that cannot be sent is
/// reported through `report` as "line 7: unknown type: x" and the next one is read. Fails, after
/// sending what came before, when the input cannot be read ("open show.jsonl: no such file or
/// directory") or the network fails as PacketSink says.
osc::Result<JSONSendCounts> sendJSONLines(const SendOptions& options,
                                          const std::function<void(std::string_view)>& report);

/// What input line `line` holds: nullopt for a line passed over (one that does not begin with
/// "{"), else its message, with its "time" read too when `replay` asks for it. A byte order mark
/// at the start of the first line is passed over, as editors write one. Fails with the codec's
/// texts (osc/from_json.h), "longer than the 128 MiB a line may hold", or "byte order mark not at
/// the start of the input".
osc::Result<std::optional<osc::TimedMessage>> readJSONLine(const Line& line, bool replay);

}  // namespace veltrum

#endif  // VELTRUM_SEND_JSON_SENDER_H_
