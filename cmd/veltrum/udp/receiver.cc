#include "udp/receiver.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "osc/osc.h"
#include "output.h"
#include "platform/net.h"
#include "platform/udp_batch.h"
#include "relay/udp_relay.h"
#include "stats.h"
#include "writer.h"

namespace veltrum {
namespace {

constexpr std::string_view kReceivedLine = "Received UDP packet\n";
constexpr std::string_view kReplyLine = "Received UDP reply\n";
// With a relay every datagram is taken whole, to be sent on unchanged.
constexpr std::size_t kLongestDatagram = 65536;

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

// Joins every group on the socket; the error line when one cannot be joined.
std::optional<std::string> joinGroups(NativeSocket socket, const std::vector<std::string>& groups) {
  for (const std::string& group : groups) {
    // The options admit dotted quads alone.
    const IPv4Address address = parseIPv4(group).value_or(IPv4Address{});
    if (const int code = joinMulticast(socket, address); code != 0) {
      return "join udp4 " + group + ": setsockopt: " + socketReason(code);
    }
  }
  return std::nullopt;
}

constexpr std::string_view kOutOfMemory = "out of memory: datagram dropped\n";

// The lines of one datagram, added to `batch`; `bytesLine` holds maxBytesLine characters of a
// buffer's worth and a few more.
void appendDatagramLines(const Datagram& received, const PacketOrigin& origin,
                         const ReceiverSettings& settings, std::string& bytesLine,
                         LineBatch& batch) {
  const OutputSettings& output = settings.Output;
  if (!output.Quiet) batch.text() += origin.Reply ? kReplyLine : kReceivedLine;
  if (received.Length > settings.Buffer) {
    // The first bytes alone would pass for the packet, so they are neither shown nor decoded.
    std::string report = "datagram of ";
    appendNumber(report, received.Length);
    report += " bytes is longer than the ";
    appendNumber(report, settings.Buffer);
    report += "-byte buffer: dropped";
    printUnusablePacket(report, batch);
    return;
  }
  const osc::ByteView datagram(received.Data, received.Length);
  if (!output.Quiet) batch.text() += formatBytes(datagram, bytesLine);
  printPacket(datagram, origin, settings, batch);
}

}  // namespace

void printDatagram(const Datagram& datagram, const PacketOrigin& origin,
                   const ReceiverSettings& settings, LineBatch& batch) {
  thread_local std::string bytesLine;
  const std::size_t mark = batch.text().size();
  try {
    const std::size_t room = maxBytesLine(settings.Buffer) + sizeof(ByteText::text);
    if (bytesLine.size() < room) bytesLine.resize(room);
    appendDatagramLines(datagram, origin, settings, bytesLine, batch);
  } catch (const std::bad_alloc&) {
    // Written straight away: writing a fixed line allocates nothing.
    batch.flushUpTo(mark);
    writeLine(kOutOfMemory);
  }
}

void listenUDP(std::string_view netAddress, const ReceiverSettings& settings) {
  osc::Result<Socket> connection = listenIPv4("udp4", netAddress);
  if (!connection) {
    std::string line = connection.error().text;
    line.push_back('\n');
    writeLine(line);
    return;
  }
  const NativeSocket socket = connection->get();
  const std::string readErrorPrefix = "read udp4 " + localAddress(socket) + ": ";
  if (std::optional<std::string> failure = joinGroups(socket, settings.Join)) {
    failure->push_back('\n');
    writeLine(*failure);
    return;
  }
  // Read when each stats line is formed: the socket lives as long as the process.
  if (settings.CountDrops) countKernelDropsOf(socket);

  const OutputSettings& output = settings.Output;
  std::optional<UDPRelay> relay;
  if (!settings.Forward.empty()) {
    std::vector<Socket> shared;
    for (const IPv4Address& destination : settings.Forward) {
      osc::Result<Socket> opened = connectUDP(destination);
      if (!opened) {
        std::string text = opened.error().text;
        text.push_back('\n');
        writeLine(text);
        return;
      }
      shared.push_back(std::move(*opened));
    }
    relay.emplace(socket, settings.Forward, std::move(shared));
  }
  UDPBatch receiver(socket, {.BufferSize = relay ? kLongestDatagram : settings.Buffer,
                             .Source = output.Source || relay,
                             .Time = output.Time});
  std::string line;
  LineBatch batch;
  const UDPRelay::ReplyHandler printReply = [&](const IPv4Address& from, const IPv4Address&,
                                                osc::ByteView bytes) {
    const WallTime received = output.Time ? wallClockNow() : WallTime{};
    printDatagram(Datagram{bytes.data(), bytes.size(), from, received},
                  {.Source = from, .Received = received, .Reply = true}, settings, batch);
    // A reply's lines go out as it comes: the next datagram may be long in coming.
    batch.flush();
  };
  for (;;) {
    if (relay) relay->serveUntilReadable(printReply);
    if (const int code = receiver.receive(); code != 0) {
      line.assign(readErrorPrefix).append(socketReason(code)).push_back('\n');
      writeLine(line);
      continue;
    }
    // Sent on before anything is printed, so no line is ever on the way.
    if (relay) {
      std::array<IPv4Address, UDPBatch::kMaxDatagrams> senders;
      std::array<osc::ByteView, UDPBatch::kMaxDatagrams> datagrams;
      const std::span<const Datagram> received = receiver.datagrams();
      for (std::size_t i = 0; i < received.size(); ++i) {
        senders[i] = received[i].Source;
        datagrams[i] = osc::ByteView(received[i].Data, received[i].Length);
      }
      relay->forward({senders.data(), received.size()}, {datagrams.data(), received.size()});
    }
    for (const Datagram& datagram : receiver.datagrams()) {
      printDatagram(datagram, {.Source = datagram.Source, .Received = datagram.Received}, settings,
                    batch);
    }
    // The whole batch in as few writes as it allows.
    batch.flush();
  }
}

}  // namespace veltrum
