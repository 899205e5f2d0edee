#include "tcp/listener.h"

#include <algorithm>
#include <asio/post.hpp>
#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "osc/result.h"
#include "platform/net.h"
#include "platform/runtime.h"
#include "tcp/connection.h"
#include "tcp/frame_budget.h"
#include "tcp/loops.h"
#include "writer.h"

namespace veltrum {
namespace {

// Accept backs off while the system is out of descriptors or memory: retrying at once would
// spin a core and print the same line as fast as stdout takes it.
constexpr std::chrono::milliseconds kFirstBackoff{5};
constexpr std::chrono::milliseconds kLastBackoff{1000};

constexpr std::size_t kOwnStorageThreshold = 128 * 1024;

void writeErrorLine(std::string text) {
  text.push_back('\n');
  writeLine(text);
}

}  // namespace

void listenTCP(std::string_view netAddress, const ReceiverSettings& settings) {
  // Each connection holds a descriptor, so the soft limit would otherwise cap them far below
  // what the system allows.
  raiseDescriptorLimit();
  // Big frames get storage of their own from the system and give it back when they go. By
  // default the allocator raises this threshold after such a frame is freed, and later ones come
  // from arenas that keep their memory: 64 connections of 15 MiB left 700 MiB resident.
  giveLargeBlocksOwnStorage(kOwnStorageThreshold);
  osc::Result<Socket> socket = listenIPv4("tcp4", netAddress);
  if (!socket) {
    writeErrorLine(socket.error().text);
    return;
  }
  const NativeSocket listener = socket->get();
  const std::string where = "tcp4 " + localAddress(listener);
  // This loop never ends, so these outlive every connection that refers to them.
  FrameBudget budget;
  Loops loops;

  std::chrono::milliseconds backoff{0};
  for (;;) {
    // The peer's address comes with the accept, for --source, at no cost.
    Accepted accepted = acceptConnection(listener);
    if (!accepted.Connection.valid()) {
      writeErrorLine("accept " + where + ": " + std::string(acceptCallName()) + ": " +
                     socketReason(accepted.Error));
      if (isOutOfResources(accepted.Error)) {
        backoff = std::clamp(backoff * 2, kFirstBackoff, kLastBackoff);
        std::this_thread::sleep_for(backoff);
      }
      continue;
    }
    backoff = std::chrono::milliseconds{0};
    try {
      asio::io_context& io = loops.next();
      asio::post(io, [&io, peer = accepted.Peer, &budget, &settings, &where,
                      conn = std::move(accepted.Connection)]() mutable {
        serveConnection(io, std::move(conn), peer, budget, settings, where);
      });
    } catch (const std::bad_alloc&) {
      writeLine(kConnectionOutOfMemoryLine);
    }
  }
}

}  // namespace veltrum
