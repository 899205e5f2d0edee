#include "tcp/connection.h"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/basic_channel.hpp>
#include <asio/experimental/channel_traits.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "osc/result.h"
#include "output.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "stats.h"
#include "tcp/framer.h"
#include "writer.h"

namespace veltrum {
namespace {

constexpr std::size_t kReadChunk = 1024;
// A connection that always has more to read yields to the others on its thread this often.
constexpr int kReadsBeforeYield = 64;

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// The one hand-over between a connection's two coroutines, a rendezvous channel of frames. Its
// types stay in this file's unnamed namespace: with internal linkage the compiler inlines far
// more of the channel's machinery into the coroutines, over a hundred instructions a frame.

// A finished frame with the moment the read that ended it returned, for --time.
struct ReceivedFrame {
  StreamFrame frame;
  WallTime received;
};

// The channel's buffer is never used, its capacity being nought, yet the deque it is by
// default allocates over 500 bytes as it is made; a list takes none while empty.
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

// A connection's objects keep the loop's own executor, a pointer, rather than a type-erased one.
using Executor = asio::io_context::executor_type;

// Made with no room, a send waits until the consumer has taken the frame, so a slow output
// holds back the reading of this connection and of no other.
using FrameChannel =
    asio::experimental::basic_channel<Executor, UnbufferedTraits<>,
                                      void(asio::error_code, std::optional<ReceivedFrame>)>;

// The lines this thread's connections have formed and not yet written, shared by all of them so
// an idle connection holds none. A consumer writes them before it waits for a frame that has not
// arrived, so a line never waits for one that is yet to come.
LineBatch& threadBatch() {
  thread_local LineBatch batch;
  return batch;
}

constexpr std::string_view kFrameOutOfMemoryLine = "out of memory: frame dropped\n";

// The connections' one report of a failed allocation: drops a line of this thread's batch that
// the failure cut short, writes the whole ones before it, then the report, so the report keeps
// its place after them.
void writeOutOfMemory() {
  LineBatch& batch = threadBatch();
  batch.flushUpTo(batch.text().rfind('\n') + 1);
  writeLine(kFrameOutOfMemoryLine);
}

// What a connection's two coroutines share. Both run on the thread of its io_context, so none
// of it needs a lock; the budget's callback alone comes from other threads, and only posts.
struct Connection : std::enable_shared_from_this<Connection> {
  Connection(asio::io_context& io, NativeSocket handle, FrameBudget& budget,
             const ReceiverSettings& settings, const IPv4Address& peer)
      : io(io),
        socket(io, asio::ip::tcp::v4(), handle),
        frames(io, 0),
        framer(
            settings.Framing, [this](StreamFrame frame) { return take(std::move(frame)); }, budget,
            [this] { onEvicted(framer); }),
        settings(settings),
        budget(budget) {
    origin.Source = peer;
    connectionOpened();
  }
  ~Connection() { connectionClosed(); }

  // The decoder stops at every frame, so that the reading coroutine can wait at the channel.
  bool take(StreamFrame frame) {
    ready.emplace(ReceivedFrame{std::move(frame), lastRead});
    return false;
  }

  // The budget chose this connection's unfinished frame. Its memory is given back on this
  // connection's own thread; the report is written at once, where it belongs, since the
  // consumer has formed everything it took and the decoder is waiting for bytes.
  void onEvicted(Framer& evicted) {
    asio::post(io, [weak = weak_from_this(), &evicted] {
      if (std::shared_ptr<Connection> self = weak.lock()) {
        if (std::optional<osc::Error> report = evicted.dropEvictedFrame()) {
          // After this connection's lines still gathered, not before them.
          LineBatch& batch = threadBatch();
          printReport(report->text, batch);
          batch.flush();
        }
      }
    });
  }

  // Ends both coroutines: the reader at its next wait, the consumer once the channel is empty;
  // with a relay, its pump from the destination too.
  void close() {
    frames.close();
    asio::error_code ignored;
    socket.close(ignored);
    if (upstream) upstream->close(ignored);
  }

  // The client ended its stream: without a relay that ends the connection; with one, the end
  // passes on to the destination, whose answers may still come.
  void clientEnded() {
    if (!upstream) {
      close();
      return;
    }
    frames.close();
    clientDone = true;
    asio::error_code ignored;
    upstream->shutdown(asio::socket_base::shutdown_send, ignored);
    if (upstreamDone) close();
  }

  // The destination ended its stream: the end passes on to the client.
  void upstreamEnded() {
    upstreamDone = true;
    asio::error_code ignored;
    socket.shutdown(asio::socket_base::shutdown_send, ignored);
    if (clientDone) close();
  }

  // The destination refused or dropped the connection: the client's is closed, with the reason.
  void relayFailed(std::string_view reason) {
    if (!socket.is_open()) return;
    std::string text = "forward tcp4 " + formatAddress(destination) + ": ";
    text.append(reason).append(": closed the connection from ");
    appendAddress(origin.Source, text);
    text.push_back('\n');
    LineBatch& batch = threadBatch();
    batch.text() += text;
    batch.flush();
    close();
  }

