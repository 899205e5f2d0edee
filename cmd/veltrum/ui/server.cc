/*
 * Serves the page over HTTP with Asio: its files, its control requests, and one long event stream
 * per open page. A connection goes from accept() through serve() and serveMore() to onRequest(),
 * whose reply() leads back to serve() while it is kept alive; openStream() instead hands it to a
 * Stream that tick() feeds from the hub. streams_ and tokens_ are filled together and emptied
 * together by drop(). There are no locks, so the handlers must not run at the same time, and those
 * that use the server first check the shared alive flag.
 */
#include "server.h"

#include <algorithm>
#include <array>
#include <asio/write.hpp>
#include <cctype>
#include <charconv>
#include <deque>
#include <utility>

#include "assets.h"
#include "cli/numbers.h"
#include "http_request.h"
#include "platform/net.h"

namespace veltrum::ui {
namespace {

// The sizes are compared first because std::equal reads as many characters of `b` as `a` has. The
// casts are needed since std::tolower is undefined for negative values.
bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view statusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

// Every response: nothing cached, nothing framed by another site, no script from elsewhere.
constexpr std::string_view kCommonHeaders =
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Content-Security-Policy: default-src 'self'; img-src 'self' data:; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'\r\n";

// Decodes one name or value of a query: "a%20b+c" gives "a b c", where %20 is 2 * 16 + 0 = 32, a
// space. A percent sign without two hex digits after it stays as it is, so "100%" is unchanged.
std::string decodeComponent(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() + 0 && cli::hexDigit(text[i + 1]) >= 0 &&
               cli::hexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(cli::hexDigit(text[i + 1]) * 16 + cli::hexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

Reply textReply(int status, std::string body) {
  return Reply{status, "text/plain; charset=utf-8", std::move(body)};
}

}  // namespace

// Gives the values of `name` in the order they stand: "/state?pick=a&pick=b" gives "a" and "b" for
// `pick`. A name without '=' counts as present with an empty value, which differs from the empty
// list of an absent one.
std::vector<std::string> queryValues(std::string_view target, std::string_view name) {
  std::vector<std::string> values;
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return values;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    // The query is split before anything is decoded, so a %26 or %3D inside a value does not end
    // it.
    if (decodeComponent(pair.substr(0, eq)) == name) {
      values.push_back(eq == std::string_view::npos ? std::string()
                                                    : decodeComponent(pair.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return values;
}

bool hostAllowed(std::string_view host, std::string_view listenHost, std::uint16_t port) {
  std::string_view name = host;
  std::uint16_t given = 80;
  if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    const std::string_view digits = host.substr(colon + 1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), given);
    // The digits must fill all that follows the colon: "80x" leaves some over, and 70000 is out of
    // range for 16 bits.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return false;
  }
  if (given != port || name.empty()) return false;
  return equalNoCase(name, listenHost) || parseIPv4(name).has_value() ||
         equalNoCase(name, "localhost");
}

// One client's socket and what is read from and written to it. Pending handlers and an open
// stream's entry own it, while connections_ only watches it, so it goes away once nothing is under
// way.
struct Server::Connection {
  explicit Connection(asio::ip::tcp::socket s)
      : socket(std::move(s)), deadline(socket.get_executor()) {}
  // Closing the socket ends pending reads and writes with an error, which lets their handlers
  // release the connection. The flag tells makeRoom() that the place is free before that has
  // happened.
  void close() {
    asio::error_code ignored;
    socket.close(ignored);
    deadline.cancel();
    closed = true;
  }
  // Must stand before the timer, which is built from this socket's executor: members are
  // initialised in the order they are declared.
  asio::ip::tcp::socket socket;
  asio::steady_timer deadline;
  RequestReader reader;
  std::array<char, 4096> buffer{};
  std::string rest;  // read and not yet taken by the reader
  // The reply being written; the write refers to these bytes, so they must not change until it
  // ends.
  std::string out;
  // Waiting for a request head since then; an event stream or a reply under way is not.
  bool waiting = false;
  std::chrono::steady_clock::time_point since;
  bool closed = false;
};

// One page's event stream. The front of Queue is the event being written, and Bytes counts it too;
// adding to a deque's end leaves that element where it is.
struct Server::Stream {
  std::uint64_t Client = 0;
  std::string Token;
  std::shared_ptr<Connection> Conn;
  std::deque<std::string> Queue;
  std::size_t Bytes = 0;
  bool Writing = false;
};

// The port is read from the acceptor itself, so an acceptor bound to port 0 gives the one the
// system chose, which is what hostAllowed() has to compare with.
Server::Server(asio::io_context& io, asio::ip::tcp::acceptor acceptor, std::string listenHost,
               Hub& hub, ServerLimits limits)
    : io_(io),
      acceptor_(std::move(acceptor)),
      listenHost_(std::move(listenHost)),
      port_(acceptor_.local_endpoint().port()),
      hub_(hub),
      limits_(limits),
      ticker_(io),
      alive_(std::make_shared<bool>(true)) {}

// Handlers still queued hold a copy of this flag and may run after the server is gone; they see
// false and leave without touching it.
Server::~Server() { *alive_ = false; }

// To be called once: each of the two starts a chain that renews itself, and a second call would
// double them.
void Server::start() {
  accept();
  tick();
}

void Server::accept() {
  acceptor_.async_accept([this, alive = alive_](asio::error_code ec, asio::ip::tcp::socket socket) {
    if (!*alive) return;
    if (!ec) {
      // When no place can be made the socket is closed without a reply.
      if (makeRoom()) {
        auto c = std::make_shared<Connection>(std::move(socket));
        connections_.push_back(c);
        serve(std::move(c));
      } else {
        asio::error_code ignored;
        socket.close(ignored);
      }
    }
    // A failed accept (out of descriptors, say) is tried again after a moment.
    if (ec && ec != asio::error::operation_aborted) {
      // The timer is owned by its own handler and so lives until it fires. Accepting again at once
      // could fail over and over and keep the thread busy.
      auto pause = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
      pause->async_wait([this, pause, alive](asio::error_code) {
        if (*alive) accept();
      });
      return;
    }
    if (!ec) accept();
  });
}

// Whether a new connection may be served: below the bound, or once the connection that has
// waited longest for its request head is closed. Slow and idle connections can so never keep
// a new page out; only event streams and replies being written hold their places.
bool Server::makeRoom() {
  // Drops entries whose connection is gone or closed, so that the size below counts live ones and
  // every lock() in the loop after it succeeds.
  std::erase_if(connections_, [](const std::weak_ptr<Connection>& w) {
    const std::shared_ptr<Connection> c = w.lock();
    return !c || c->closed;
  });
  if (connections_.size() < limits_.Connections) return true;
  std::shared_ptr<Connection> oldest;
  for (const std::weak_ptr<Connection>& w : connections_) {
    std::shared_ptr<Connection> c = w.lock();
    if (c->waiting && (!oldest || c->since < oldest->since)) oldest = std::move(c);
  }
  // Nobody is waiting for a request, so no connection may be closed for the new one.
  if (!oldest) return false;
  oldest->close();
  std::erase_if(connections_,
                [&](const std::weak_ptr<Connection>& w) { return w.lock() == oldest; });
  return true;
}

// Four 32-bit words of eight hex digits each make 32 characters. Within a word the lowest digit
// comes first: 0x1f gives "f1000000". /state takes this token and not the client number, which
// merely counts up.
std::string Server::newToken() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int word = 0; word < 4; ++word) {
    std::uint32_t bits = random_();
    for (int i = 0; i < 8; ++i, bits >>= 4) token += kHex[bits & 15];
  }
  return token;
}

void Server::tick() {
  // Set again only once the round of updates is done, so two rounds never overlap.
  ticker_.expires_after(limits_.Period);
  ticker_.async_wait([this, alive = alive_](asio::error_code ec) {
    if (!*alive || ec) return;
    hub_.tick();
    // The numbers are copied because send() may drop a page, which erases from streams_ and would
    // upset a loop over it.
    std::vector<std::uint64_t> clients;
    for (const auto& [client, stream] : streams_) clients.push_back(client);
    for (const std::uint64_t client : clients) {
      const auto found = streams_.find(client);
      if (found == streams_.end()) continue;
      std::string data = hub_.update(client);
      if (data.empty()) continue;
      // An empty line ends the event, so the hub's text must be a single line.
      std::string event = "data: ";
      event += data;
      event += "\n\n";
      send(*found->second, std::move(event));
    }
    tick();
  });
}

// Starts the wait for one request, on a new connection or after a kept-alive reply. The time limit
// covers the whole head: the reads in serveMore() do not extend it.
void Server::serve(std::shared_ptr<Connection> c) {
  c->waiting = true;
  c->since = std::chrono::steady_clock::now();
  c->deadline.expires_after(limits_.RequestTime);
  // The timer holds the connection weakly, so that waiting for the limit does not keep a finished
  // connection in memory.
  c->deadline.async_wait([weak = std::weak_ptr<Connection>(c)](asio::error_code ec) {
    if (ec) return;
    if (std::shared_ptr<Connection> conn = weak.lock()) conn->close();
  });
  // What a request left behind (pipelined requests) is read before the socket is.
  if (!c->rest.empty()) {
    std::size_t used = 0;
    const RequestReader::State state = c->reader.feed(c->rest, used);
    c->rest.erase(0, used);
    if (state == RequestReader::State::kDone) return onRequest(c);
    if (state == RequestReader::State::kBad) {
      return reply(c, textReply(400, "bad request\n"), false);
    }
  }
  serveMore(c);
}

void Server::serveMore(std::shared_ptr<Connection> c) {
  c->socket.async_read_some(
      asio::buffer(c->buffer), [this, c, alive = alive_](asio::error_code ec, std::size_t n) {
        if (!*alive) return;
        if (ec) return c->close();
        c->rest.append(c->buffer.data(), n);
        std::size_t used = 0;
        const RequestReader::State state = c->reader.feed(c->rest, used);
        c->rest.erase(0, used);
        // Bytes the reader leaves untaken while it wants more may not pile up: past 8192 of them
        // the request is refused.
        if (state == RequestReader::State::kBad ||
            (state == RequestReader::State::kMore && c->rest.size() > RequestReader::kHeadLimit)) {
          return reply(c, textReply(400, "bad request\n"), false);
        }
        if (state == RequestReader::State::kDone) return onRequest(c);
        serveMore(c);
      });
}

// The checks run from the widest to the narrowest: host, method, origin, then the path. Clearing
// `waiting` keeps makeRoom() from closing a connection whose request is being answered.
void Server::onRequest(const std::shared_ptr<Connection>& c) {
  c->deadline.cancel();
  c->waiting = false;
  const Request& r = c->reader.request();
  if (!hostAllowed(r.Host, listenHost_, port_)) {
    return reply(c, textReply(403, "this page is served only at its own address\n"), false);
  }
  if (r.Method != "GET" && r.Method != "HEAD") {
    return reply(c, textReply(405, "only GET\n"), false);
  }
  const bool head = r.Method == "HEAD";
  // A view into the reader's request, which stays valid until reply()'s handler resets the reader.
  const std::string_view target = r.Target;
  const std::string_view path = target.substr(0, target.find('?'));
  // A page of another origin may link to this one, but may not read from it or act on it.
  const bool sameOrigin =
      (r.Origin.empty() || r.Origin == "http://" + r.Host) &&
      (r.FetchSite.empty() || r.FetchSite == "same-origin" || r.FetchSite == "none");
  if (!sameOrigin && path != "/") {
    return reply(c, textReply(403, "cross-origin request refused\n"), false);
  }
  if (path == "/events" && !head) return openStream(c);
  if (path == "/state") {
    const std::vector<std::string> ids = queryValues(target, "client");
    // Exactly one `client` value is accepted; none or several end as an unknown page.
    const auto found = ids.size() == 1 ? tokens_.find(ids[0]) : tokens_.end();
    if (found == tokens_.end()) {
      return reply(c, Reply{404, "application/json", R"({"error":"no such page"})"}, r.KeepAlive,
                   head);
    }
    return reply(c, hub_.control(found->second, target), r.KeepAlive, head);
  }
  if (const Asset* asset = findAsset(path)) {
    return reply(c, Reply{200, asset->Type, std::string(asset->Bytes)}, r.KeepAlive, head);
  }
  reply(c, textReply(404, "not found\n"), r.KeepAlive, head);
}

// Copies the whole reply into the connection before it returns, so `reply` may be a temporary. For
// HEAD the length is still that of the body a GET would bring.
void Server::reply(const std::shared_ptr<Connection>& c, const Reply& reply, bool keepAlive,
                   bool head) {
  std::string& out = c->out;
  out = "HTTP/1.1 ";
  out += std::to_string(reply.Status);
  out += ' ';
  out += statusText(reply.Status);
  out += "\r\nContent-Type: ";
  out += reply.ContentType;
  out += "\r\nContent-Length: ";
  out += std::to_string(reply.Body.size());
  out += "\r\n";
  out += kCommonHeaders;
  out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  if (!head) out += reply.Body;
  asio::async_write(c->socket, asio::buffer(out),
                    [this, c, keepAlive, alive = alive_](asio::error_code ec, std::size_t) {
                      if (!*alive) return;
                      if (ec || !keepAlive) {
                        asio::error_code ignored;
                        c->socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
                        return c->close();
                      }
                      // Gives the memory back, which clear() would keep for as long as the
                      // connection stays open.
                      std::string().swap(c->out);
                      // Must come before serve(), which may feed the reader at once with bytes
                      // already read.
                      c->reader.reset();
                      serve(c);
                    });
}

// Registers the page, then greets it with its token and the members the hub adds:
// {"client":"...","limits":{...}}. The response has no length and lasts until the connection
// closes; the retry line asks the browser to wait 1000 ms before it reconnects.
void Server::openStream(const std::shared_ptr<Connection>& c) {
  if (streams_.size() >= limits_.Streams) {
    return reply(c, textReply(503, "too many pages open\n"), false);
  }
  auto stream = std::make_shared<Stream>();
  stream->Client = nextClient_++;
  stream->Token = newToken();
  stream->Conn = c;
  // Has to happen before send(), which looks the stream up here to begin writing.
  streams_.emplace(stream->Client, stream);
  tokens_.emplace(stream->Token, stream->Client);
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
      "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n"
      "retry: 1000\n";
  head += "event: hello\ndata: {\"client\":\"";
  head += stream->Token;
  head += '"';
  if (const std::string more = hub_.opened(stream->Client); !more.empty()) {
    head += ',';
    head += more;
  }
  head += "}\n\n";
  // As the first entry in the queue, the response head goes out before any update.
  send(*stream, std::move(head));
  // The page sends nothing more on this connection: a read ends only when it goes away.
  const std::uint64_t client = stream->Client;
  // Bytes that do arrive end the stream as well, since the handler looks at neither the error nor
  // the count.
  c->socket.async_read_some(asio::buffer(c->buffer),
                            [this, client, alive = alive_](asio::error_code, std::size_t) {
                              if (*alive) drop(client);
                            });
}

// A page that reads too slowly is dropped rather than queued for without end: with a bound of 1000
// and 900 waiting, an event of 100 still fits and one of 101 does not. After a drop the stream may
// be destroyed, unless the caller owns it.
void Server::send(Stream& stream, std::string event) {
  if (stream.Bytes + event.size() > limits_.QueueBytes) return drop(stream.Client);
  stream.Bytes += event.size();
  stream.Queue.push_back(std::move(event));
  // One write at a time: a second one begun on the same socket could mix its bytes with the first.
  // While one runs, its handler will reach the new event.
  if (!stream.Writing) {
    const auto found = streams_.find(stream.Client);
    if (found != streams_.end()) write(found->second);
  }
}

// Writes the queue one event after another, each begun by the handler of the one before. The front
// is removed only when its write has ended, since the write refers to its bytes.
void Server::write(const std::shared_ptr<Stream>& stream) {
  if (stream->Queue.empty()) {
    stream->Writing = false;
    return;
  }
  stream->Writing = true;
  asio::async_write(stream->Conn->socket, asio::buffer(stream->Queue.front()),
                    [this, stream, alive = alive_](asio::error_code ec, std::size_t) {
                      if (!*alive) return;
                      if (ec) return drop(stream->Client);
                      stream->Bytes -= stream->Queue.front().size();
                      stream->Queue.pop_front();
                      write(stream);
                    });
}

// Closing the connection makes its pending read and write fail, and their handlers call this
// again; they find no entry, so the hub hears of each page's end once.
void Server::drop(std::uint64_t client) {
  const auto found = streams_.find(client);
  if (found == streams_.end()) return;
  // Keeps the stream alive past the erase, as its token and connection are still needed.
  std::shared_ptr<Stream> stream = found->second;
  streams_.erase(found);
  tokens_.erase(stream->Token);
  stream->Conn->close();
  hub_.closed(client);
}

}  // namespace veltrum::ui
