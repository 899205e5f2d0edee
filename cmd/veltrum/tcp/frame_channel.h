// The one hand-over between a connection's two coroutines: a rendezvous channel of frames.
#ifndef VELTRUM_TCP_FRAME_CHANNEL_H_
#define VELTRUM_TCP_FRAME_CHANNEL_H_

#include <time.h>

#include <asio/error_code.hpp>
#include <asio/experimental/basic_channel.hpp>
#include <asio/experimental/channel_traits.hpp>
#include <asio/io_context.hpp>
#include <list>
#include <optional>

#include "tcp/frame_buffer.h"

namespace veltrum {

/// A finished frame with the moment the read that ended it returned, for --time.
struct ReceivedFrame {
  StreamFrame frame;
  timespec received;
};

/// The channel's buffer is never used, its capacity being nought, yet the deque it is by
/// default allocates over 500 bytes as it is made; a list takes none while empty.
template <typename... Signatures>
struct UnbufferedTraits : asio::experimental::channel_traits<Signatures...> {
  template <typename... Others>
  struct rebind {
    using other = UnbufferedTraits<Others...>;
  };
  template <typename Element>
  struct container {
    using type = std::list<Element>;
  };
};

/// A connection's objects keep the loop's own executor, a pointer, rather than a type-erased one.
using Executor = asio::io_context::executor_type;

/// Made with no room, a send waits until the consumer has taken the frame, so a slow output
/// holds back the reading of this connection and of no other.
using FrameChannel =
    asio::experimental::basic_channel<Executor, UnbufferedTraits<>,
                                      void(asio::error_code, std::optional<ReceivedFrame>)>;

}  // namespace veltrum

#endif  // VELTRUM_TCP_FRAME_CHANNEL_H_
