// The live page's HTTP server: the embedded files, one event stream per open page, and the
// page's requests, on one thread of its own. Requests are read by RequestReader.
#ifndef VELTRUM_UI_SERVER_H_
#define VELTRUM_UI_SERVER_H_

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace veltrum::ui {

/// A whole response body with its status and type.
struct Reply {
  int Status = 200;
  std::string_view ContentType = "application/json";
  std::string Body;
};

/// What the server serves; called on the server's thread only.
class Hub {
 public:
  virtual ~Hub() = default;
  /// Once every period, before the updates of that period are asked for.
  virtual void tick() = 0;
  /// A page opened its event stream; `client` names it in later calls. Gives the members its
  /// first event carries beside the page's id, such as `"limits":{...}`, or nothing.
  virtual std::string opened(std::uint64_t client) = 0;
  /// The data of the client's next event; empty sends none.
  virtual std::string update(std::uint64_t client) = 0;
  /// A request of the page `client`, such as "/state?client=...&filter=/a/*".
  virtual Reply control(std::uint64_t client, std::string_view target) = 0;
  virtual void closed(std::uint64_t client) = 0;
};

struct ServerLimits {
  /// Pages with an event stream open; one more is refused with 503.
  std::size_t Streams = 16;
  /// Connections open at once. One more takes the place of the connection that has waited
  /// longest for its request, or is closed when every one is an event stream or answering.
  std::size_t Connections = 48;
  /// Bytes of events waiting for one page; a page this far behind is dropped.
  std::size_t QueueBytes = 512 * 1024;
  std::chrono::milliseconds Period{50};
  /// A request head must be whole this long after the connection or the request before it, or
  /// the connection is closed: a page's requests take milliseconds.
  std::chrono::milliseconds RequestTime{2000};
};

/// The value of `name` in a query string ("a=1&b=%2Fx"), decoded; every value when repeated.
std::vector<std::string> queryValues(std::string_view target, std::string_view name);

/// Whether a Host header names this server: the host it was asked to listen on, an IP
/// literal, or localhost, each with the port it listens on. A name that resolves elsewhere
/// is refused, so that a page of another site cannot reach this one by rebinding its name.
bool hostAllowed(std::string_view host, std::string_view listenHost, std::uint16_t port);

/// Serves on `acceptor`, listening already, with everything on `io`'s thread.
class Server {
 public:
  Server(asio::io_context& io, asio::ip::tcp::acceptor acceptor, std::string listenHost, Hub& hub,
         ServerLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  /// Starts accepting and ticking; run `io` to serve.
  void start();
  std::uint16_t port() const { return port_; }

 private:
  struct Connection;
  struct Stream;
  void accept();
  void tick();
  void serve(std::shared_ptr<Connection> connection);
  void serveMore(std::shared_ptr<Connection> connection);
  void onRequest(const std::shared_ptr<Connection>& connection);
  void reply(const std::shared_ptr<Connection>& connection, const Reply& reply, bool keepAlive,
             bool head = false);
  void openStream(const std::shared_ptr<Connection>& connection);
  void send(Stream& stream, std::string event);
  void write(const std::shared_ptr<Stream>& stream);
  void drop(std::uint64_t client);
  bool makeRoom();
  std::string newToken();

  asio::io_context& io_;
  asio::ip::tcp::acceptor acceptor_;
  std::string listenHost_;
  std::uint16_t port_;
  Hub& hub_;
  const ServerLimits limits_;
  asio::steady_timer ticker_;
  std::vector<std::weak_ptr<Connection>> connections_;  // open ones, oldest first
  std::uint64_t nextClient_ = 1;
  std::unordered_map<std::uint64_t, std::shared_ptr<Stream>> streams_;
  // Each page's id as the page knows it: 128 random bits, so that no page or other local
  // program can guess another's and act for it.
  std::unordered_map<std::string, std::uint64_t> tokens_;
  std::random_device random_;
  std::shared_ptr<bool> alive_;
};

}  // namespace veltrum::ui

#endif  // VELTRUM_UI_SERVER_H_
