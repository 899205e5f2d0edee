// Datagrams on Windows: one recvfrom each, as many as are queued up to a batch, each stamped
// with the clock as its receive returns (Winsock gives no receive time of its own), and no drop
// count, which Winsock does not keep for a program to read.
#include <algorithm>
#include <vector>

#include "socket_api.h"
#include "socket_detail.h"
#include "udp_batch.h"

namespace veltrum {
namespace {

constexpr int kReceiveBuffer = 4 * 1024 * 1024;
// No UDP datagram over IPv4 is longer, so a buffer this size always learns a datagram's real
// length (Winsock cuts a longer one and reports only WSAEMSGSIZE).
constexpr std::size_t kLongestDatagram = 65536;

}  // namespace

struct UDPBatch::State {
  SOCKET socket;
  Settings settings;
  std::size_t slot;
  std::vector<std::uint8_t> buffers;
};

UDPBatch::UDPBatch(NativeSocket socket, const Settings& settings)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.socket = socket;
  s.settings = settings;
  s.slot = std::max(settings.BufferSize, kLongestDatagram);
  setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&kReceiveBuffer),
             sizeof kReceiveBuffer);
  // Receives that never wait: a batch ends at the first that finds nothing queued, and only
  // then does select wait, so a busy socket costs one call per datagram, not two.
  u_long nonBlocking = 1;
  ioctlsocket(socket, FIONBIO, &nonBlocking);
  s.buffers.resize(kMaxDatagrams * s.slot);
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
    int sourceSize = sizeof source;
    const int got =
        recvfrom(s.socket, reinterpret_cast<char*>(const_cast<std::uint8_t*>(d.Data)),
                 static_cast<int>(s.slot), 0, reinterpret_cast<sockaddr*>(&source), &sourceSize);
    if (got == SOCKET_ERROR) {
      const int code = WSAGetLastError();
      if (code == WSAEINTR) continue;
      // A port-unreachable report for an earlier send says nothing of what is received.
      if (code == WSAECONNRESET) continue;
      // After the first, only what is queued already: a datagram's lines never wait for one
      // that has not arrived.
      if (count_ > 0) break;
      if (code == WSAEWOULDBLOCK) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(s.socket, &ready);
        if (select(0, &ready, nullptr, nullptr, nullptr) != SOCKET_ERROR) continue;
        return WSAGetLastError();
      }
      return code;
    }
    if (s.settings.Time) d.Received = wallClockNow();
    d.Length = static_cast<std::size_t>(got);
    if (s.settings.Source) d.Source = {ntohl(source.sin_addr.s_addr), ntohs(source.sin_port)};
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
