// The socket calls every POSIX system has, as macOS and the BSDs take them: flags set with
// fcntl after the socket is made, one recvmsg per datagram, SO_TIMESTAMP's microsecond times,
// and no drop count a program can read.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "net.h"
#include "socket_detail.h"
#include "udp_batch.h"

namespace veltrum {
namespace {

// A receive buffer this large rides out bursts and scheduling stalls; the system may allow less.
constexpr int kReceiveBuffer = 4 * 1024 * 1024;
constexpr int kSmallestTried = 64 * 1024;

// No UDP datagram over IPv4 is longer, so a buffer this size always learns a datagram's real
// length, which recvmsg elsewhere than on Linux does not tell of one it cut.
constexpr std::size_t kLongestDatagram = 65536;

// The largest buffer the system grants, halving from the wanted size: a request past the limit
// fails here rather than being capped (macOS's kern.ipc.maxsockbuf).
void raiseReceiveBuffer(int fd) {
  for (int wanted = kReceiveBuffer; wanted >= kSmallestTried; wanted /= 2) {
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted) == 0) return;
  }
}

bool setFlags(int fd, bool nonBlocking) {
  const int fdFlags = fcntl(fd, F_GETFD);
  if (fdFlags < 0 || fcntl(fd, F_SETFD, fdFlags | FD_CLOEXEC) != 0) return false;
  if (!nonBlocking) return true;
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

IPv4Address fromSockaddr(const sockaddr_in& s) {
  return {ntohl(s.sin_addr.s_addr), ntohs(s.sin_port)};
}

constexpr std::size_t kControl = CMSG_SPACE(sizeof(timeval));
struct alignas(cmsghdr) Control {
  char bytes[kControl];
};

}  // namespace

namespace detail {

NativeSocket newSocket(bool stream) {
  Socket s(socket(AF_INET, stream ? SOCK_STREAM : SOCK_DGRAM, 0));
  if (!s.valid() || !setFlags(s.get(), false)) return kNoSocket;
#ifdef SO_NOSIGPIPE
  const int on = 1;
  if (setsockopt(s.get(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) return kNoSocket;
#endif
  return s.release();
}

}  // namespace detail

Accepted acceptConnection(NativeSocket listener) {
  for (;;) {
    sockaddr_in peer{};
    socklen_t peerSize = sizeof peer;
    Socket connection(accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerSize));
    if (connection.valid()) {
      if (!setFlags(connection.get(), true)) return {Socket(), IPv4Address{}, errno};
      return {std::move(connection), fromSockaddr(peer), 0};
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return {Socket(), IPv4Address{}, errno};
  }
}

std::string_view acceptCallName() { return "accept"; }

struct UDPBatch::State {
  int fd;
  Settings settings;
  std::size_t slot;  // bytes each datagram may take
  bool timed = false;
  std::vector<std::uint8_t> buffers;
  std::vector<Control> controls;
};

UDPBatch::UDPBatch(NativeSocket socket, const Settings& settings)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.fd = socket;
  s.settings = settings;
  s.slot = std::max(settings.BufferSize, kLongestDatagram);
  const int on = 1;
  s.timed = settings.Time && setsockopt(socket, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on) == 0;
  raiseReceiveBuffer(socket);
  // Non-blocking, so the batch takes what is queued and no more; poll waits for the first.
  const int flags = fcntl(socket, F_GETFL);
  if (flags >= 0) fcntl(socket, F_SETFL, flags | O_NONBLOCK);
  s.buffers.resize(kMaxDatagrams * s.slot);
  s.controls.resize(s.timed ? kMaxDatagrams : 0);
  for (std::size_t i = 0; i < kMaxDatagrams; ++i) {
    datagrams_[i].Data = s.buffers.data() + i * s.slot;
  }
}

UDPBatch::~UDPBatch() = default;

int UDPBatch::receive() {
  State& s = *state_;
  count_ = 0;
  while (count_ < kMaxDatagrams) {
    Datagram& d = datagrams_[count_];
    sockaddr_in source{};
    iovec data{const_cast<std::uint8_t*>(d.Data), s.slot};
    msghdr m{};
    m.msg_iov = &data;
    m.msg_iovlen = 1;
    if (s.settings.Source) {
      m.msg_name = &source;
      m.msg_namelen = sizeof source;
    }
    if (s.timed) {
      m.msg_control = s.controls[count_].bytes;
      m.msg_controllen = kControl;
    }
    const ssize_t got = recvmsg(s.fd, &m, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        if (count_ > 0) return 0;  // the failure comes again with the next call
        return errno;
      }
      // A datagram's lines never wait for one that has not arrived.
      if (count_ > 0) return 0;
      pollfd ready{s.fd, POLLIN, 0};
      poll(&ready, 1, -1);
      continue;
    }
    d.Length = static_cast<std::size_t>(got);
    if (s.settings.Source) d.Source = fromSockaddr(source);
    if (s.settings.Time) {
      bool stamped = false;
      for (cmsghdr* c = CMSG_FIRSTHDR(&m); s.timed && c != nullptr; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP) {
          timeval t;
          std::memcpy(&t, CMSG_DATA(c), sizeof t);
          d.Received = {t.tv_sec, static_cast<std::uint32_t>(t.tv_usec) * 1000u};
          stamped = true;
        }
      }
      if (!stamped) d.Received = wallClockNow();
    }
    ++count_;
  }
  return 0;
}

BatchSent sendBatchNow(NativeSocket socket, std::span<const osc::ByteView> datagrams) {
  return detail::sendEachNow(socket, datagrams);
}

std::optional<std::uint64_t> readKernelDrops(NativeSocket) { return std::nullopt; }

bool kernelDropsReadable() { return false; }

}  // namespace veltrum
