// The POSIX half of the socket layer: errno and strerror's texts, reads and writes on sockets.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "net.h"
#include "socket_detail.h"

namespace veltrum {
namespace {

std::string lowerFirst(std::string text) {
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

// strerror_r comes in two shapes (XSI returns int, GNU returns the text); take either.
[[maybe_unused]] const char* errorText(int rc, const char* buffer) {
  return rc == 0 ? buffer : "unknown error";
}
[[maybe_unused]] const char* errorText(const char* text, const char*) { return text; }

// Sends on a socket never raise SIGPIPE: per call where the system has the flag, else per socket
// (macOS's SO_NOSIGPIPE), set when the socket is made.
#ifdef MSG_NOSIGNAL
constexpr int kNoSignal = MSG_NOSIGNAL;
#else
constexpr int kNoSignal = 0;
#endif

}  // namespace

std::string systemReason(int errnum) {
  char buffer[256] = {};
  return lowerFirst(errorText(strerror_r(errnum, buffer, sizeof buffer), buffer));
}

int lastSocketError() { return errno; }

std::string socketReason(int code) { return systemReason(code); }

bool isOutOfResources(int code) {
  return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

int sendAll(NativeSocket socket, osc::ByteView bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t size = bytes.size();
  while (size > 0) {
    const ssize_t sent = send(socket, p, size, kNoSignal);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return errno;
    if (sent == 0) return EIO;
    p += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return 0;
}

StreamRead sendSome(NativeSocket socket, osc::ByteView bytes) {
  for (;;) {
    const ssize_t sent = send(socket, bytes.data(), bytes.size(), kNoSignal);
    if (sent >= 0) return {StreamRead::Status::kData, static_cast<std::size_t>(sent)};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {StreamRead::Status::kWouldBlock};
    return {StreamRead::Status::kFailed};
  }
}

StreamRead receiveSome(NativeSocket socket, std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t got = read(socket, buffer.data(), buffer.size());
    if (got > 0) return {StreamRead::Status::kData, static_cast<std::size_t>(got)};
    if (got == 0) return {StreamRead::Status::kEnd};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {StreamRead::Status::kWouldBlock};
    return {StreamRead::Status::kFailed};
  }
}

namespace detail {

void startSockets() {}

void closeSocket(NativeSocket socket) { close(socket); }

int reserveAddress(NativeSocket socket, bool stream) {
  const int on = 1;
  // SO_REUSEADDR lets a bound port wait out TIME_WAIT here; it never lets two sockets share one.
  if (stream && setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return errno;
  return 0;
}

bool interrupted(int code) { return code == EINTR; }

int setNonBlocking(NativeSocket socket) {
  const int flags = fcntl(socket, F_GETFL);
  if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  return 0;
}

bool wouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK; }

bool refused(int code) { return code == ECONNREFUSED; }

int noWaitFlags() { return MSG_DONTWAIT | kNoSignal; }

int pollReadable(std::span<WaitSlot> slots, int timeoutMs) {
  thread_local std::vector<pollfd> polled;
  polled.resize(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) polled[i] = {slots[i].Socket, POLLIN, 0};
  int ready;
  do {
    ready = poll(polled.data(), polled.size(), timeoutMs);
  } while (ready < 0 && errno == EINTR);
  for (std::size_t i = 0; ready > 0 && i < slots.size(); ++i)
    slots[i].Ready = polled[i].revents != 0;
  return ready;
}

std::string lookupReason(int rc) {
  if (rc == EAI_NONAME || rc == EAI_NODATA || rc == 0) return "no such host";
  if (rc == EAI_SYSTEM) return systemReason(errno);
  return lowerFirst(gai_strerror(rc));
}

}  // namespace detail
}  // namespace veltrum