  asio::io_context& io;
  asio::basic_stream_socket<asio::ip::tcp, Executor> socket;
  FrameChannel frames;
  Framer framer;
  std::optional<ReceivedFrame> ready;
  const ReceiverSettings& settings;
  PacketOrigin origin;  // the peer; each frame brings its own time
  WallTime lastRead{};  // set after every read only with --time
  FrameBudget& budget;
  // With --forward: the connection to the destination, and the framing of what comes back.
  IPv4Address destination{};
  std::optional<asio::basic_stream_socket<asio::ip::tcp, Executor>> upstream;
  std::optional<Framer> replies;
  bool clientDone = false;
  bool upstreamDone = false;
};

// Takes frames off the channel and prints them, until the channel is closed. The lines of frames
// that come back to back go out in one write: after each frame the reader gets a turn, and the
// lines are written once it has no further frame for us.
asio::awaitable<void> consumeFrames(std::shared_ptr<Connection> connection) {
  Connection& c = *connection;
  LineBatch& batch = threadBatch();
  try {
    for (;;) {
      auto [ec, frame] = co_await c.frames.async_receive(kTuple);
      if (ec || !frame) break;
      if (frame->frame.has_value()) {
        c.origin.Received = frame->received;
        printPacket(frame->frame.value(), c.origin, c.settings, batch);
      } else {
        printUnusablePacket(frame->frame.error().text, batch);
      }
      // The reader's turn comes before ours when it sent to a waiting consumer, so one post
      // is enough to learn whether more of what it has read is a frame.
      if (!c.frames.ready()) co_await asio::post(c.io, asio::use_awaitable);
      if (!c.frames.ready()) batch.flush();
    }
  } catch (const std::bad_alloc&) {
    writeOutOfMemory();
    c.close();
  }
  batch.flush();
}

// A relayed stream's read, into `buffer` (kReadChunk bytes), held while nothing comes: a
// socket that is written while a wait for it to be readable is pending does not send under Wine
// until that wait ends, so a relay reads by the loop's own reads, which send alongside.
template <typename StreamSocket>
asio::awaitable<StreamRead> readRelayed(StreamSocket& from, std::uint8_t* buffer) {
  auto [ec, size] = co_await from.async_read_some(asio::buffer(buffer, kReadChunk), kTuple);
  if (ec == asio::error::eof) co_return StreamRead{StreamRead::Status::kEnd};
  if (ec) co_return StreamRead{StreamRead::Status::kFailed};
  co_return StreamRead{StreamRead::Status::kData, size};
}

// Writes all of `bytes` to `to` as it takes them, waiting while it takes nothing; the error
// code of a failed send, or 0. Each direction has one writer, so nothing else writes meanwhile.
template <typename StreamSocket>
asio::awaitable<int> writeAll(StreamSocket& to, osc::ByteView bytes) {
  while (!bytes.empty()) {
    const StreamRead sent = sendSome(to.native_handle(), bytes);
    if (sent.status == StreamRead::Status::kData) {
      bytes = bytes.subspan(sent.size);
      continue;
    }
    if (sent.status != StreamRead::Status::kWouldBlock) co_return lastSocketError();
    auto [ec] = co_await to.async_wait(asio::socket_base::wait_write, kTuple);
    if (ec) co_return ec.value();
  }
  co_return 0;
}

// Reads the connection to its end and feeds every chunk to the decoder, waiting at each frame
// until the consumer has it; ends quietly at the end of the stream or a failed read.
asio::awaitable<void> handleTCPConnection(std::shared_ptr<Connection> connection) {
  Connection& c = *connection;
  const NativeSocket handle = c.socket.native_handle();
  // Held only while bytes keep coming, so an idle connection costs no read buffer.
  std::unique_ptr<std::uint8_t[]> buffer;
  int readsInARow = 0;
  try {
    for (;;) {
      // Left uninitialised, as make_unique_for_overwrite would, which libc++ 14 lacks.
      if (!buffer) buffer.reset(new std::uint8_t[kReadChunk]);
      const StreamRead got = c.upstream ? co_await readRelayed(c.socket, buffer.get())
                                        : receiveSome(handle, {buffer.get(), kReadChunk});
      if (got.status == StreamRead::Status::kWouldBlock) {
        buffer.reset();
        readsInARow = 0;
        // One io_context per thread: no event can be handled between the read that found
        // nothing and this wait, so none is missed.
        auto [ec] = co_await c.socket.async_wait(asio::socket_base::wait_read, kTuple);
        if (ec) break;
        continue;
      }
      if (got.status == StreamRead::Status::kEnd) {
        c.clientEnded();
        co_return;
      }
      if (got.status != StreamRead::Status::kData) break;
      if (c.settings.Output.Time) c.lastRead = wallClockNow();
      osc::ByteView chunk(buffer.get(), got.size);
      // Relayed as it came, before it is framed: a slow destination holds back this read, and
      // TCP then the client.
      if (c.upstream) {
        if (const int code = co_await writeAll(*c.upstream, chunk); code != 0) {
          c.relayFailed(socketReason(code));
          co_return;
        }
      }
      bool consumerGone = false;
      while (!chunk.empty() && !consumerGone) {
        chunk = chunk.subspan(c.framer.decode(chunk));
        if (!c.ready) continue;
        auto [ec] = co_await c.frames.async_send(asio::error_code{}, std::move(c.ready), kTuple);
        c.ready.reset();
        readsInARow = 0;
        consumerGone = static_cast<bool>(ec);
      }
      // A bad size leaves nothing to follow the stream by; its report has been printed.
      if (consumerGone || c.framer.broken()) break;
      if (++readsInARow == kReadsBeforeYield) {
        readsInARow = 0;
        co_await asio::post(c.socket.get_executor(), asio::use_awaitable);
      }
    }
  } catch (const std::bad_alloc&) {
    writeOutOfMemory();
  }
  // An unfinished frame dies with the decoder, once the consumer lets go of the connection.
  c.close();
}

// Reads what the destination sends, passes it to the client as it comes, and prints its frames
// as replies; a slow client holds back this read, and TCP then the destination.
asio::awaitable<void> pumpReplies(std::shared_ptr<Connection> connection) {
  Connection& c = *connection;
  std::unique_ptr<std::uint8_t[]> buffer;
  LineBatch& batch = threadBatch();
  try {
    for (;;) {
      if (!buffer) buffer.reset(new std::uint8_t[kReadChunk]);
      const StreamRead got = co_await readRelayed(*c.upstream, buffer.get());
      if (got.status == StreamRead::Status::kEnd) {
        c.upstreamEnded();
        co_return;
      }
      if (got.status != StreamRead::Status::kData) {
        if (c.socket.is_open()) c.relayFailed(socketReason(lastSocketError()));
        co_return;
      }
      const osc::ByteView chunk(buffer.get(), got.size);
      if (co_await writeAll(c.socket, chunk) != 0) {
        c.close();
        co_return;
      }
      if (c.settings.Output.Time) c.lastRead = wallClockNow();
      for (osc::ByteView rest = chunk; !rest.empty();) rest = rest.subspan(c.replies->decode(rest));
      batch.flush();
      if (c.replies->broken()) {
        c.relayFailed("the answer's framing broke");
        co_return;
      }
    }
  } catch (const std::bad_alloc&) {
    writeOutOfMemory();
    c.close();
  }
}

// Connects to the destination, then serves both directions; a destination that cannot be
// reached closes the client's connection with the reason.
asio::awaitable<void> relayConnection(std::shared_ptr<Connection> connection) {
  Connection& c = *connection;
  const asio::ip::tcp::endpoint to(asio::ip::address_v4(c.destination.Host), c.destination.Port);
  c.upstream.emplace(c.io);
  auto [ec] = co_await c.upstream->async_connect(to, kTuple);
  if (ec) {
    c.relayFailed(socketReason(ec.value()));
    co_return;
  }
  asio::error_code ignored;
  c.upstream->set_option(asio::ip::tcp::no_delay(true), ignored);
  c.socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  PacketOrigin replyOrigin{.Source = c.destination, .Reply = true};
  c.replies.emplace(
      c.settings.Framing,
      [&c, replyOrigin](StreamFrame frame) mutable {
        LineBatch& batch = threadBatch();
        if (frame.has_value()) {
          if (c.settings.Output.Time) replyOrigin.Received = c.lastRead;
          printPacket(frame.value(), replyOrigin, c.settings, batch);
        } else {
          printUnusablePacket(frame.error().text, batch);
        }
        return true;
      },
      c.budget, [&c] { c.onEvicted(*c.replies); });
  asio::co_spawn(c.io, consumeFrames(connection), asio::detached);
  asio::co_spawn(c.io, pumpReplies(connection), asio::detached);
  co_await handleTCPConnection(std::move(connection));
}

}  // namespace

void serveConnection(asio::io_context& io, Socket conn, const IPv4Address& peer,
                     FrameBudget& budget, const ReceiverSettings& settings,
                     const std::string& where) {
  try {
    auto connection = std::make_shared<Connection>(io, conn.get(), budget, settings, peer);
    conn.release();
    if (!settings.Forward.empty()) {
      connection->destination = settings.Forward.front();
      asio::co_spawn(io, relayConnection(std::move(connection)), asio::detached);
      return;
    }
    asio::co_spawn(io, consumeFrames(connection), asio::detached);
    asio::co_spawn(io, handleTCPConnection(std::move(connection)), asio::detached);
  } catch (const std::bad_alloc&) {
    // Before any line of the connection, and maybe before this thread's batch exists: making
    // it now would need memory too.
    writeLine(kConnectionOutOfMemoryLine);
  } catch (const std::system_error& error) {
    writeLine("accept " + where + ": " + socketReason(error.code().value()) + "\n");
  }
}

}  // namespace veltrum
