#include "udp/receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "net.h"
#include "osc/osc.h"
#include "output.h"
#include "stats.h"
#include "ui/tap.h"
#include "writer.h"

namespace veltrum {
namespace {

constexpr std::string_view kReceivedLine = "Received UDP packet\n";

void appendNumber(std::string& line, std::size_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  line.append(digits, end);
}

// The longest bytes line of a datagram of `size` bytes: "[", "255 " for every byte but the
// last, "255", "]\n".
constexpr std::size_t maxBytesLine(std::size_t size) { return 4 * size + 2; }

// Each byte value's decimal text and a blank, made once with to_chars: a table lookup per byte
// costs a fraction of a conversion, and the bytes line is the longest the receiver forms.
struct ByteText {
  char text[4];
  std::uint8_t size;
};
const std::array<ByteText, 256> kByteTexts = [] {
  std::array<ByteText, 256> table{};
  for (unsigned v = 0; v < table.size(); ++v) {
    ByteText& t = table[v];
    char* end = std::to_chars(t.text, t.text + sizeof t.text, v).ptr;
    *end++ = ' ';
    t.size = static_cast<std::uint8_t>(end - t.text);
  }
  return table;
}();

// The bytes as "[47 97 0 0]" and a line feed, written in place into `out`, which holds
// maxBytesLine characters and a few more for the last four-byte copy.
std::string_view formatBytes(osc::ByteView bytes, std::string& out) {
  char* const begin = out.data();
  char* p = begin;
  *p++ = '[';
  for (std::uint8_t b : bytes) {
    std::memcpy(p, kByteTexts[b].text, sizeof kByteTexts[b].text);
    p += kByteTexts[b].size;
  }
  if (!bytes.empty()) --p;  // the blank after the last byte
  *p++ = ']';
  *p++ = '\n';
  return {begin, static_cast<std::size_t>(p - begin)};
}

// The receive time and the kernel's drop count from a datagram's control data. A missing time
// (the option could not be set) is the moment the receive returned.
void readControlData(msghdr& message, PacketOrigin& origin, bool wantsTime) {
  bool timed = false;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET) continue;
    if (c->cmsg_type == SCM_TIMESTAMPNS) {
      std::memcpy(&origin.Received, CMSG_DATA(c), sizeof origin.Received);
      timed = true;
    } else if (c->cmsg_type == SO_RXQ_OVFL) {
      std::uint32_t drops = 0;
      std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
      setKernelDrops(drops);
    }
  }
  if (wantsTime && !timed) clock_gettime(CLOCK_REALTIME, &origin.Received);
}

// Joins every group on the socket; the error line when one cannot be joined.
std::optional<std::string> joinGroups(int fd, const std::vector<std::string>& groups) {
  for (const std::string& group : groups) {
    ip_mreq request{};
    inet_pton(AF_INET, group.c_str(), &request.imr_multiaddr);
    request.imr_interface.s_addr = htonl(INADDR_ANY);  // the interface the group routes to
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
      return "join udp4 " + group + ": setsockopt: " + systemReason(errno);
    }
  }
  return std::nullopt;
}

bool enable(int fd, int option) {
  const int on = 1;
  return setsockopt(fd, SOL_SOCKET, option, &on, sizeof on) == 0;
}

// Datagrams taken from the socket in one call, at most.
constexpr std::size_t kBatch = 32;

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

constexpr std::string_view kOutOfMemory = "out of memory: datagram dropped\n";

// The lines of one datagram, added to `batch`.
void appendDatagramLines(osc::ByteView datagram, std::size_t bufferSize, const UDPOptions& options,
                         const PacketOrigin& origin, std::string& bytesLine, LineBatch& batch) {
  const OutputSettings& output = options.Output;
  std::string& text = batch.text();
  if (!output.Quiet) text += kReceivedLine;
  if (datagram.size() > bufferSize) {
    // The first bytes alone would pass for the packet, so they are neither shown nor decoded.
    count(Counter::kDecodeErrors);
    const std::size_t reportAt = text.size();
    text += "datagram of ";
    appendNumber(text, datagram.size());
    text += " bytes is longer than the ";
    appendNumber(text, bufferSize);
    text += "-byte buffer: dropped\n";
    if (ui::Tap* tap = ui::activeTap) tap->error(std::string_view(text).substr(reportAt));
    batch.flushIfFull();
    return;
  }
  if (!output.Quiet) text += formatBytes(datagram, bytesLine);
  appendPacketLines(datagram, output, origin, options.Types, batch);
}

