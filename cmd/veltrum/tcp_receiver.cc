#include "tcp_receiver.h"

#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/basic_channel.hpp>
#include <asio/experimental/channel_traits.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "frame_budget.h"
#include "length_framer.h"
#include "net.h"
#include "osc/result.h"
#include "output.h"
#include "slip.h"
#include "slip_bytes.h"
#include "stats.h"
#include "writer.h"

namespace veltrum {
namespace {

constexpr std::size_t kReadChunk = 1024;
// A connection that always has more to read yields to the others on its thread this often.
constexpr int kReadsBeforeYield = 64;

// Accept backs off while the system is out of descriptors or memory: retrying at once would
// spin a core and print the same line as fast as stdout takes it.
constexpr std::chrono::milliseconds kFirstBackoff{5};
constexpr std::chrono::milliseconds kLastBackoff{1000};

constexpr int kOwnStorageThreshold = 128 * 1024;

constexpr std::string_view kOutOfMemoryLine = "out of memory: frame dropped\n";

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

void writeErrorLine(std::string text) {
  text.push_back('\n');
  writeLine(text);
}

// The lines this thread's connections have formed and not yet written, shared by all of them so
// an idle connection holds none. A consumer writes them before it waits for a frame that has not
// arrived, so a line never waits for one that is yet to come.
LineBatch& threadBatch() {
  thread_local LineBatch batch;
  return batch;
}

// Drops a line cut short by a failed allocation and writes the whole ones before it, then the
// report, so the report keeps its place after them.
void writeOutOfMemory() {
  std::string& text = threadBatch().text();
  text.resize(text.rfind('\n') + 1);
  threadBatch().flush();
  writeLine(kOutOfMemoryLine);
}

// The one hand-over between a connection's two coroutines. With no room in it, a send waits
// until the consumer has taken the frame, so a slow output holds back the reading of this
// connection and of no other.
// A finished frame with the moment the read that ended it returned, for --time.
struct ReceivedFrame {
  StreamFrame frame;
  timespec received;
};
// The channel's buffer is never used, its capacity being nought, yet the deque it is by default
// allocates over 500 bytes as it is made; a list takes none while empty.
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
// The connection's objects keep the loop's own executor, a pointer, rather than a type-erased one.
using Executor = asio::io_context::executor_type;
using FrameChannel =
    asio::experimental::basic_channel<Executor, UnbufferedTraits<>,
                                      void(asio::error_code, std::optional<ReceivedFrame>)>;

// The framing of one connection: fixed, or chosen by the first byte of its stream.
class Framer {
 public:
  Framer(TCPFraming framing, FrameSink sink, FrameBudget& budget, std::function<void()> onEvicted)
      : budget_(budget), framer_(Undecided{std::move(sink), std::move(onEvicted)}) {
    if (framing != TCPFraming::kAuto) choose(framing);
  }

  std::size_t decode(osc::ByteView bytes) {
    if (std::holds_alternative<Undecided>(framer_)) {
      if (bytes.empty()) return 0;
      // END, or the first byte of a message or a bundle, cannot begin a sane length: a size
      // from 0xC0, '/' or '#' would be past 16 MiB.
      const std::uint8_t first = bytes[0];
      choose(first == kSLIPEnd || first == '/' || first == '#' ? TCPFraming::kSLIP
                                                               : TCPFraming::kLength);
    }
    return std::visit(
        [&](auto& framer) -> std::size_t {
          if constexpr (std::is_same_v<std::decay_t<decltype(framer)>, Undecided>) {
            return 0;
          } else {
            return framer.decode(bytes);
          }
        },
        framer_);
  }

  bool broken() const {
    const LengthFramer* length = std::get_if<LengthFramer>(&framer_);
    return length != nullptr && length->broken();
  }

  std::optional<osc::Error> dropEvictedFrame() {
    if (SLIP* slip = std::get_if<SLIP>(&framer_)) return slip->dropEvictedFrame();
    if (LengthFramer* length = std::get_if<LengthFramer>(&framer_)) {
      return length->dropEvictedFrame();
    }
    return std::nullopt;
  }

