#include "tcp/listener.h"

#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "net.h"
#include "osc/result.h"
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

constexpr int kOwnStorageThreshold = 128 * 1024;

void writeErrorLine(std::string text) {
  text.push_back('\n');
  writeLine(text);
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

}  // namespace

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
      asio::io_context& io = loops.next();
      asio::post(io, [&io, peer, framing, &budget, &output, types, &where,
                      conn = std::move(conn)]() mutable {
        serveConnection(io, std::move(conn), peer, framing, budget, output, types, where);
      });
    } catch (const std::bad_alloc&) {
      writeLine(kOutOfMemoryLine);
    }
  }
}

}  // namespace veltrum