// appendDatagramLines, where a failed allocation drops what is left of the datagram's lines
// (those not yet written) with one line instead, and the receiver goes on.
void handleDatagram(osc::ByteView datagram, std::size_t bufferSize, const UDPOptions& options,
                    const PacketOrigin& origin, std::string& bytesLine, LineBatch& batch) {
  count(Counter::kPackets);
  const std::size_t mark = batch.text().size();
  try {
    appendDatagramLines(datagram, bufferSize, options, origin, bytesLine, batch);
  } catch (const std::bad_alloc&) {
    std::string& rest = batch.text();
    rest.resize(std::min(rest.size(), mark));
    // Written straight away: writing a fixed line allocates nothing.
    batch.flush();
    writeLine(kOutOfMemory);
  }
}

}  // namespace

void listenUDP(std::string_view netAddress, std::string_view /*format*/, std::size_t bufferSize,
               const UDPOptions& options) {
  osc::Result<FileDescriptor> connection = listenIPv4("udp4", netAddress);
  if (!connection) {
    std::string line = connection.error().text;
    line.push_back('\n');
    writeLine(line);
    return;
  }
  const int fd = connection->get();
  const std::string readErrorPrefix = "read udp4 " + localAddress(fd) + ": ";
  if (std::optional<std::string> failure = joinGroups(fd, options.Join)) {
    failure->push_back('\n');
    writeLine(*failure);
    return;
  }

  const OutputSettings& output = options.Output;
  // Without --time and --stats the kernel is asked for nothing more than the datagrams; the
  // sender's address alone needs no control data.
  const bool wantsTime = output.Time && enable(fd, SO_TIMESTAMPNS);
  const bool wantsDrops = options.CountDrops && enable(fd, SO_RXQ_OVFL);
  const bool controlData = wantsTime || wantsDrops;
  raiseReceiveBuffer(fd);

  // One buffer per datagram of a batch, allocated once and reused: each batch's lines are
  // formed, and nothing refers to the buffers, before the next batch is received.
  std::vector<std::uint8_t> buffers(kBatch * bufferSize);
  std::array<mmsghdr, kBatch> messages{};
  std::array<iovec, kBatch> data{};
  std::array<PacketOrigin, kBatch> origins{};
  constexpr std::size_t kControl = CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(std::uint32_t));
  struct alignas(cmsghdr) Control {
    char bytes[kControl];
  };
  std::vector<Control> controls(controlData ? kBatch : 0);
  for (std::size_t i = 0; i < kBatch; ++i) {
    data[i] = {buffers.data() + i * bufferSize, bufferSize};
    msghdr& m = messages[i].msg_hdr;
    m.msg_iov = &data[i];
    m.msg_iovlen = 1;
    if (output.Source || controlData) m.msg_name = &origins[i].Source;
  }
  std::string bytesLine(maxBytesLine(bufferSize) + sizeof(ByteText::text), '\0');
  std::string line;
  LineBatch batch;
  for (;;) {
    for (std::size_t i = 0; i < kBatch; ++i) {
      msghdr& m = messages[i].msg_hdr;
      if (m.msg_name != nullptr) m.msg_namelen = sizeof(sockaddr_in);
      if (controlData) {
        m.msg_control = controls[i].bytes;
        m.msg_controllen = kControl;
      }
    }
    // What the socket holds, up to a batch, returning as soon as one datagram is there: a
    // datagram's lines never wait for one that has not arrived. MSG_TRUNC makes each length the
    // datagram's real one, so an oversized one is told apart from one that fills its buffer.
    const int received = recvmmsg(fd, messages.data(), kBatch, MSG_WAITFORONE | MSG_TRUNC, nullptr);
    if (received < 0) {
      if (errno == EINTR) continue;
      line.assign(readErrorPrefix).append(systemReason(errno)).push_back('\n');
      writeLine(line);
      continue;
    }
    for (int i = 0; i < received; ++i) {
      PacketOrigin& origin = origins[static_cast<std::size_t>(i)];
      if (controlData) readControlData(messages[i].msg_hdr, origin, wantsTime);
      const osc::ByteView datagram(buffers.data() + static_cast<std::size_t>(i) * bufferSize,
                                   messages[i].msg_len);
      handleDatagram(datagram, bufferSize, options, origin, bytesLine, batch);
    }
    // The whole batch in as few writes as it allows.
    batch.flush();
  }
}

}  // namespace veltrum
