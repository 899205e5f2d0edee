// A TCP connection: one coroutine reads and frames its stream, the other prints its packets.
#ifndef VELTRUM_TCP_CONNECTION_H_
#define VELTRUM_TCP_CONNECTION_H_

#include <string>
#include <string_view>

#include "platform/net.h"
#include "receiver_settings.h"
#include "tcp/frame_budget.h"

namespace asio {
class io_context;
}  // namespace asio

namespace veltrum {

/// Written where memory ran out for handing an accepted connection to its loop or setting it
/// up; the connection is closed unserved.
inline constexpr std::string_view kConnectionOutOfMemoryLine =
    "out of memory: connection dropped\n";

/// Serves the accepted connection `conn` from `peer` on `io`, from the thread that runs `io`,
/// until the stream ends or a read fails. `budget` and `settings` outlive every connection;
/// `where` names the listener in the line written when the connection cannot be set up.
void serveConnection(asio::io_context& io, Socket conn, const IPv4Address& peer,
                     FrameBudget& budget, const ReceiverSettings& settings,
                     const std::string& where);

}  // namespace veltrum

#endif  // VELTRUM_TCP_CONNECTION_H_
