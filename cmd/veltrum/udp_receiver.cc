#include "udp_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net.h"
#include "osc/osc.h"
#include "output.h"
#include "stats.h"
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

// The local address as the socket has it, for the read error lines.
std::string localAddress(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return "?";
  return formatAddress(address);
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

}  // namespace

void listenUDP(std::string_view netAddress, std::string_view format, std::size_t bufferSize) {
  listenUDP(netAddress, format, bufferSize, UDPOptions{});
}

void listenUDP(std::string_view netAddress, std::string_view format, std::size_t bufferSize,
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
  // Without --time and --stats the kernel is asked for nothing more than the datagram, with the
  // same call as ever; the sender's address alone needs no control data.
  const bool wantsTime = output.Time && enable(fd, SO_TIMESTAMPNS);
  const bool wantsDrops = options.CountDrops && enable(fd, SO_RXQ_OVFL);
  const bool controlData = wantsTime || wantsDrops;

  std::vector<std::uint8_t> buffer(bufferSize);
  std::string bytesLine(maxBytesLine(bufferSize) + sizeof(ByteText::text), '\0');
  std::string line;  // every other line; grows once to its largest
  PacketOrigin origin;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(std::uint32_t))];
  for (;;) {
    // MSG_TRUNC makes the result the datagram's real length, so an oversized one is told apart
    // from one that exactly fills the buffer.
    ssize_t length;
    if (controlData) {
      iovec data{buffer.data(), buffer.size()};
      msghdr message{};
      message.msg_name = &origin.Source;
      message.msg_namelen = sizeof origin.Source;
      message.msg_iov = &data;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      length = recvmsg(fd, &message, MSG_TRUNC);
      if (length >= 0) readControlData(message, origin, wantsTime);
    } else if (output.Source) {
      socklen_t size = sizeof origin.Source;
      length = recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC,
                        reinterpret_cast<sockaddr*>(&origin.Source), &size);
    } else {
      length = recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
    }
    if (length < 0) {
      if (errno == EINTR) continue;
      line.assign(readErrorPrefix).append(systemReason(errno)).push_back('\n');
      writeLine(line);
      continue;
    }
    if (!output.Quiet) writeLine(kReceivedLine);
    const auto bytesRead = static_cast<std::size_t>(length);
    if (bytesRead > buffer.size()) {
      // The first bytes alone would pass for the packet, so they are neither shown nor decoded.
      count(Counter::kPackets);
      count(Counter::kDecodeErrors);
      line.assign("datagram of ");
      appendNumber(line, bytesRead);
      line.append(" bytes is longer than the ");
      appendNumber(line, bufferSize);
      line.append("-byte buffer: dropped\n");
      writeLine(line);
      continue;
    }
    osc::ByteView datagram(buffer.data(), bytesRead);
    if (!output.Quiet) writeLine(formatBytes(datagram, bytesLine));
    // Decoded values are copies, so nothing of the packet refers to `buffer` when it is reused.
    handlePacketBytes(datagram, format, output, origin);
  }
}

}  // namespace veltrum
