// veltrum reading capture files and capturing live: the lines are those a receiver holding the
// port would have printed, with what the capture lost said as lines of their own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "capture_builder.h"
#include "process_harness.h"
#include "wire.h"

namespace veltrum::test {
namespace {

using osc::test::IntJSON;
using osc::test::IntMessage;
using osc::test::Sized;
using osc::test::Slip;
using osc::test::View;

constexpr IPv4 kSender = {10, 0, 0, 1};
constexpr IPv4 kReceiver = {10, 0, 0, 2};
constexpr IPv4 kOther = {10, 0, 0, 3};
constexpr std::uint16_t kSenderPort = 40000;
constexpr std::uint16_t kPort = 9000;
// 2026-12-21T10:47:24Z
constexpr std::uint32_t kSeconds = 1797850044;
constexpr std::uint16_t kIPv4Type = 0x0800;
constexpr std::uint16_t kIPv6Type = 0x86DD;
constexpr std::uint8_t kUDPProtocol = 17;
constexpr std::uint8_t kTCPProtocol = 6;

// Builds the frame from the inside out: payload, UDP header, IPv4 header, Ethernet header. Both
// ends are parameters, so swapping them gives a reply and another `to` gives traffic that the
// program must leave out.
osc::Bytes UDPFrame(IPv4 from, std::uint16_t fromPort, IPv4 to, std::uint16_t toPort,
                    std::string_view payload) {
  return Ethernet(kIPv4Type,
                  IPv4Packet(from, to, kUDPProtocol, UDP(fromPort, toPort, View(payload))));
}

std::string Text(const osc::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// The ordinary matching datagram: from the sender to the port under test, which is what `--port
// 9000` is expected to print without further flags.
osc::Bytes ToPort(std::string_view payload) {
  return UDPFrame(kSender, kSenderPort, kReceiver, kPort, payload);
}

// `offset` is in bytes of the IP payload. Both parts of a datagram must carry the same Id to be
// joined, hence the fixed 7, so one capture can hold only one fragmented IPv4 datagram between the
// same two hosts.
IPv4Fields Fragment(std::uint16_t offset, bool more) {
  IPv4Fields fields;
  fields.Id = 7;
  fields.FragmentOffset = offset;
  fields.MoreFragments = more;
  return fields;
}

// Runs the program on `capture` by way of a temporary file, with `--read` and the path put before
// the caller's arguments. RunToEnd returns once the program is done, so the file outlives its
// reader.
Finished Read(const osc::Bytes& capture, std::vector<std::string> args) {
  const TempFile file(Text(capture));
  args.insert(args.begin(), {"--read", file.path()});
  std::vector<std::string> command = ProgramCommand(Program::kVeltrum);
  command.insert(command.end(), args.begin(), args.end());
  return RunToEnd(command, {});
}

// `out` is the whole of standard output, not a part of it: a line too many fails the case as
// surely as a missing one.
struct Case {
  std::string name;
  osc::Bytes capture;
  std::vector<std::string> args;
  std::string out;
};

// Every case must end with status 0 and an empty standard error, even those about lost bytes or a
// bad size, since those reports belong to standard output among the packet lines. The checks are
// EXPECTs, so one failing case does not hide the next, and the trace names it.
void ExpectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished run = Read(c.capture, c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

// Each of these messages is 12 bytes: the padded address, the padded type tag and the int32, 4
// bytes each. The sizes in the expected reports follow from that.
const std::string kA = IntMessage("/a", 1);
const std::string kB = IntMessage("/b", 2);
// This one has no JSON constant because no case expects it printed: it goes to a port or address
// not asked for, or sits where a gap swallows it.
const std::string kC = IntMessage("/c", 3);
const std::string kD = IntMessage("/d", 4);
const std::string kAJSON = IntJSON("/a", 1) + "\n";
const std::string kBJSON = IntJSON("/b", 2) + "\n";
const std::string kDJSON = IntJSON("/d", 4) + "\n";

// `json` with the members a capture adds, before its closing brace.
std::string With(const std::string& json, std::string_view members) {
  // Cuts the last two characters, "}" and the newline, so `json` must end in exactly those, as
  // kAJSON and its like do. `members` brings its own leading comma: `,"reply":true` turns `{...}`
  // into `{...,"reply":true}`.
  return json.substr(0, json.size() - 2) + std::string(members) + "}\n";
}

TEST(CaptureEndToEnd, DatagramsGiveTheLinesOfTheReceiverThatHeldThePort) {
  PcapFile ipv4(1);
  // One datagram to the port, one back from it and one that touches neither the port nor its host.
  // The 500000 microseconds of the first come out as ".500000Z" in the time case.
  ipv4.Add(kSeconds, 500000, ToPort(kA))
      .Add(kSeconds + 1, 0, UDPFrame(kReceiver, kPort, kSender, kSenderPort, kB))
      .Add(kSeconds + 2, 0, UDPFrame(kSender, kSenderPort, kOther, kPort + 1, kC));
  PcapFile addressed(1);
  // Both datagrams go to port 9000 and differ in destination address, so only `--ip` can tell them
  // apart; the unwanted one comes first.
  addressed.Add(kSeconds, 0, UDPFrame(kSender, kSenderPort, kOther, kPort, kC))
      .Add(kSeconds, 0, ToPort(kA));
  // Nanosecond times, and an IPv6 pair: the addresses in brackets.
  PcapFile ipv6(1, /*nanoseconds=*/true);
  ipv6.Add(kSeconds, 123456789,
           Ethernet(kIPv6Type,
                    IPv6Packet(V6(1), V6(2), kUDPProtocol, UDP(kSenderPort, kPort, View(kA)))));
  // One datagram in two IPv4 fragments, the second first; and one in two IPv6 fragments.
  const osc::Bytes whole = UDP(kSenderPort, kPort, View(kB));
  // The datagram is 20 bytes, 8 of UDP header and 12 of message, cut into 16 and 4. IP counts
  // fragment offsets in units of 8 bytes, so every part but the last must be a multiple of 8 long.
  const osc::ByteView first = osc::ByteView(whole).first(16);
  const osc::ByteView second = osc::ByteView(whole).subspan(16);
  PcapFile fragments(1);
  // The IPv4 pair arrives in reverse and the IPv6 pair in order. Both carry the same UDP bytes, so
  // success is the line of kB twice. The ports stand in the first fragment alone, so the part that
  // arrives first in the IPv4 pair cannot be matched to `--port` by itself.
  fragments
      .Add(kSeconds, 0,
           Ethernet(kIPv4Type,
                    IPv4Packet(kSender, kReceiver, kUDPProtocol, second, Fragment(16, false))))
      .Add(kSeconds, 0,
           Ethernet(kIPv4Type,
                    IPv4Packet(kSender, kReceiver, kUDPProtocol, first, Fragment(0, true))))
      .Add(kSeconds, 0,
           Ethernet(kIPv6Type,
                    IPv6Packet(V6(1), V6(2), 44, IPv6Fragment(kUDPProtocol, 0, true, 9, first))))
      .Add(kSeconds, 0,
           Ethernet(kIPv6Type, IPv6Packet(V6(1), V6(2), 44,
                                          IPv6Fragment(kUDPProtocol, 16, false, 9, second))));
  const std::string port = std::to_string(kPort);
  // Without `--quiet` a datagram gives three lines: a heading, its bytes and the JSON. In the
  // buffer case the 12-byte message exceeds the 8 allowed, so the heading is still expected but a
  // report replaces the other two lines, and the status stays 0.
  ExpectCases({
      {"the receiver's three lines, and nothing of other ports or the replies",
       ipv4.bytes(),
       {"--port", port},
       "Received UDP packet\n" + BytesLine(kA) + "\n" + kAJSON},
      {"replies marked",
       ipv4.bytes(),
       {"--port", port, "--replies"},
       "Received UDP packet\n" + BytesLine(kA) + "\n" + kAJSON + "Received UDP reply\n" +
           BytesLine(kB) + "\n" + With(kBJSON, R"(,"reply":true)")},
      {"sender, destination and time",
       ipv4.bytes(),
       {"--port", port, "--replies", "--quiet", "--source", "--time"},
       With(kAJSON, R"(,"source":"10.0.0.1:40000","destination":"10.0.0.2:9000",)"
                    R"("time":"2026-12-21T10:47:24.500000Z")") +
           With(kBJSON, R"(,"reply":true,"source":"10.0.0.2:9000","destination":"10.0.0.1:40000",)"
                        R"("time":"2026-12-21T10:47:25.000000Z")")},
      {"--ip is the destination",
       addressed.bytes(),
       {"--port", port, "--ip", "10.0.0.2", "--quiet"},
       kAJSON},
      {"IPv6, to the nanosecond",
       ipv6.bytes(),
       {"--port", port, "--quiet", "--source", "--time"},
       With(kAJSON, R"(,"source":"[::1]:40000","destination":"[::2]:9000",)"
                    R"("time":"2026-12-21T10:47:24.123456789Z")")},
      {"IPv6 by address", ipv6.bytes(), {"--port", port, "--quiet", "--ip", "::2"}, kAJSON},
      {"fragments reassembled", fragments.bytes(), {"--port", port, "--quiet"}, kBJSON + kBJSON},
      {"the buffer's bound",
       ipv4.bytes(),
       {"--port", port, "--buffer", "8"},
       "Received UDP packet\ndatagram of 12 bytes is longer than the 8-byte buffer: dropped\n"},
      {"TCP asked for: no datagram",
       ipv4.bytes(),
       {"--port", port, "--protocol", "tcp", "--framing", "slip"},
       ""},
  });
}

// One TCP connection to the port, as segments of the sender's bytes (and the port's replies).
class Connection {
 public:
  // Keeps a reference to `file`, which must outlive the object; the tests use a temporary and
  // chain the calls in one statement. Every object starts from the same ports and sequence
  // numbers, so two on one file would look like the same connection.
  explicit Connection(PcapFile& file, bool handshake = true) : file_(file) {
    // With no SYN in the file, nothing shows where the stream began, which is how the cases joined
    // mid-way are made.
    if (!handshake) return;
    Segment(true, kTcpSyn, "");
    Segment(false, kTcpSyn | kTcpAck, "");
  }
  // The next bytes of one direction; `lost` ones are not in the capture.
  Connection& Send(std::string_view bytes, bool lost = false) { return Add(true, bytes, lost); }
  Connection& Reply(std::string_view bytes) { return Add(false, bytes, false); }
  // Ends the sender's direction alone; the port's side never sends a FIN.
  void Close() { Segment(true, kTcpFin | kTcpAck, ""); }

 private:
  Connection& Add(bool toPort, std::string_view bytes, bool lost) {
    // Lost bytes give no segment but still advance the sequence number below. The next segment
    // then starts beyond the last one written, and that hole is all that tells the program how
    // much is missing.
    if (!lost) Segment(toPort, kTcpAck | kTcpPsh, bytes);
    (toPort ? clientSeq_ : serverSeq_) += static_cast<std::uint32_t>(bytes.size());
    return *this;
  }
  // Writes one segment, acknowledging whatever the other direction has reached. It does not
  // advance the sequence number by the payload's length; Add does that, for lost bytes as well.
  void Segment(bool toPort, std::uint8_t flags, std::string_view bytes) {
    std::uint32_t& seq = toPort ? clientSeq_ : serverSeq_;
    const osc::Bytes tcp = toPort ? TCP(kSenderPort, kPort, seq, serverSeq_, flags, View(bytes))
                                  : TCP(kPort, kSenderPort, seq, clientSeq_, flags, View(bytes));
    // The counter goes up before use, so the handshake takes 1 and 2 and the first data segment 3.
    // The file decides the unit: the same 3 is expected as ".000003Z" from a microsecond file and
    // ".000000003Z" from a nanosecond one.
    file_.Add(kSeconds, ++micros_,
              Ethernet(kIPv4Type, toPort ? IPv4Packet(kSender, kReceiver, kTCPProtocol, tcp)
                                         : IPv4Packet(kReceiver, kSender, kTCPProtocol, tcp)));
    // SYN and FIN each take up one sequence number in TCP, so the client's first data byte is 1001
    // after a handshake. Without this step the data would seem to overlap the SYN.
    if ((flags & (kTcpSyn | kTcpFin)) != 0) ++seq;
  }

  PcapFile& file_;
  std::uint32_t clientSeq_ = 1000;
  std::uint32_t serverSeq_ = 5000;
  std::uint32_t micros_ = 0;
};

// How the reports name the sender's direction of the connection.
constexpr std::string_view kStream = "tcp 10.0.0.1:40000 > 10.0.0.2:9000";

TEST(CaptureEndToEnd, StreamsGoThroughTheReceiversFramersAndSayWhatTheCaptureLost) {
  const std::string slipB = Slip(kB);
  PcapFile slipGap(1);
  // The first segment holds all of kA and 5 bytes of kB's frame. The rest of kB is lost, and kC
  // goes with it: its END is the first after the gap, so only kD is certain to be a whole frame.
  Connection(slipGap)
      .Send(Slip(kA) + slipB.substr(0, 5))
      .Send(slipB.substr(5), /*lost=*/true)
      .Send(Slip(kC))  // after the gap up to the first END: where a frame may end, not begin
      .Send(Slip(kD))
      .Close();
  const std::string sizedB = Sized(kB);
  PcapFile lengthGap(1);
  // The sized form of kB is 16 bytes, of which 6 are captured: the size and two bytes of the
  // packet. The other 10 are lost. Without them no later byte can be known to begin a size, so kC
  // is expected to be skipped although it is whole.
  Connection(lengthGap)
      .Send(Sized(kA) + sizedB.substr(0, 6))
      .Send(sizedB.substr(6), /*lost=*/true)
      .Send(Sized(kC))
      .Close();
  // Joined mid-way: no handshake, the first bytes the end of a frame.
  PcapFile slipMidway(1);
  // Three bytes of kA's frame are gone, leaving 9 bytes and the END; the 9 are what the report
  // counts as skipped, the frame's size less 4.
  Connection(slipMidway, /*handshake=*/false).Send(Slip(kA).substr(3) + Slip(kB)).Close();
  PcapFile lengthMidway(1);
  // These bytes do begin at a packet's size, but with no handshake in the file the program cannot
  // know that, so it must skip the stream all the same.
  Connection(lengthMidway, /*handshake=*/false).Send(Sized(kA) + Sized(kB)).Close();
  PcapFile replies(1);
  // The sender opens with a lone END and the reply with '/', two of the first bytes that make auto
  // choose SLIP. The empty frame ended by that END must give no line.
  Connection(replies).Send(std::string(1, osc::test::kSLIPEnd) + Slip(kA)).Reply(Slip(kB)).Close();
  PcapFile sized(1);
  Connection(sized).Send(Sized(kA)).Reply(Sized(kB)).Close();
  PcapFile nanoseconds(1, /*nanoseconds=*/true);
  Connection(nanoseconds).Send(Slip(kA)).Close();
  const std::string port = std::to_string(kPort);
  // The frame of kB is 13 bytes, 12 of message and the END, so the count in this line is 8.
  const std::string lostLine = "capture lost " + std::to_string(slipB.size() - 5) + " bytes of ";
  // The bad size is the SLIP stream's first four bytes read as a big-endian size: "/a" and two
  // zero bytes are 0x2F610000, or 794886144. In the auto case the first byte is the zero that
  // begins a small size, so the size framing is chosen and the outcome equals that of `length`.
  ExpectCases({
      {"SLIP resumes at the next END",
       slipGap.bytes(),
       {"--port", port, "--protocol", "tcp", "--framing", "slip"},
       kAJSON + lostLine + std::string(kStream) + ": frame dropped, resuming at the next END\n" +
           kDJSON},
      {"the size framing cannot resume",
       lengthGap.bytes(),
       {"--port", port, "--protocol", "tcp", "--framing", "length"},
       kAJSON + "capture lost " + std::to_string(sizedB.size() - 6) + " bytes of " +
           std::string(kStream) + ": a size framing cannot resume, rest of the stream skipped\n"},
      {"a bad size ends the stream, and nothing is said of it after",
       slipGap.bytes(),
       {"--port", port, "--protocol", "tcp", "--framing", "length"},
       "packet size 794886144 is not from 0 to 16777216 bytes: connection closed\n"},
      {"auto follows the first byte",
       lengthGap.bytes(),
       {"--port", port, "--protocol", "tcp", "--framing", "auto"},
       kAJSON + "capture lost " + std::to_string(sizedB.size() - 6) + " bytes of " +
           std::string(kStream) + ": a size framing cannot resume, rest of the stream skipped\n"},
      {"SLIP joined mid-way",
       slipMidway.bytes(),
       {"--port", port, "--protocol", "tcp", "--slip"},
       std::string(kStream) + " began before the capture: " + std::to_string(Slip(kA).size() - 4) +
           " bytes skipped up to the first END\n" + kBJSON},
      {"size framing joined mid-way",
       lengthMidway.bytes(),
       {"--port", port, "--protocol", "tcp", "--framing", "length"},
       std::string(kStream) +
           " began before the capture: a size framing cannot find a packet's start, stream "
           "skipped\n"},
      {"auto joined mid-way",
       lengthMidway.bytes(),
       {"--port", port, "--protocol", "tcp", "--framing", "auto"},
       std::string(kStream) + " began before the capture: its framing cannot be told, stream "
                              "skipped\n"},
      {"replies, with their ends",
       replies.bytes(),
       {"--port", port, "--protocol", "tcp", "--framing", "auto", "--replies", "--source"},
       With(kAJSON, R"(,"source":"10.0.0.1:40000","destination":"10.0.0.2:9000")") +
           With(kBJSON,
                R"(,"reply":true,"source":"10.0.0.2:9000","destination":"10.0.0.1:40000")")},
      {"a stream's time to the nanosecond",
       nanoseconds.bytes(),
       {"--port", port, "--protocol", "tcp", "--slip", "--time"},
       With(kAJSON, R"(,"time":"2026-12-21T10:47:24.000000003Z")")},
      {"replies left out unless asked",
       sized.bytes(),
       {"--port", port, "--protocol", "tcp", "--framing", "length", "--time"},
       With(kAJSON, R"(,"time":"2026-12-21T10:47:24.000003Z")")},
  });
}

TEST(CaptureEndToEnd, StandardInputIsReadToItsEnd) {
  PcapFile file(1);
  file.Add(kSeconds, 0, ToPort(kA)).Add(kSeconds, 1, ToPort(kB));
  const TempFile capture(Text(file.bytes()));
  std::vector<std::string> command = ProgramCommand(Program::kVeltrum);
  // Read always names a file, so the command is put together here: "-" stands for standard input,
  // which is fed from the temporary file.
  command.insert(command.end(), {"--read", "-", "--port", std::to_string(kPort), "--quiet"});
  const Finished run = RunToEnd(command, {.inputPath = capture.path()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kAJSON + kBJSON);
}

TEST(CaptureEndToEnd, StatsCountTheCapturesFramesToTheEndOfTheFile) {
  PcapFile file(1);
  file.Add(kSeconds, 0, ToPort(kA))
      .Add(kSeconds, 1, UDPFrame(kSender, kSenderPort, kOther, kPort + 1, kC));
  // The interval of 60 seconds is far longer than the run, so no periodic line comes before the
  // final one.
  const Finished run =
      Read(file.bytes(), {"--port", std::to_string(kPort), "--quiet", "--stats", "60"});
  EXPECT_EQ(run.status, 0);
  // The statistics go to standard error and leave standard output to the packet lines.
  EXPECT_EQ(run.out, kAJSON);
  // The one line, written at the end of the file: two frames, one datagram on the port.
  EXPECT_EQ(run.err.substr(0, run.err.find(" rate=")),
            "stats: captured=2 packets=1 messages=1 errors=0 filtered=0 dropped=n/a open=0 "
            "connections=0");
}

TEST(CaptureEndToEnd, AFileThatCannotBeReadOnEndsWithStatus1AfterTheLinesBeforeIt) {
  PcapFile file(1);
  file.Add(kSeconds, 0, ToPort(kA)).Add(kSeconds, 1, ToPort(kB));
  const osc::Bytes& whole = file.bytes();
  // Five bytes short, the file ends inside the second record's data, so the first record is whole
  // and the second cannot be read.
  const osc::Bytes cut(whole.begin(), whole.end() - 5);
  osc::Bytes wrongMagic = whole;
  // Changing the first byte spoils the magic number by which the format is known, so the failure
  // must be reported at byte 0, before any record.
  wrongMagic[0] ^= 0xFF;
  const std::string port = std::to_string(kPort);
  {
    const Finished run = Read(cut, {"--port", port, "--quiet"});
    EXPECT_EQ(run.status, 1);
    // The 5 is the length of "read ". The temporary file's path comes next and varies, so only the
    // start of the line and " at byte " are checked, not the whole text.
    EXPECT_EQ(run.out.substr(0, kAJSON.size() + 5), kAJSON + "read ");
    EXPECT_NE(run.out.find(" at byte "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(kBJSON), std::string::npos) << run.out;
  }
  {
    const Finished run = Read(wrongMagic, {"--port", port, "--quiet"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.substr(0, 5), "read ");
    EXPECT_NE(run.out.find(" at byte 0\n"), std::string::npos) << run.out;
  }
  {
    // The port is checked as a socket's would be.
    const Finished run = Read(whole, {"--port", "70000"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "address 70000: invalid port\n");
  }
  std::vector<std::string> command = ProgramCommand(Program::kVeltrum);
  // Read would create the file, so the command is built by hand with a path that does not exist.
  command.insert(command.end(), {"--read", ::testing::TempDir() + "no-such-capture"});
  const Finished missing = RunToEnd(command, {});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out,
            "open " + ::testing::TempDir() + "no-such-capture: no such file or directory\n");
}

TEST(CaptureEndToEnd, CommandLineOutcomes) {
  struct Outcome {
    std::vector<std::string> args;
    std::string err;
  };
  // Each of these must be refused from the flags alone. No file "a" is made, so status 2 with a
  // usage message, rather than the status 1 of a failed open, shows that the check comes first.
  const Outcome outcomes[] = {
      {{"--read", "a", "--capture", "lo"}, "flag -read cannot go with -capture"},
      {{"--replies"}, "flag -replies needs --read or --capture"},
      {{"--read", "a", "--join", "239.1.2.3"}, "flag -join needs a socket, not a capture"},
  };
  for (const Outcome& o : outcomes) {
    SCOPED_TRACE(o.err);
    std::vector<std::string> command = ProgramCommand(Program::kVeltrum);
    command.insert(command.end(), o.args.begin(), o.args.end());
    const Finished run = RunToEnd(command, {});
    EXPECT_EQ(run.status, 2);
    // The message is expected twice, once after "Incorrect Usage: " and once alone after an empty
    // line.
    EXPECT_EQ(run.err, "Incorrect Usage: " + o.err + "\n\n" + o.err + "\n");
  }
  std::vector<std::string> command = ProgramCommand(Program::kVeltrum);
  // This refusal also has status 2 but comes without the usage heading, so it is checked apart
  // from the table.
  command.insert(command.end(), {"--read", "a", "--protocol", "tcp"});
  const Finished tcp = RunToEnd(command, {});
  EXPECT_EQ(tcp.status, 2);
  EXPECT_EQ(tcp.err, "OSC 1.0 over TCP is not supported yet\n");
}

// True when the variable is set and not empty. The two live capture tests use it in opposite ways,
// so at most one of them runs in a given setup.
bool UnderLauncher() {
  const char* launcher = std::getenv("VELTRUM_TEST_LAUNCHER");
  return launcher != nullptr && *launcher != '\0';
}

// Another program holds the port and reads every datagram; veltrum sees them all on loopback.
TEST(CaptureEndToEnd, ALiveCaptureOnLoopbackPrintsEveryDatagramAnotherProgramReceives) {
  if (UnderLauncher()) GTEST_SKIP() << "a program for another system captures its own way";
  if (geteuid() != 0) GTEST_SKIP() << "capturing needs root (or CAP_NET_RAW and CAP_NET_ADMIN)";
  // The test itself is the other program: it keeps this socket open to the end, so a veltrum that
  // tried to bind the port instead of capturing would not pass unnoticed. A port of 0 means none
  // could be held.
  const HeldPort held = HoldPort(SOCK_DGRAM);
  ASSERT_NE(held.port, 0);
  std::vector<std::string> command = ProgramCommand(Program::kVeltrum);
  command.insert(command.end(),
                 {"--capture", "lo", "--port", std::to_string(held.port), "--quiet", "--source"});
  Process veltrum(command);
  ASSERT_TRUE(veltrum.started());
  // Nothing is printed when the capture starts: probes until the first shows it has.
  const DatagramSender sender;
  const std::string probe = osc::test::EmptyMessage("/probe");
  bool ready = false;
  // At most 50 probes, each given a short wait for a line. A probe's line may arrive after its
  // wait is over, so several can be queued by the time one is seen. A program that has exited ends
  // the loop early.
  for (int i = 0; i < 50 && !ready; ++i) {
    ASSERT_TRUE(sender.Send(held.port, probe));
    std::optional<std::string> line = veltrum.ReadLine(Timeout(100));
    if (!line && !veltrum.Running()) break;
    ready = line.has_value();
  }
  if (!ready && !veltrum.Running()) {
    veltrum.WaitForExit();
    const std::string out = veltrum.TakeOutput();
    // Even root may be refused a capture, in a container for instance; that skips the test, while
    // any other early exit fails it with the program's own output.
    if (out.find("permission denied") != std::string::npos) GTEST_SKIP() << out;
    FAIL() << out;
  }
  // Catches the remaining case: the program still runs but printed nothing for any probe.
  ASSERT_TRUE(ready);
  constexpr int kDatagrams = 200;
  for (int i = 0; i < kDatagrams; ++i) ASSERT_TRUE(sender.Send(held.port, IntMessage("/n", i)));
  // The same sender is used throughout, so its port, and with it this tail, is the same for every
  // datagram.
  const std::string source = R"(,"source":"127.0.0.1:)" + std::to_string(sender.port()) +
                             R"(","destination":"127.0.0.1:)" + std::to_string(held.port) + R"("})";
  int seen = 0;
  while (seen < kDatagrams) {
    std::optional<std::string> line = veltrum.ReadLine();
    ASSERT_TRUE(line) << seen << " of " << kDatagrams;
    // Lines of probes sent before the capture was seen to work may still come; they are passed
    // over and not counted.
    if (line->rfind(R"({"address":"/probe")", 0) == 0) continue;
    const std::string json = IntJSON("/n", seen);
    // IntJSON has no newline, so one character, the closing brace, is cut here and `source` brings
    // its own; With cuts two and would not fit. `seen` is also the value expected next, so a
    // missing or repeated line puts the ones after it out of step.
    EXPECT_EQ(*line, json.substr(0, json.size() - 1) + source);
    ++seen;
  }
  // The program holding the port had every one too.
  char buffer[64];
  // Nothing has read this socket until now, so its queue holds the probes as well as the 200
  // datagrams, which is why the check is for at least that many. MSG_DONTWAIT makes recv fail on
  // an empty queue instead of blocking, and that ends the loop.
  int held_count = 0;
  while (recv(held.socket.get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++held_count;
  EXPECT_GE(held_count, kDatagrams);
}

// A Windows build without Npcap says so, and the status is 1.
TEST(CaptureEndToEnd, ALiveCaptureWithoutTheLibrarySaysWhatIsMissing) {
  // The reverse of the check in the test above: this one needs the launcher that runs a Windows
  // build.
  if (!UnderLauncher()) GTEST_SKIP() << "for a Windows build, where Npcap is not installed";
  std::vector<std::string> command = ProgramCommand(Program::kVeltrum);
  command.insert(command.end(), {"--capture", "lo"});
  const Finished run = RunToEnd(command, {});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "capture lo: Npcap is not installed: live capture on Windows needs it (npcap.com)\n");
}

}  // namespace
}  // namespace veltrum::test
