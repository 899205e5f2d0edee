// A TCP connection: one coroutine reads and frames its stream, the other prints its packets.
#ifndef VELTRUM_TCP_CONNECTION_H_
#define VELTRUM_TCP_CONNECTION_H_

#include <string>
#include <string_view>

#include "osc/packet.h"
#include "output_settings.h"
#include "platform/net.h"
#include "tcp/frame_budget.h"
#include "tcp/listener.h"

namespace asio {
class io_context;
}  // namespace asio

namespace veltrum {

/// Written where memory ran out for a frame or a connection.
inline constexpr std::string_view kOutOfMemoryLine = "out of memory: frame dropped\n";

/// Serves the accepted connection `conn` from `peer` on `io`, from the thread that runs `io`,
/// until the stream ends or a read fails. `budget` and `output` outlive every connection;
/// `where` names the listener in the line written when the connection cannot be set up.
void serveConnection(asio::io_context& io, Socket conn, const IPv4Address& peer, TCPFraming framing,
                     FrameBudget& budget, const OutputSettings& output, osc::OSCTypeSet types,
                     const std::string& where);

}  // namespace veltrum

#endif  // VELTRUM_TCP_CONNECTION_H_
