// Winsock under the socket layer: started once, SOCKET handles, and Winsock's own texts for its
// error codes.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "net.h"
#include "socket_api.h"
#include "socket_detail.h"
#include "system_message.h"

namespace veltrum {
namespace {

std::string lowerFirst(std::string text) {
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

IPv4Address fromSockaddr(const sockaddr_in& s) {
  return {ntohl(s.sin_addr.s_addr), ntohs(s.sin_port)};
}

// Nothing a child process starts with should hold our sockets.
bool keepFromChildren(SOCKET s) {
  return SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0) != 0;
}

// Where the system has no text for a code (Wine has none for Winsock's), the common ones in the
// words POSIX gives them, so a failure still reads the same; the code itself for the rest.
std::string fallbackReason(int code) {
  switch (code) {
    case WSAEADDRINUSE:
      return "address already in use";
    case WSAEADDRNOTAVAIL:
      return "cannot assign requested address";
    case WSAEACCES:
      return "permission denied";
    case WSAECONNREFUSED:
      return "connection refused";
    case WSAECONNRESET:
      return "connection reset by peer";
    case WSAEHOSTUNREACH:
      return "no route to host";
    case WSAEMFILE:
      return "too many open files";
    case WSAEMSGSIZE:
      return "message too long";
    case WSAENETUNREACH:
      return "network is unreachable";
    case WSAENOBUFS:
      return "no buffer space available";
    case WSAETIMEDOUT:
      return "connection timed out";
    default:
      return "error " + std::to_string(code);
  }
}

}  // namespace

std::string systemReason(int errnum) {
  char buffer[256] = {};
  if (strerror_s(buffer, sizeof buffer, errnum) != 0) return "unknown error";
  return lowerFirst(buffer);
}

int lastSocketError() { return WSAGetLastError(); }

std::string socketReason(int code) {
  char buffer[512];
  const std::string_view text = systemMessage(static_cast<unsigned long>(code), buffer);
  return text.empty() ? fallbackReason(code) : lowerFirst(std::string(text));
}

bool isOutOfResources(int code) {
  return code == WSAEMFILE || code == WSAENOBUFS || code == WSA_NOT_ENOUGH_MEMORY;
}

int sendAll(NativeSocket socket, osc::ByteView bytes) {
  const char* p = reinterpret_cast<const char*>(bytes.data());
  std::size_t size = bytes.size();
  while (size > 0) {
    const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
    const int sent = send(socket, p, chunk, 0);
    if (sent == SOCKET_ERROR) {
      const int code = WSAGetLastError();
      if (code == WSAEINTR) continue;
      return code;
    }
    if (sent == 0) return WSAECONNRESET;
    p += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return 0;
}

StreamRead sendSome(NativeSocket socket, osc::ByteView bytes) {
  for (;;) {
    const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30));
    const int sent = send(socket, reinterpret_cast<const char*>(bytes.data()), size, 0);
    if (sent != SOCKET_ERROR) return {StreamRead::Status::kData, static_cast<std::size_t>(sent)};
    const int code = WSAGetLastError();
    if (code == WSAEINTR) continue;
    if (code == WSAEWOULDBLOCK) return {StreamRead::Status::kWouldBlock};
    return {StreamRead::Status::kFailed};
  }
}

StreamRead receiveSome(NativeSocket socket, std::span<std::uint8_t> buffer) {
  for (;;) {
    const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 30));
    const int got = recv(socket, reinterpret_cast<char*>(buffer.data()), size, 0);
    if (got > 0) return {StreamRead::Status::kData, static_cast<std::size_t>(got)};
    if (got == 0) return {StreamRead::Status::kEnd};
    const int code = WSAGetLastError();
    if (code == WSAEINTR) continue;
    if (code == WSAEWOULDBLOCK) return {StreamRead::Status::kWouldBlock};
    return {StreamRead::Status::kFailed};
  }
}

Accepted acceptConnection(NativeSocket listener) {
  for (;;) {
    sockaddr_in peer{};
    int peerSize = sizeof peer;
    Socket connection(accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerSize));
    if (connection.valid()) {
      u_long on = 1;
      if (ioctlsocket(connection.get(), FIONBIO, &on) != 0 || !keepFromChildren(connection.get())) {
        return {Socket(), IPv4Address{}, WSAGetLastError()};
      }
      return {std::move(connection), fromSockaddr(peer), 0};
    }
    const int code = WSAGetLastError();
    if (code == WSAEINTR || code == WSAECONNABORTED || code == WSAECONNRESET) continue;
    return {Socket(), IPv4Address{}, code};
  }
}

std::string_view acceptCallName() { return "accept"; }

namespace detail {

void startSockets() {
  static std::once_flag started;
  std::call_once(started, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

NativeSocket newSocket(bool stream) {
  // Overlapped, so Asio's completion port can take the socket; never inherited.
  return WSASocketW(AF_INET, stream ? SOCK_STREAM : SOCK_DGRAM, stream ? IPPROTO_TCP : IPPROTO_UDP,
                    nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

void closeSocket(NativeSocket socket) { closesocket(socket); }

int reserveAddress(NativeSocket socket, bool) {
  // Windows lets a second socket bind a port in use unless the first claims it alone; and its
  // SO_REUSEADDR would share the port, so it is never set. A closed connection's TIME_WAIT
  // does not hold a listening port here.
  const BOOL on = TRUE;
  if (setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on) != 0) {
    return WSAGetLastError();
  }
  return 0;
}

bool interrupted(int code) { return code == WSAEINTR; }

int setNonBlocking(NativeSocket socket) {
  u_long on = 1;
  return ioctlsocket(socket, FIONBIO, &on) == 0 ? 0 : WSAGetLastError();
}

bool wouldBlock(int code) { return code == WSAEWOULDBLOCK; }

// Winsock reports a port-unreachable answer on a datagram socket as a reset.
bool refused(int code) { return code == WSAECONNRESET || code == WSAECONNREFUSED; }

// Winsock has no per-call flag; the relay's sockets are non-blocking themselves.
int noWaitFlags() { return 0; }

int pollReadable(std::span<WaitSlot> slots, int timeoutMs) {
  thread_local std::vector<WSAPOLLFD> polled;
  polled.resize(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) polled[i] = {slots[i].Socket, POLLRDNORM, 0};
  const int ready = WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), timeoutMs);
  for (std::size_t i = 0; ready > 0 && i < slots.size(); ++i)
    slots[i].Ready = polled[i].revents != 0;
  return ready == SOCKET_ERROR ? -1 : ready;
}

std::string lookupReason(int rc) {
  if (rc == WSAHOST_NOT_FOUND || rc == WSANO_DATA || rc == 0) return "no such host";
  return socketReason(rc);
}

}  // namespace detail
}  // namespace veltrum
