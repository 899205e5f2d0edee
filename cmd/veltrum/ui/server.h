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
#include <string>
#include <string_view>
#include <unordered_map>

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
  /// A page opened its event stream; `client` names it in later calls.
  virtual void opened(std::uint64_t client) = 0;
  /// The data of the client's next event; empty sends none.
  virtual std::string update(std::uint64_t client) = 0;
  /// A request of the page, such as "/state?client=1&filter=/a/*".
  virtual Reply control(std::string_view target) = 0;
  virtual void closed(std::uint64_t client) = 0;
};

struct ServerLimits {
  /// Pages with an event stream open; one more is refused with 503.
  std::size_t Streams = 16;
  /// Connections open at once; one more is closed at once.
  std::size_t Connections = 48;
  /// Bytes of events waiting for one page; a page this far behind is dropped.
  std::size_t QueueBytes = 512 * 1024;
  std::chrono::milliseconds Period{50};
  /// A request head must be whole this long after the connection or the request before it.
  std::chrono::milliseconds RequestTime{10000};
};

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

  asio::io_context& io_;
  asio::ip::tcp::acceptor acceptor_;
  std::string listenHost_;
  std::uint16_t port_;
  Hub& hub_;
  const ServerLimits limits_;
  asio::steady_timer ticker_;
  std::shared_ptr<std::size_t> openCount_;  // connections open, counted by each one
  std::uint64_t nextClient_ = 1;
  std::unordered_map<std::uint64_t, std::shared_ptr<Stream>> streams_;
  std::shared_ptr<bool> alive_;
};

}  // namespace veltrum::ui

#endif  // VELTRUM_UI_SERVER_H_
