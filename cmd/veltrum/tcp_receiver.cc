#include "tcp_receiver.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "net.h"
#include "osc/result.h"
#include "slip.h"
#include "writer.h"

namespace veltrum {
namespace {

constexpr std::size_t kReadChunk = 1024;

// Every connection costs two threads, so their stacks decide how many connections fit. The
// deepest path, decoding bundles nested to the codec's limit of 128, was measured at 46 KiB with
// glibc's thread block and TLS included (the consumer needs 8 KiB); 256 KiB leaves a wide margin.
// Only touched pages cost memory. AddressSanitizer's redzones take that path to 480 KiB.
#if defined(__has_feature)
#define VELTRUM_HAS_FEATURE(x) __has_feature(x)
#else
#define VELTRUM_HAS_FEATURE(x) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || \
    VELTRUM_HAS_FEATURE(address_sanitizer) || VELTRUM_HAS_FEATURE(thread_sanitizer)
constexpr std::size_t kThreadStack = 2 * 1024 * 1024;
#else
constexpr std::size_t kThreadStack = 256 * 1024;
#endif

// Accept backs off while the system is out of descriptors or memory: retrying at once would
// spin a core and print the same line as fast as stdout takes it.
constexpr std::chrono::milliseconds kFirstBackoff{5};
constexpr std::chrono::milliseconds kLastBackoff{1000};

void writeErrorLine(std::string text) {
  text.push_back('\n');
  writeLine(text);
}

// Runs `task` on a detached thread with a small stack. On failure, the task is destroyed
// unrun, which releases whatever it owns, and the error number is returned.
template <typename Task>
int startDetached(Task task) {
  auto owned = std::make_unique<Task>(std::move(task));
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return rc;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, kThreadStack);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        std::unique_ptr<Task> run(static_cast<Task*>(arg));
        (*run)();
        return nullptr;
      },
      owned.get());
  pthread_attr_destroy(&attr);
  if (rc == 0) owned.release();
  return rc;
}

// One line per failure to start a thread; `where` is "tcp4 127.0.0.1:8888".
void reportThreadFailure(const std::string& where, int rc) {
  writeErrorLine("accept " + where + ": pthread_create: " + systemReason(rc));
}

// Reads `conn` to its end and feeds every chunk to a SLIP decoder, whose frames a second thread
// prints; ends quietly at the end of the stream or a failed read.
void handleTCPConnection(FileDescriptor conn, bool /*useSLIP: always*/, std::string_view format,
                         const std::string& where) {
  // Both threads hold the decoder: the consumer may still be printing the last packet when this
  // thread is done.
  auto slip = std::make_shared<SLIP>();
  if (int rc = startDetached([slip, format = std::string(format)] { handleSLIP(*slip, format); });
      rc != 0) {
    reportThreadFailure(where, rc);
    return;
  }
  std::uint8_t buffer[kReadChunk];
  for (;;) {
    const ssize_t bytesRead = read(conn.get(), buffer, sizeof buffer);
    if (bytesRead < 0 && errno == EINTR) continue;
    if (bytesRead <= 0) break;
    slip->decode(osc::ByteView(buffer, static_cast<std::size_t>(bytesRead)));
  }
  // An unfinished frame dies with the decoder.
  slip->Packets.close();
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

std::string localAddress(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return "?";
  return formatAddress(address);
}

bool outOfResources(int errnum) {
  return errnum == EMFILE || errnum == ENFILE || errnum == ENOBUFS || errnum == ENOMEM;
}

}  // namespace

void listenTCP(std::string_view netAddress, bool useSLIP, std::string_view format) {
  raiseDescriptorLimit();
  osc::Result<FileDescriptor> socket = listenIPv4("tcp4", netAddress);
  if (!socket) {
    writeErrorLine(socket.error().text);
    return;
  }
  const int fd = socket->get();
  const std::string where = "tcp4 " + localAddress(fd);
  const std::string formatName(format);

  std::chrono::milliseconds backoff{0};
  for (;;) {
    FileDescriptor conn(accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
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
    // A failed start destroys the task and with it the connection. The references stay good:
    // this loop never ends, so its locals outlive every connection.
    if (int rc = startDetached([conn = std::move(conn), useSLIP, &formatName, &where]() mutable {
          handleTCPConnection(std::move(conn), useSLIP, formatName, where);
        });
        rc != 0) {
      reportThreadFailure(where, rc);
    }
  }
}

}  // namespace veltrum
