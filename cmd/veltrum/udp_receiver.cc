#include "udp_receiver.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net.h"
#include "osc/osc.h"
#include "output.h"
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

}  // namespace

void listenUDP(std::string_view netAddress, std::string_view format, std::size_t bufferSize) {
  osc::Result<FileDescriptor> connection = listenIPv4("udp4", netAddress);
  if (!connection) {
    std::string line = connection.error().text;
    line.push_back('\n');
    writeLine(line);
    return;
  }
  const int fd = connection->get();
  const std::string readErrorPrefix = "read udp4 " + localAddress(fd) + ": ";

  std::vector<std::uint8_t> buffer(bufferSize);
  std::string bytesLine(maxBytesLine(bufferSize) + sizeof(ByteText::text), '\0');
  std::string line;  // every other line; grows once to its largest
  for (;;) {
    // MSG_TRUNC makes the result the datagram's real length, so an oversized one is told apart
    // from one that exactly fills the buffer.
    ssize_t length = recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
    if (length < 0) {
      if (errno == EINTR) continue;
      line.assign(readErrorPrefix).append(systemReason(errno)).push_back('\n');
      writeLine(line);
      continue;
    }
    writeLine(kReceivedLine);
    const auto bytesRead = static_cast<std::size_t>(length);
    if (bytesRead > buffer.size()) {
      // The first bytes alone would pass for the packet, so they are neither shown nor decoded.
      line.assign("datagram of ");
      appendNumber(line, bytesRead);
      line.append(" bytes is longer than the ");
      appendNumber(line, bufferSize);
      line.append("-byte buffer: dropped\n");
      writeLine(line);
      continue;
    }
    osc::ByteView datagram(buffer.data(), bytesRead);
    writeLine(formatBytes(datagram, bytesLine));
    // Decoded values are copies, so nothing of the packet refers to `buffer` when it is reused.
    auto packet = osc::PacketFromBytes(datagram);
    if (!packet) {
      line.assign(packet.error().text).push_back('\n');
      writeLine(line);
      continue;
    }
    handlePacket(packet->value.get(), format);
  }
}

}  // namespace veltrum
