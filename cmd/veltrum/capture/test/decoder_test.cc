/*
 * Runs hand-built frames through the packet decoder and compares what reaches a recording sink, as
 * lines of text, with what is expected. Small helpers build a packet, wrap it in a record and give
 * the records in order to a new decoder, which is then finished. The whole list of lines is
 * compared, so an extra, missing or reordered event fails a case just as a wrong one does. Time
 * comes from the records alone, so time-outs are tested without waiting. The last two tests check
 * the text of reports and endpoints with no decoder at all.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture_builder.h"
#include "recording_sink.h"

namespace veltrum::capture {
namespace {

using namespace veltrum::test;  // NOLINT: the builder's many small functions
using test::RecordingSink;
using test::Watch;

const IPv4 kA = {10, 0, 0, 1};
const IPv4 kB = {10, 0, 0, 2};
constexpr std::uint8_t kUDP = 17;

// The length stops at the terminating zero, so a payload given this way cannot contain a zero
// byte. The view refers to the string itself, which must outlive it; the callers here pass
// literals.
osc::ByteView View(const char* s) {
  return {reinterpret_cast<const std::uint8_t*>(s), std::char_traits<char>::length(s)};
}

// An `original` of 0 means the frame was captured whole, and its own size is used. A value above
// the frame's size presents it as cut by the snap length. The offset is fixed, which is why the
// reports expected from decoding end in "at byte 100".
Record RecordOf(std::uint32_t linkType, const osc::Bytes& frame, std::int64_t seconds = 0,
                std::uint32_t original = 0) {
  Record r;
  r.LinkType = linkType;
  r.Data = frame;
  r.OriginalLength = original != 0 ? original : static_cast<std::uint32_t>(frame.size());
  r.Time.Seconds = seconds;
  r.Offset = 100;
  return r;
}

// Each call has its own decoder, so no fragment or count carries over from one case to the next.
// finish() must come before the lines are read, because datagrams still incomplete are reported
// only then.
std::vector<std::string> Decode(const std::vector<Record>& records, CaptureFilter filter = {},
                                DecoderLimits limits = {}) {
  // Declared before the decoder so that it is destroyed after it, as the decoder writes into it.
  RecordingSink sink;
  Decoder decoder(filter, sink, limits);
  for (const Record& r : records) decoder.decode(r);
  decoder.finish();
  return sink.lines;
}

// Source port 5000 and the two addresses are fixed, so with the default port the expected line
// differs between cases only in its payload.
osc::Bytes V4Udp(const char* payload, std::uint16_t dport = 9000) {
  return IPv4Packet(kA, kB, kUDP, UDP(5000, dport, View(payload)));
}
osc::Bytes V6Udp(const char* payload) {
  return IPv6Packet(V6(1), V6(2), kUDP, UDP(5000, 9000, View(payload)));
}

TEST(Decoder, TakesEveryLinkTypeToTheDatagram) {
  const std::string v4 = "udp 10.0.0.1:5000>10.0.0.2:9000 to hi";
  const std::string v6 = "udp [::1]:5000>[::2]:9000 to hi";
  // Puts the bytes of a link header in front of an IP packet, for the link types that have no
  // builder of their own.
  auto prefixed = [](std::initializer_list<std::uint8_t> head, const osc::Bytes& packet) {
    osc::Bytes out(head);
    out.insert(out.end(), packet.begin(), packet.end());
    return out;
  };
  // The cooked header is 16 bytes and has the protocol in its last two, here 0x0800 for IPv4.
  osc::Bytes sll = prefixed({0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0}, V4Udp("hi"));
  // Version 2 of the cooked header is 20 bytes and has the protocol in its first two instead, here
  // 0x86DD for IPv6, so the two layouts cannot be read by the same offsets.
  osc::Bytes sll2 =
      prefixed({0x86, 0xDD, 0, 0, 0, 0, 0, 1, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0}, V6Udp("hi"));
  struct Case {
    const char* name;
    std::uint32_t link;
    osc::Bytes frame;
    std::string expected;
  } cases[] = {
      {"Ethernet", kLinkEthernet, Ethernet(0x0800, V4Udp("hi")), v4},
      {"Ethernet IPv6", kLinkEthernet, Ethernet(0x86DD, V6Udp("hi")), v6},
      {"802.1Q", kLinkEthernet, Ethernet(0x0800, V4Udp("hi"), {0x8100}), v4},
      {"802.1ad over 802.1Q", kLinkEthernet, Ethernet(0x86DD, V6Udp("hi"), {0x88A8, 0x8100}), v6},
      {"Linux cooked", kLinkLinuxSll, sll, v4},
      {"Linux cooked v2", kLinkLinuxSll2, sll2, v6},
      {"null, little-endian", kLinkNull, prefixed({2, 0, 0, 0}, V4Udp("hi")), v4},
      {"null, big-endian IPv6", kLinkNull, prefixed({0, 0, 0, 30}, V6Udp("hi")), v6},
      {"loop", kLinkLoop, prefixed({0, 0, 0, 2}, V4Udp("hi")), v4},
      {"raw IPv4", kLinkRaw, V4Udp("hi"), v4},
      {"raw IPv6", kLinkRaw, V6Udp("hi"), v6},
      {"raw, old number 12", kLinkRaw12, V4Udp("hi"), v4},
      {"raw, old number 14", kLinkRaw14, V6Udp("hi"), v6},
      {"IPv4", kLinkIPv4, V4Udp("hi"), v4},
      {"IPv6", kLinkIPv6, V6Udp("hi"), v6},
      {"IPv4 with a total length of 0, as offloading leaves it", kLinkRaw,
       IPv4Packet(kA, kB, kUDP, UDP(5000, 9000, View("hi")), Fields(1, 0, false, 0, 0)), v4},
      {"IPv4 with options", kLinkRaw,
       IPv4Packet(kA, kB, kUDP, UDP(5000, 9000, View("hi")), Fields(1, 0, false, 8)), v4},
      {"IPv6 through every extension header", kLinkRaw,
       IPv6Packet(
           V6(1), V6(2), 0,
           IPv6Extension(0, 43, 8,
                         IPv6Extension(43, 60, 16,
                                       IPv6Extension(60, 51, 8,
                                                     IPv6Extension(51, kUDP, 16,
                                                                   UDP(5000, 9000, View("hi"))))))),
       v6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly one line is expected, so a header that is decoded but also reported fails the case.
    EXPECT_EQ(Decode({RecordOf(c.link, c.frame)}), std::vector<std::string>{c.expected});
  }
}

TEST(Decoder, ReportsDamagedHeadersAndGoesOn) {
  osc::Bytes good = V4Udp("ok");
  // The IPv4 total length still counts the three bytes removed next. With an original length of 40
  // the shortfall is put down to the snap length; the case with a total length of 99 leaves the
  // original equal to the frame and gets a different report.
  osc::Bytes cutUdp = V4Udp("abcdef");
  cutUdp.resize(cutUdp.size() - 3);
  osc::Bytes longV6Chain;
  {
    osc::Bytes inner = UDP(5000, 9000, View("hi"));
    // The chain is built from the inside out: the first header made stands next to the datagram
    // and names UDP, and each later one names another destination options header. The result is 20
    // headers in a row, more than the decoder follows.
    for (int i = 0; i < 20; ++i) inner = IPv6Extension(60, i == 0 ? kUDP : 60, 8, inner);
    longV6Chain = IPv6Packet(V6(1), V6(2), 60, inner);
  }
  struct Case {
    const char* name;
    std::uint32_t link;
    osc::Bytes frame;
    std::string expected;
    // Stays 0, a frame captured whole, except in the snap length case.
    std::uint32_t original = 0;
  } cases[] = {
      {"short Ethernet", kLinkEthernet, osc::Bytes{1, 2, 3},
       "report frame too short for its link header at byte 100"},
      {"IPv6 on an IPv4 link", kLinkIPv4, V6Udp("hi"),
       "report IP packet of another version than its link says at byte 100"},
      {"IPv4 header length below 20", kLinkRaw,
       [] {
         osc::Bytes p = V4Udp("hi");
         // Version 4 with a header length of 4 words, so 16 bytes where IPv4 needs at least 20.
         p[0] = 0x44;
         return p;
       }(),
       "report IPv4 header length that cannot be at byte 100"},
      {"IPv4 total length below its header", kLinkRaw,
       IPv4Packet(kA, kB, kUDP, UDP(1, 9000, View("x")), Fields(1, 0, false, 0, 12)),
       "report IPv4 total length shorter than its header at byte 100"},
      {"IPv4 total length beyond the frame", kLinkRaw,
       IPv4Packet(kA, kB, kUDP, UDP(1, 9000, View("x")), Fields(1, 0, false, 0, 99)),
       "report IP packet longer than its frame at byte 100"},
      {"cut by the snap length", kLinkRaw, cutUdp,
       "report packet cut by the capture's snap length, skipped at byte 100", 40},
      {"UDP length below its header", kLinkRaw,
       IPv4Packet(kA, kB, kUDP, UDP(1, 9000, View("x"), 4)),
       "report UDP length shorter than its header at byte 100"},
      {"UDP length beyond its packet", kLinkRaw,
       IPv4Packet(kA, kB, kUDP, UDP(1, 9000, View("x"), 30)),
       "report UDP length beyond its IP packet at byte 100"},
      {"IPv6 header cut", kLinkIPv6, osc::Bytes(20, 0x60),
       "report IPv6 header cut short at byte 100"},
      {"IPv6 extension beyond the packet", kLinkRaw,
       IPv6Packet(V6(1), V6(2), 60, osc::Bytes{kUDP, 9, 0, 0, 0, 0, 0, 0}),
       "report IPv6 extension header beyond its packet at byte 100"},
      {"IPv6 extension chain too long", kLinkRaw, longV6Chain,
       "report IPv6 extension headers past the bound at byte 100"},
      {"TCP header length below 20", kLinkRaw,
       IPv4Packet(kA, kB, 6,
                  [] {
                    osc::Bytes t = TCP(1, 9000, 0, 0, kTcpAck, {});
                    // The upper four bits hold the TCP header length in words: 3 words are 12
                    // bytes, below the minimum of 20.
                    t[12] = 0x30;
                    return t;
                  }()),
       "report TCP header length that cannot be at byte 100"},
      {"unknown link type", 147, good,
       "report packets of an unknown link type skipped, link type 147 at byte 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each is reported, once, and the good packets after it still come through.
    Record bad = RecordOf(c.link, c.frame, 0, c.original);
    // The damaged record goes in twice to show how often a report is repeated: a damaged header is
    // told for each packet, an unknown link type once for both. The frame under link type 147 is a
    // valid packet, so the single "ok" line also shows that it was not decoded by guesswork.
    EXPECT_EQ(Decode({bad, bad, RecordOf(kLinkRaw, good)}),
              c.link == 147
                  ? (std::vector<std::string>{c.expected, "udp 10.0.0.1:5000>10.0.0.2:9000 to ok"})
                  : (std::vector<std::string>{c.expected, c.expected,
                                              "udp 10.0.0.1:5000>10.0.0.2:9000 to ok"}));
  }
}

// The same three packets pass through each filter: a request to port 9000, its reply, and a
// datagram to port 9001.
TEST(Decoder, FiltersByPortAddressProtocolAndDirection) {
  osc::Bytes request = IPv4Packet(kA, kB, kUDP, UDP(5000, 9000, View("q")));
  osc::Bytes reply = IPv4Packet(kB, kA, kUDP, UDP(9000, 5000, View("r")));
  osc::Bytes other = IPv4Packet(kA, kB, kUDP, UDP(5000, 9001, View("o")));
  std::vector<Record> records = {RecordOf(kLinkRaw, request), RecordOf(kLinkRaw, reply),
                                 RecordOf(kLinkRaw, other)};
  const std::string q = "udp 10.0.0.1:5000>10.0.0.2:9000 to q";
  // The reply counts as "from" only when its source port is the watched one. In the last case no
  // port is watched, so the same packet is expected as "to".
  const std::string r = "udp 10.0.0.2:9000>10.0.0.1:5000 from r";
  struct Case {
    const char* name;
    CaptureFilter filter;
    std::vector<std::string> expected;
  } cases[] = {
      {"the port, one way", Watch(9000), {q}},
      {"the port, both ways", Watch(9000, true), {q, r}},
      {"the port at its address", Watch(9000, false, IPAddress{{10, 0, 0, 2}}), {q}},
      {"the port at another address", Watch(9000, false, IPAddress{{10, 0, 0, 9}}), {}},
      {"TCP only",
       [] {
         CaptureFilter f = Watch(9000);
         f.Udp = false;
         return f;
       }(),
       {}},
      {"every port",
       {},
       {q, "udp 10.0.0.2:9000>10.0.0.1:5000 to r", "udp 10.0.0.1:5000>10.0.0.2:9001 to o"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(records, c.filter), c.expected);
  }
}

// Each packet is 20 + 8 + 10 = 38 bytes and loses its last 4, all payload, so the ports can still
// be read. The cut packet to port 9001 comes first and must leave no line.
TEST(Decoder, ReportsPacketsCutByTheSnapLengthOnlyOnTheWatchedPort) {
  osc::Bytes watched = V4Udp("0123456789", 9000);
  osc::Bytes other = V4Udp("0123456789", 9001);
  watched.resize(watched.size() - 4);
  other.resize(other.size() - 4);
  EXPECT_EQ(
      Decode({RecordOf(kLinkRaw, other, 0, 38), RecordOf(kLinkRaw, watched, 0, 38)}, Watch(9000)),
      std::vector<std::string>{
          "report packet cut by the capture's snap length, skipped at byte 100"});
}

// A UDP datagram of `size` bytes cut into IPv4 fragments of `step` bytes (a multiple of 8).
std::vector<osc::Bytes> V4Fragments(const osc::Bytes& udp, std::size_t step, std::uint16_t id) {
  std::vector<osc::Bytes> out;
  for (std::size_t at = 0; at < udp.size(); at += step) {
    // The last piece takes what is left, and it alone is sent without the more-fragments flag. For
    // 44 bytes in steps of 16 the pieces start at 0, 16 and 32 and are 16, 16 and 12 bytes long.
    std::size_t n = std::min(step, udp.size() - at);
    out.push_back(IPv4Packet(kA, kB, kUDP, osc::ByteView(udp).subspan(at, n),
                             Fields(id, static_cast<std::uint16_t>(at), at + n < udp.size())));
  }
  return out;
}

TEST(Decoder, ReassemblesFragmentsInAnyOrder) {
  osc::Bytes udp = UDP(5000, 9000, View("0123456789abcdefghijklmnopqrstuvwxyz"));
  std::vector<osc::Bytes> parts = V4Fragments(udp, 16, 7);
  ASSERT_EQ(parts.size(), 3u);
  const std::string whole =
      "udp 10.0.0.1:5000>10.0.0.2:9000 to 0123456789abcdefghijklmnopqrstuvwxyz";
  // The last order repeats a fragment with the same bytes, which must pass without an overlap
  // report.
  for (std::vector<int> order : {std::vector<int>{0, 1, 2}, {2, 1, 0}, {1, 2, 0}, {2, 2, 0, 1}}) {
    std::vector<Record> records;
    for (int i : order) records.push_back(RecordOf(kLinkRaw, parts[static_cast<std::size_t>(i)]));
    EXPECT_EQ(Decode(records), std::vector<std::string>{whole});
  }

  // IPv6: the fragment header, and a destination option inside the reassembled part.
  osc::Bytes inner = IPv6Extension(60, kUDP, 8, udp);
  std::vector<Record> v6;
  std::vector<osc::Bytes> frames;
  for (std::size_t at = 0; at < inner.size(); at += 24) {
    std::size_t n = std::min<std::size_t>(24, inner.size() - at);
    frames.push_back(
        IPv6Packet(V6(1), V6(2), 44,
                   IPv6Fragment(60, static_cast<std::uint16_t>(at), at + n < inner.size(), 99,
                                osc::ByteView(inner).subspan(at, n))));
  }
  // Taken in reverse, so the fragment that fixes the total length arrives first and the one with
  // the UDP header last.
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) v6.push_back(RecordOf(kLinkRaw, *it));
  EXPECT_EQ(Decode(v6), std::vector<std::string>{
                            "udp [::1]:5000>[::2]:9000 to 0123456789abcdefghijklmnopqrstuvwxyz"});
}

TEST(Decoder, KeepsTheFirstCopyOfOverlappingFragments) {
  // With the 8-byte UDP header this is 24 bytes: the first fragment takes the header and the As,
  // the second the Bs at offset 16, which is the range the forged one claims under the same id.
  osc::Bytes udp = UDP(5000, 9000, View("AAAAAAAABBBBBBBB"));
  std::vector<osc::Bytes> parts = V4Fragments(udp, 16, 3);
  // A second copy of the last fragment with other bytes, before the first fragment ends it.
  osc::Bytes forged = IPv4Packet(kA, kB, kUDP, View("XXXXXXXX"), Fields(3, 16, false));
  EXPECT_EQ(Decode({RecordOf(kLinkRaw, parts[1]), RecordOf(kLinkRaw, forged),
                    RecordOf(kLinkRaw, parts[0])}),
            (std::vector<std::string>{
                "report IP fragments overlap with other bytes, the first copy kept at byte 100",
                "udp 10.0.0.1:5000>10.0.0.2:9000 to AAAAAAAABBBBBBBB"}));
}

TEST(Decoder, BoundsAndTimesOutFragmentsThatNeverComplete) {
  osc::Bytes udp = UDP(5000, 9000, View("0123456789abcdefghijklmn"));
  // A first fragment only; 31 s later, in capture time, it is dropped.
  std::vector<osc::Bytes> parts = V4Fragments(udp, 16, 1);
  // The second record is a whole datagram unrelated to the fragment. Its time alone triggers the
  // time-out, and the report comes before its own line.
  EXPECT_EQ(
      Decode({RecordOf(kLinkRaw, parts[0], 0), RecordOf(kLinkRaw, V4Udp("later"), 31)}),
      (std::vector<std::string>{"report fragmented IP datagram timed out incomplete at byte 100",
                                "udp 10.0.0.1:5000>10.0.0.2:9000 to later"}));

  // A flood of first fragments, each of its own datagram: the table holds its bound and says so;
  // the end of the capture reports what is left.
  DecoderLimits limits;
  // Ids 0 to 3 fill the table, and 4 to 9 each push out the oldest, leaving 6 to 9.
  limits.MaxFragmentDatagrams = 4;
  RecordingSink sink;
  Decoder decoder({}, sink, limits);
  std::vector<osc::Bytes> flood;
  for (std::uint16_t id = 0; id < 10; ++id) flood.push_back(V4Fragments(udp, 16, id)[0]);
  for (const osc::Bytes& f : flood) decoder.decode(RecordOf(kLinkRaw, f));
  // Built again with id 9, so its second half completes the newest datagram held. That leaves 6, 7
  // and 8 for finish() to report.
  std::vector<osc::Bytes> last = V4Fragments(udp, 16, 9);
  decoder.decode(RecordOf(kLinkRaw, last[1]));
  decoder.finish();
  // Six dropped, told at the first, second and fourth; three left at the end, told at once.
  std::vector<std::string> expected = {
      "report fragment table full, oldest incomplete datagrams dropped: 1 at byte 100",
      "report fragment table full, oldest incomplete datagrams dropped: 2 at byte 100",
      "report fragment table full, oldest incomplete datagrams dropped: 4 at byte 100",
      "udp 10.0.0.1:5000>10.0.0.2:9000 to 0123456789abcdefghijklmn",
      "report fragmented IP datagrams incomplete at the end of the capture: 3 at byte 100"};
  EXPECT_EQ(sink.lines, expected);

  // A datagram past the bound of one is dropped.
  limits = {};
  // The first fragment ends exactly at the bound and is kept; the second reaches byte 32 and has
  // the datagram dropped. No report follows at the end of the capture, so the first fragment's
  // bytes went with it.
  limits.FragmentBytesPerDatagram = 16;
  EXPECT_EQ(Decode({RecordOf(kLinkRaw, parts[0]), RecordOf(kLinkRaw, parts[1])}, {}, limits),
            (std::vector<std::string>{
                "report fragmented IP datagram past its bound, dropped at byte 100"}));
}

// The count and the position are both optional, and each is left out of the text with its label
// when it is absent.
TEST(Report, LineHasItsCountAndPosition) {
  EXPECT_EQ((Report{"text", std::nullopt, std::nullopt}).line(), "text");
  EXPECT_EQ((Report{"link type", 147, 24}).line(), "link type 147 at byte 24");
}

TEST(Endpoint, TextOfBothFamilies) {
  // The IPv6 cases fix how zeros are shortened: of two equally long runs the first becomes "::", a
  // longer run wins over an earlier single zero, which stays as "0", and an IPv4-mapped address
  // ends in dotted form. Brackets keep the port apart from the address.
  struct Case {
    IPAddress address;
    std::string expected;
  } cases[] = {
      {IPAddress{{192, 168, 0, 255}}, "192.168.0.255:80"},
      {IPAddress{V6(1), true}, "[::1]:80"},
      {IPAddress{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, true},
       "[2001:db8::1:0:0:1]:80"},
      {IPAddress{{0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, true},
       "[2001:db8:1:0:1::1]:80"},
      {IPAddress{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1}, true},
       "[::ffff:127.0.0.1]:80"},
      {IPAddress{{}, true}, "[::]:80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ((Endpoint{c.address, 80}).text(), c.expected);
  }
}

}  // namespace
}  // namespace veltrum::capture
