/*
 * Runs a real Server on a background thread and talks to it from the test thread with blocking
 * sockets on the loopback address, checking the raw HTTP text that comes back. The two threads
 * share the FakeHub, which is why its state is atomic or locked, and tests poll it to learn when
 * the server has noticed a page come or go. A fixture test calls startServer first, since the
 * helpers that connect or build a Host header read the server's port. The HostAllowed test needs
 * no server and calls the function directly.
 */
#include "server.h"

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace veltrum::ui {
namespace {

// A hub whose every update is `updateBytes` long, recording the pages it was told of.
class FakeHub final : public Hub {
 public:
  void tick() override {}
  // Returns a bare JSON member, not an object: the server puts it after the client id in the first
  // event, which then ends in ,"limits":{}}.
  std::string opened(std::uint64_t client) override {
    std::lock_guard lock(mutex);
    open.insert(client);
    return R"("limits":{})";
  }
  std::string update(std::uint64_t) override { return std::string(updateBytes, 'x'); }
  // Echoes the number and target it was given, so a test can see from the reply which page the
  // server took the request to come from.
  Reply control(std::uint64_t client, std::string_view target) override {
    return Reply{200, "text/plain", std::to_string(client) + " " + std::string(target)};
  }
  // Both changes happen under one lock, so a test that has seen closedCount reach 1 finds the page
  // already gone from openCount().
  void closed(std::uint64_t client) override {
    std::lock_guard lock(mutex);
    open.erase(client);
    ++closedCount;
  }
  std::size_t openCount() {
    std::lock_guard lock(mutex);
    return open.size();
  }
  std::atomic<std::size_t> updateBytes{10};
  std::atomic<int> closedCount{0};
  std::mutex mutex;
  std::set<std::uint64_t> open;
};

// A server on 127.0.0.1, port 0, run on a thread of the test's own.
struct ServerTest : ::testing::Test {
  // Port 0 lets the system pick a free port. The acceptor listens as soon as it is constructed, so
  // a client may connect once this returns, even if the new thread has not reached run() yet.
  void startServer(ServerLimits limits = {}) {
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    server = std::make_unique<Server>(io, std::move(acceptor), "127.0.0.1", hub, limits);
    server->start();
    // start() has to come first: run() returns at once when the context has no work.
    thread = std::thread([this] { io.run(); });
  }
  // The join must come before the members are destroyed: destroying a joinable std::thread ends
  // the process, and handlers could still be using the server and hub.
  void TearDown() override {
    io.stop();
    if (thread.joinable()) thread.join();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }

  asio::ip::tcp::socket connect() {
    asio::ip::tcp::socket socket(client);
    socket.connect({asio::ip::make_address("127.0.0.1"), server->port()});
    return socket;
  }
  // Sends `head` and reads until the server closes the connection.
  std::string exchange(const std::string& head) {
    asio::ip::tcp::socket socket = connect();
    asio::write(socket, asio::buffer(head));
    std::string reply;
    asio::error_code ec;
    // Blocks until the connection ends, so the request must be one the server closes after. End of
    // file is the normal outcome, and the error_code overload keeps it from throwing.
    asio::read(socket, asio::dynamic_buffer(reply), ec);
    return reply;
  }
  // `extra` is whole header lines, each with its own "\r\n", because the blank line that ends the
  // head follows it directly.
  std::string get(std::string_view target, std::string_view extra = "") {
    return exchange("GET " + std::string(target) + " HTTP/1.1\r\nHost: " + host() +
                    "\r\nConnection: close\r\n" + std::string(extra) + "\r\n");
  }
  // Opens an event stream and reads its first bytes.
  asio::ip::tcp::socket openStream(std::string& start) {
    asio::ip::tcp::socket socket = connect();
    // The head ends in "\r\n\r\n", which does not contain "\n\n", so the read carries on into the
    // event. It may also take in bytes past the delimiter.
    asio::write(socket, asio::buffer("GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
    // Up to the end of the first event.
    asio::read_until(socket, asio::dynamic_buffer(start), "\n\n");
    return socket;
  }
  // Polls for about 5 seconds at most (200 tries, 25 ms apart). `done` runs on the test thread, so
  // it may read only atomic or locked state.
  bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 200; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  asio::io_context io;
  // Never run: the clients use blocking calls only, which need no event loop.
  asio::io_context client;
  FakeHub hub;
  // Declared after `io` and `hub`, so it is destroyed before them; it was built with references to
  // both.
  std::unique_ptr<Server> server;
  std::thread thread;
};

// Without a "\r\n" the whole reply is returned, so an empty reply fails the comparison instead of
// throwing.
std::string statusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

TEST_F(ServerTest, ServesItsFilesAndNothingElse) {
  startServer();
  struct Case {
    const char* name;
    std::string target;
    std::string extra;
    std::string status;
    std::string body;  // what the body holds, or ends with for errors
  };
  // The target /state?client=1 appears twice: 404 on its own, 403 with a cross-site header. The
  // refusal of other origins therefore wins over the unknown id.
  const Case cases[] = {
      {"page", "/", "", "HTTP/1.1 200 OK", "<!doctype html>"},
      {"script", "/app.js", "Sec-Fetch-Site: same-origin\r\n", "HTTP/1.1 200 OK", "'use strict';"},
      {"unknown path", "/etc/passwd", "", "HTTP/1.1 404 Not Found", "not found\n"},
      {"path outside", "/../index.html", "", "HTTP/1.1 404 Not Found", "not found\n"},
      {"control of no page", "/state?client=1", "", "HTTP/1.1 404 Not Found",
       R"({"error":"no such page"})"},
      {"cross-site read", "/state?client=1", "Sec-Fetch-Site: cross-site\r\n",
       "HTTP/1.1 403 Forbidden", "cross-origin request refused\n"},
      {"foreign origin", "/events", "Origin: http://evil.example\r\n", "HTTP/1.1 403 Forbidden",
       "cross-origin request refused\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = get(c.target, c.extra);
    EXPECT_EQ(statusLine(reply), c.status);
    EXPECT_NE(reply.find(c.body), std::string::npos) << reply;
  }
}

TEST_F(ServerTest, RefusesForeignHostsAndBadRequests) {
  startServer();
  // The real port goes into the foreign name's Host, so that case can fail on the name alone,
  // while "other port" has the right name and fails on the port alone.
  const std::string port = std::to_string(server->port());
  struct Case {
    const char* name;
    std::string head;
    std::string status;
    std::string body;
  };
  const Case cases[] = {
      {"rebound name", "GET / HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n",
       "HTTP/1.1 403 Forbidden", "this page is served only at its own address\n"},
      {"other port", "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", "HTTP/1.1 403 Forbidden",
       "this page is served only at its own address\n"},
      {"no host", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "bad request\n"},
      {"two hosts", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nHost: evil.example\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "bad request\n"},
      {"not http", "HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request", "bad request\n"},
      {"post", "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed", "only GET\n"},
      {"body", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nContent-Length: 5\r\n\r\nhello",
       "HTTP/1.1 400 Bad Request", "bad request\n"},
      {"head too long",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nX: " + std::string(9000, 'a') +
           "\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "bad request\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Most of these heads do not ask for the connection to close, so this returns only because the
    // server closes after refusing.
    const std::string reply = exchange(c.head);
    EXPECT_EQ(statusLine(reply), c.status);
    EXPECT_TRUE(reply.ends_with(c.body)) << reply;
  }
}

TEST(HostAllowed, TakesOnlyNamesOfThisServer) {
  struct Case {
    const char* name;
    std::string_view host;
    std::string_view listenHost;
    bool allowed;
  };
  // The server's port is 8080 throughout. Names compare without regard to case, and a literal must
  // be the whole host: 127.0.0.1.evil.example only begins like one.
  const Case cases[] = {
      {"as given", "127.0.0.1:8080", "127.0.0.1", true},
      {"name as given", "Studio.local:8080", "studio.local", true},
      {"localhost", "localhost:8080", "127.0.0.1", true},
      {"any IP literal", "192.168.1.20:8080", "0.0.0.0", true},
      {"another name", "evil.example:8080", "0.0.0.0", false},
      {"wrong port", "127.0.0.1:8081", "127.0.0.1", false},
      {"no port", "127.0.0.1", "127.0.0.1", false},
      {"bad port", "127.0.0.1:80x", "127.0.0.1", false},
      {"not a literal", "127.0.0.1.evil.example:8080", "0.0.0.0", false},
      {"empty", "", "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hostAllowed(c.host, c.listenHost, 8080), c.allowed);
  }
  // A Host without a port means port 80, the HTTP default, so it matches here but not in the "no
  // port" case.
  EXPECT_TRUE(hostAllowed("127.0.0.1", "127.0.0.1", 80));
}

TEST_F(ServerTest, RefusesPagesBeyondItsBound) {
  startServer(ServerLimits{.Streams = 2});
  std::string start;
  asio::ip::tcp::socket first = openStream(start);
  EXPECT_TRUE(start.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"));
  asio::ip::tcp::socket second = openStream(start);
  // Both pages must hold their places before the third asks, or it could be let in.
  ASSERT_TRUE(waitFor([&] { return hub.openCount() == 2; }));
  const std::string third = get("/events");
  EXPECT_EQ(statusLine(third), "HTTP/1.1 503 Service Unavailable");
  EXPECT_TRUE(third.ends_with("too many pages open\n"));
  // A page that goes frees its place.
  first.close();
  // The server learns of the close on its own thread, some time after close() returns here.
  ASSERT_TRUE(waitFor([&] { return hub.openCount() == 1; }));
  asio::ip::tcp::socket fourth = openStream(start);
  EXPECT_TRUE(start.starts_with("HTTP/1.1 200 OK\r\n"));
}

// The id in a page's first event, "client":"<32 hex digits>".
std::string TokenOf(const std::string& start) {
  // The offset 10 is the length of "client":" with its quotes and colon. A missing key gives an
  // empty string, which the size check on page A's id catches.
  const std::size_t at = start.find(R"("client":")");
  return at == std::string::npos ? "" : start.substr(at + 10, 32);
}

TEST_F(ServerTest, ActsOnlyForThePageThatKnowsItsId) {
  startServer();
  std::string startA;
  std::string startB;
  asio::ip::tcp::socket a = openStream(startA);
  asio::ip::tcp::socket b = openStream(startB);
  EXPECT_NE(startA.find(R"(,"limits":{}})"), std::string::npos) << startA;
  const std::string tokenA = TokenOf(startA);
  const std::string tokenB = TokenOf(startB);
  ASSERT_EQ(tokenA.size(), 32u);
  EXPECT_EQ(tokenA.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(tokenA, tokenB);
  // The hub hears of page A's request under A's own number, and of none without its id.
  const std::string replyA = get("/state?client=" + tokenA + "&pause=1");
  EXPECT_EQ(statusLine(replyA), "HTTP/1.1 200 OK");
  // The leading 1 is the hub's number for page A, whose stream was opened first.
  EXPECT_TRUE(replyA.ends_with("1 /state?client=" + tokenA + "&pause=1")) << replyA;
  // The guesses are the hub's own numbers, an id one digit short, two valid ids joined, and one of
  // the right length with its digits shifted.
  for (const std::string& guess : {std::string("1"), std::string("2"), tokenA.substr(0, 31),
                                   tokenA + tokenB, tokenA.substr(1) + "0"}) {
    SCOPED_TRACE(guess);
    EXPECT_EQ(statusLine(get("/state?client=" + guess + "&pause=1")), "HTTP/1.1 404 Not Found");
  }
  // Both ids are valid here, so it is the repeated parameter that is refused.
  EXPECT_EQ(statusLine(get("/state?client=" + tokenA + "&client=" + tokenB)),
            "HTTP/1.1 404 Not Found");
}

TEST_F(ServerTest, SlowAndIdleConnectionsGiveWayToANewOne) {
  startServer(ServerLimits{.Connections = 4, .RequestTime = std::chrono::milliseconds(300)});
  // Every place taken by a connection that sends its head a byte at a time, or nothing.
  std::vector<asio::ip::tcp::socket> slow;
  // Eight connections compete for four places. Those with even i send the 8 bytes "GET / HT" and
  // stop; those with odd i send nothing.
  for (int i = 0; i < 8; ++i) {
    slow.push_back(connect());
    asio::write(slow.back(), asio::buffer("GET / HT", i % 2 == 0 ? 8 : 0));
  }
  std::string stream;
  asio::ip::tcp::socket page = openStream(stream);
  EXPECT_TRUE(stream.starts_with("HTTP/1.1 200 OK\r\n")) << stream;
  EXPECT_EQ(statusLine(get("/")), "HTTP/1.1 200 OK");
  // A connection whose head is not whole in time is closed.
  std::string rest;
  asio::error_code ec;
  // The last connection has i = 7, so this is one that stayed silent.
  asio::read(slow.back(), asio::dynamic_buffer(rest), ec);
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
}

TEST_F(ServerTest, DropsAPageThatDoesNotRead) {
  // Four updates of 256 KiB make up the 1 MiB of QueueBytes, so a page that does not read reaches
  // the bound soon after the socket buffers are full.
  hub.updateBytes = 256 * 1024;
  startServer(ServerLimits{.QueueBytes = 1024 * 1024, .Period = std::chrono::milliseconds(10)});
  std::string start;
  asio::ip::tcp::socket slow = openStream(start);
  std::string fastStart;
  asio::ip::tcp::socket fast = openStream(fastStart);
  // The fast page reads everything; the slow one nothing, until the server gives up on it.
  std::atomic<bool> reading{true};
  std::thread reader([&reading, socket = std::move(fast)]() mutable {
    std::vector<char> buffer(64 * 1024);
    asio::error_code ec;
    while (reading && !ec) {
      // Asking first keeps read_some from blocking; a blocked reader would not see `reading` turn
      // false, and the join would hang.
      if (socket.available(ec) > 0) {
        socket.read_some(asio::buffer(buffer), ec);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  // EXPECT rather than ASSERT, because returning here would destroy `reader` while it is still
  // joinable and end the process.
  EXPECT_TRUE(waitFor([&] { return hub.closedCount == 1; }));
  EXPECT_EQ(hub.openCount(), 1u);
  reading = false;
  reader.join();
  // What the slow page then reads ends: the server closed its connection.
  std::vector<char> buffer(1024 * 1024);
  asio::error_code ec;
  // Bytes already buffered arrive before the close does. The 64 MiB limit ends the loop if the
  // server keeps sending, and `ec` is then unset and fails the check.
  std::size_t total = 0;
  while (!ec && total < 64 * 1024 * 1024) total += slow.read_some(asio::buffer(buffer), ec);
  // A close can reach the client as a plain end or as a reset, depending on what was still in
  // flight, so both count.
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
}

}  // namespace
}  // namespace veltrum::ui
