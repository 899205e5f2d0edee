// The TCP receiver's threads: one event loop each, every connection served on one of them.
#ifndef VELTRUM_TCP_LOOPS_H_
#define VELTRUM_TCP_LOOPS_H_

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <memory>
#include <vector>

namespace veltrum {

/// One loop per core, running from construction for the process's life: a loop with no
/// connection waits rather than ending, and the threads are never joined.
class Loops {
 public:
  Loops();
  Loops(const Loops&) = delete;
  Loops& operator=(const Loops&) = delete;

  /// The loop to serve the next connection on, each in turn.
  asio::io_context& next() { return loops_[next_++ % loops_.size()]->io; }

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

}  // namespace veltrum

#endif  // VELTRUM_TCP_LOOPS_H_
