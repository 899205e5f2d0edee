#include "ui.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <exception>
#include <memory>
#include <thread>

#include "aggregator.h"
#include "page.h"
#include "server.h"
#include "tap.h"

namespace veltrum::ui {
namespace {

// Everything the page's thread uses; made once and never destroyed, as that thread runs until
// the process ends.
struct Served {
  asio::io_context io{1};
  Aggregator aggregator;
  std::unique_ptr<PageHub> hub;
  std::unique_ptr<Server> server;
};

}  // namespace

osc::Result<void> startUI(Socket socket, std::string listenHost,
                          std::function<StatsSnapshot()> stats) {
  auto served = std::make_unique<Served>();
  asio::ip::tcp::acceptor acceptor(served->io);
  asio::error_code ec;
  acceptor.assign(asio::ip::tcp::v4(), socket.get(), ec);
  if (ec) return osc::Error{"ui: " + ec.message()};
  socket.release();
  served->hub = std::make_unique<PageHub>(served->aggregator, std::move(stats));
  served->server = std::make_unique<Server>(served->io, std::move(acceptor), std::move(listenHost),
                                            *served->hub);
  served->server->start();
  activeTap = &served->aggregator;
  std::thread([served = served.release()] {
    // A failed allocation in one handler ends that handler only; the page goes on.
    for (;;) {
      try {
        served->io.run();
        return;
      } catch (const std::exception&) {
      }
    }
  }).detach();
  return {};
}

}  // namespace veltrum::ui