 private:
  // Until the framing is known, what the framer will be made with, held in its place.
  struct Undecided {
    FrameSink sink;
    std::function<void()> onEvicted;
  };

  void choose(TCPFraming framing) {
    Undecided callbacks = std::move(std::get<Undecided>(framer_));
    if (framing == TCPFraming::kLength) {
      framer_.emplace<LengthFramer>(std::move(callbacks.sink), kMaxFrame, &budget_,
                                    std::move(callbacks.onEvicted));
    } else {
      framer_.emplace<SLIP>(std::move(callbacks.sink), kMaxSLIPFrame, &budget_,
                            std::move(callbacks.onEvicted));
    }
  }

  FrameBudget& budget_;
  std::variant<Undecided, SLIP, LengthFramer> framer_;
};

// What a connection's two coroutines share. Both run on the thread of its io_context, so none
// of it needs a lock; the budget's callback alone comes from other threads, and only posts.
struct Connection : std::enable_shared_from_this<Connection> {
  Connection(asio::io_context& io, int fd, TCPFraming framing, FrameBudget& budget,
             const OutputSettings& output, osc::OSCTypeSet types, const sockaddr_in& peer)
      : io(io),
        socket(io, asio::ip::tcp::v4(), fd),
        frames(io, 0),
        framer(
            framing, [this](StreamFrame frame) { return take(std::move(frame)); }, budget,
            [this] { onEvicted(); }),
        output(output),
        types(types) {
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
  void onEvicted() {
    asio::post(io, [weak = weak_from_this()] {
      if (std::shared_ptr<Connection> self = weak.lock()) {
        if (std::optional<osc::Error> report = self->framer.dropEvictedFrame()) {
          // After this connection's lines still gathered, not before them.
          LineBatch& batch = threadBatch();
          batch.text().append(report->text).push_back('\n');
          batch.flush();
        }
      }
    });
  }

  // Ends both coroutines: the reader at its next wait, the consumer once the channel is empty.
  void close() {
    frames.close();
    asio::error_code ignored;
    socket.close(ignored);
  }

  asio::io_context& io;
  asio::basic_stream_socket<asio::ip::tcp, Executor> socket;
  FrameChannel frames;
  Framer framer;
  std::optional<ReceivedFrame> ready;
  const OutputSettings& output;
  osc::OSCTypeSet types;
  PacketOrigin origin;  // the peer; each frame brings its own time
  timespec lastRead{};  // set after every read only with --time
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
      count(Counter::kPackets);
      if (frame->frame.has_value()) {
        c.origin.Received = frame->received;
        appendPacketLines(frame->frame.value(), c.output, c.origin, c.types, batch);
      } else {
        count(Counter::kDecodeErrors);
        batch.text().append(frame->frame.error().text).push_back('\n');
        batch.flushIfFull();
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

// Reads the connection to its end and feeds every chunk to the decoder, waiting at each frame
// until the consumer has it; ends quietly at the end of the stream or a failed read.
asio::awaitable<void> handleTCPConnection(std::shared_ptr<Connection> connection) {
  Connection& c = *connection;
  const int fd = c.socket.native_handle();
  // Held only while bytes keep coming, so an idle connection costs no read buffer.
  std::unique_ptr<std::uint8_t[]> buffer;
  int readsInARow = 0;
  try {
    for (;;) {
      if (!buffer) buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kReadChunk);
      const ssize_t bytesRead = read(fd, buffer.get(), kReadChunk);
      if (bytesRead < 0 && errno == EINTR) continue;
      if (bytesRead < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        buffer.reset();
        readsInARow = 0;
        // One io_context per thread: no event can be handled between the read that found
        // nothing and this wait, so none is missed.
        auto [ec] = co_await c.socket.async_wait(asio::socket_base::wait_read, kTuple);
        if (ec) break;
        continue;
      }
      if (bytesRead <= 0) break;
      if (c.output.Time) clock_gettime(CLOCK_REALTIME, &c.lastRead);
      osc::ByteView chunk(buffer.get(), static_cast<std::size_t>(bytesRead));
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

// Each connection holds a descriptor, so the soft limit would otherwise cap them far below what
// the system allows.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

bool outOfResources(int errnum) {
  return errnum == EMFILE || errnum == ENFILE || errnum == ENOBUFS || errnum == ENOMEM;
}

// One event loop per thread, each serving its share of the connections for the process's life.
class Loops {
 public:
  Loops() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i) {
      loops_.push_back(std::make_unique<Loop>());
    }
    for (auto& loop : loops_) {
      std::thread([&io = loop->io] { io.run(); }).detach();
    }
  }

  // Starts serving `conn` on the next loop in turn. A failure to set it up closes it.
  void serve(FileDescriptor conn, const sockaddr_in& peer, TCPFraming framing, FrameBudget& budget,
             const OutputSettings& output, osc::OSCTypeSet types, const std::string& where) {
    Loop& loop = *loops_[next_++ % loops_.size()];
    asio::post(loop.io, [&io = loop.io, framing, &budget, &output, types, peer, &where,
                         conn = std::move(conn)]() mutable {
      try {
        auto connection =
            std::make_shared<Connection>(io, conn.get(), framing, budget, output, types, peer);
        conn.release();
        asio::co_spawn(io, consumeFrames(connection), asio::detached);
        asio::co_spawn(io, handleTCPConnection(std::move(connection)), asio::detached);
      } catch (const std::bad_alloc&) {
        writeLine(kOutOfMemoryLine);
      } catch (const std::system_error& error) {
        writeErrorLine("accept " + where + ": " + systemReason(error.code().value()));
      }
    });
  }

 private:
  struct Loop {
    asio::io_context io{1};
    // Makes the loop's services, and with them its event descriptors, now: made at the first
    // connection, they could fail for want of descriptors when those run short.
    asio::ip::tcp::socket unused{io};
    // Keeps run() from returning while the loop has no connection.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  };
  std::vector<std::unique_ptr<Loop>> loops_;
  std::size_t next_ = 0;
};

}  // namespace

void listenTCP(std::string_view netAddress, TCPFraming framing, std::string_view format) {
  static const OutputSettings defaults;
  listenTCP(netAddress, framing, format, defaults);
}

// "json" is the only format the command line admits, and the lines are formed in it.
void listenTCP(std::string_view netAddress, TCPFraming framing, std::string_view /*format*/,
               const OutputSettings& output, osc::OSCTypeSet types) {
  raiseDescriptorLimit();
  // Big frames get storage of their own from the system and give it back when they go. By
  // default the allocator raises this threshold after such a frame is freed, and later ones come
  // from arenas that keep their memory: 64 connections of 15 MiB left 700 MiB resident.
  mallopt(M_MMAP_THRESHOLD, kOwnStorageThreshold);
  osc::Result<FileDescriptor> socket = listenIPv4("tcp4", netAddress);
  if (!socket) {
    writeErrorLine(socket.error().text);
    return;
  }
  const int fd = socket->get();
  const std::string where = "tcp4 " + localAddress(fd);
  // This loop never ends, so these outlive every connection that refers to them.
  FrameBudget budget;
  Loops loops;

  std::chrono::milliseconds backoff{0};
  for (;;) {
    // The peer's address comes with the accept, for --source, at no cost.
    sockaddr_in peer{};
    socklen_t peerSize = sizeof peer;
    FileDescriptor conn(
        accept4(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!conn.valid()) {
      const int errnum = errno;
      if (errnum == EINTR || errnum == ECONNABORTED) continue;
      writeErrorLine("accept " + where + ": accept4: " + systemReason(errnum));
      if (outOfResources(errnum)) {
        backoff = std::clamp(backoff * 2, kFirstBackoff, kLastBackoff);
        std::this_thread::sleep_for(backoff);
      }
      continue;
    }
    backoff = std::chrono::milliseconds{0};
    try {
      loops.serve(std::move(conn), peer, framing, budget, output, types, where);
    } catch (const std::bad_alloc&) {
      writeLine(kOutOfMemoryLine);
    }
  }
}

}  // namespace veltrum
