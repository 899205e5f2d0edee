// Linux's socket fast paths: close-on-exec and non-blocking in the socket calls themselves, a
// batch of datagrams per recvmmsg, the kernel's nanosecond receive times and its drop count.
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "net.h"
#include "socket_detail.h"
#include "udp_batch.h"

namespace veltrum {
namespace {

// A receive buffer this large, at least, rides out bursts and scheduling stalls.
constexpr int kReceiveBuffer = 4 * 1024 * 1024;

// As large as the system allows: past its limit where the process may (SO_RCVBUFFORCE needs
// CAP_NET_ADMIN), else up to the limit (the kernel caps SO_RCVBUF at net.core.rmem_max).
void raiseReceiveBuffer(int fd) {
  int limit = 0;
  if (FILE* f = std::fopen("/proc/sys/net/core/rmem_max", "r")) {
    if (std::fscanf(f, "%d", &limit) != 1) limit = 0;
    std::fclose(f);
  }
  const int wanted = std::max(limit, kReceiveBuffer);
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof wanted) == 0) return;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
}

bool enable(int fd, int option) {
  const int on = 1;
  return setsockopt(fd, SOL_SOCKET, option, &on, sizeof on) == 0;
}

IPv4Address fromSockaddr(const sockaddr_in& s) {
  return {ntohl(s.sin_addr.s_addr), ntohs(s.sin_port)};
}

constexpr std::size_t kControl = CMSG_SPACE(sizeof(timespec));
struct alignas(cmsghdr) Control {
  char bytes[kControl];
};

}  // namespace

namespace detail {

NativeSocket newSocket(bool stream) {
  return socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
}

}  // namespace detail

Accepted acceptConnection(NativeSocket listener) {
  for (;;) {
    // The peer's address comes with the accept, for --source, at no cost.
    sockaddr_in peer{};
    socklen_t peerSize = sizeof peer;
    Socket connection(accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerSize,
                              SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (connection.valid()) return {std::move(connection), fromSockaddr(peer), 0};
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return {Socket(), IPv4Address{}, errno};
  }
}

std::string_view acceptCallName() { return "accept4"; }

struct UDPBatch::State {
  int fd;
  Settings settings;
  bool timed = false;  // the kernel stamps each datagram
  std::vector<std::uint8_t> buffers;
  std::array<mmsghdr, kMaxDatagrams> messages{};
  std::array<iovec, kMaxDatagrams> data{};
  std::array<sockaddr_in, kMaxDatagrams> sources{};
  std::vector<Control> controls;
};

UDPBatch::UDPBatch(NativeSocket socket, const Settings& settings)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.fd = socket;
  s.settings = settings;
  // Without --time the kernel is asked for nothing more than the datagrams; the sender's
  // address alone needs no control data.
  s.timed = settings.Time && enable(socket, SO_TIMESTAMPNS);
  raiseReceiveBuffer(socket);
  // One buffer per datagram of a batch, allocated once and reused: each batch's lines are
  // formed, and nothing refers to the buffers, before the next batch is received.
  s.buffers.resize(kMaxDatagrams * settings.BufferSize);
  s.controls.resize(s.timed ? kMaxDatagrams : 0);
  for (std::size_t i = 0; i < kMaxDatagrams; ++i) {
    s.data[i] = {s.buffers.data() + i * settings.BufferSize, settings.BufferSize};
    msghdr& m = s.messages[i].msg_hdr;
    m.msg_iov = &s.data[i];
    m.msg_iovlen = 1;
    if (settings.Source) m.msg_name = &s.sources[i];
    datagrams_[i].Data = s.buffers.data() + i * settings.BufferSize;
  }
}

UDPBatch::~UDPBatch() = default;

int UDPBatch::receive() {
  State& s = *state_;
  count_ = 0;
  for (std::size_t i = 0; i < kMaxDatagrams; ++i) {
    msghdr& m = s.messages[i].msg_hdr;
    if (m.msg_name != nullptr) m.msg_namelen = sizeof(sockaddr_in);
    if (s.timed) {
      m.msg_control = s.controls[i].bytes;
      m.msg_controllen = kControl;
    }
  }
  // What the socket holds, up to a batch, returning as soon as one datagram is there: a
  // datagram's lines never wait for one that has not arrived. MSG_TRUNC makes each length the
  // datagram's real one, so an oversized one is told apart from one that fills its buffer.
  int received;
  do {
    received =
        recvmmsg(s.fd, s.messages.data(), kMaxDatagrams, MSG_WAITFORONE | MSG_TRUNC, nullptr);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return errno;
  for (std::size_t i = 0; i < static_cast<std::size_t>(received); ++i) {
    Datagram& d = datagrams_[i];
    msghdr& m = s.messages[i].msg_hdr;
    d.Length = s.messages[i].msg_len;
    if (s.settings.Source) d.Source = fromSockaddr(s.sources[i]);
    if (s.settings.Time) {
      // A missing stamp (the option could not be set) is the moment the receive returned.
      bool stamped = false;
      for (cmsghdr* c = CMSG_FIRSTHDR(&m); s.timed && c != nullptr; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          timespec t;
          std::memcpy(&t, CMSG_DATA(c), sizeof t);
          d.Received = {t.tv_sec, static_cast<std::uint32_t>(t.tv_nsec)};
          stamped = true;
        }
      }
      if (!stamped) d.Received = wallClockNow();
    }
  }
  count_ = static_cast<std::size_t>(received);
  return 0;
}

BatchSent sendBatchNow(NativeSocket socket, std::span<const osc::ByteView> datagrams) {
  constexpr std::size_t kPerCall = 64;
  std::array<mmsghdr, kPerCall> messages{};
  std::array<iovec, kPerCall> data{};
  BatchSent result;
  while (result.sent < datagrams.size()) {
    const std::span<const osc::ByteView> rest = datagrams.subspan(result.sent);
    const std::size_t n = std::min(kPerCall, rest.size());
    for (std::size_t i = 0; i < n; ++i) {
      data[i] = {const_cast<std::uint8_t*>(rest[i].data()), rest[i].size()};
      messages[i] = {};
      messages[i].msg_hdr.msg_iov = &data[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int sent = sendmmsg(socket, messages.data(), static_cast<unsigned>(n), MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      result.stopped = detail::datagramFailure();
      return result;
    }
    result.sent += static_cast<std::size_t>(sent);
    if (static_cast<std::size_t>(sent) == n) continue;
    // A call that sent some stops at the first send that failed and drops its code. On a
    // connected socket that is a refusal an earlier datagram of the call brought back, which the
    // failed send consumed: the datagram is sent again once, alone, and if that fails too, its
    // outcome is the one reported.
    const DatagramIO again = sendNow(socket, datagrams[result.sent]);
    if (again.status != DatagramIO::Status::kDone) {
      result.stopped = again;
      return result;
    }
    ++result.refusals;
    ++result.sent;
  }
  return result;
}

std::optional<std::uint64_t> readKernelDrops(NativeSocket socket) {
  // The same counter /proc/net/udp shows as "drops", read at any time, with no datagram needed
  // to carry it.
  std::uint32_t memory[SK_MEMINFO_VARS] = {};
  socklen_t size = sizeof memory;
  if (getsockopt(socket, SOL_SOCKET, SO_MEMINFO, memory, &size) != 0 ||
      size <= SK_MEMINFO_DROPS * sizeof memory[0]) {
    return std::nullopt;
  }
  return memory[SK_MEMINFO_DROPS];
}

bool kernelDropsReadable() { return true; }

}  // namespace veltrum
