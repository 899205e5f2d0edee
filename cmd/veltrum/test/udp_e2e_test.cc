// The UDP receiver and the command line, seen from outside: datagrams in, lines and statuses out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "platform/net.h"
#include "process_harness.h"
#include "wire.h"

namespace veltrum::test {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

using osc::test::BundleOf;
using osc::test::kOptionalTags;
using osc::test::kOptionalTagsJSON;

// A veltrum receiving UDP on a fresh loopback port, ready for datagrams.
struct Receiver {
  // The port is chosen first because it goes on the command line; declaring port before process
  // keeps that order of initialisation.
  explicit Receiver(std::vector<std::string> extraArgs = {}) : port(FreePort(SOCK_DGRAM)) {
    std::vector<std::string> args{"--ip", "127.0.0.1", "--port", std::to_string(port)};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    process.emplace(args);
  }
  // Has to succeed before the first send: a datagram that arrives before the bind is lost, and UDP
  // does not resend it.
  bool Ready() { return process->started() && WaitForListener(SOCK_DGRAM, port); }

  std::uint16_t port;
  // Optional because its arguments are put together in the constructor's body. It also lets a test
  // launch a different process on the same port.
  std::optional<Process> process;
};

// The arguments are the int32 -7 (FF FF FF F9), the float 0.1 (3D CC CC CD), the string "a<b" with
// its NUL, and a blob of size 3 padded with one zero to a multiple of 4. The sv suffix keeps the
// embedded NULs, at which a conversion from a plain C string would stop.
constexpr std::string_view kWorkedExample =
    "/mixer/ch1\0\0,ifsb\0\0\0\xFF\xFF\xFF\xF9\x3D\xCC\xCC\xCD"
    "a<b\0\0\0\0\3\1\2\3\0"sv;
// The '<' is expected as an escape, and the blob's bytes 1 2 3 as the base64 text AQID.
constexpr std::string_view kWorkedExampleJSON =
    R"({"address":"/mixer/ch1","args":[{"value":-7,"type":"i"},{"value":0.1,"type":"f"},)"
    R"({"value":"a\u003cb","type":"s"},{"value":"AQID","type":"b"}]})";

TEST(UDPEndToEnd, EveryDatagramIsAnnouncedShownAndDecoded) {
  const std::string fullString(1015, 'x');  // with its NUL, pads the message to 1024 bytes
  const std::string full = "/a\0\0,s\0\0"s + fullString + '\0';
  // Address and type tags take 4 bytes each, so 8 + 1015 + 1 is exactly the default buffer, and
  // one more byte must tip it over.
  ASSERT_EQ(full.size(), 1024u);
  // The inner bundle comes after a message, so the expected lines /a, /b, /c show that elements
  // are decoded depth first, in their order in the packet.
  const std::string nested =
      BundleOf({"/a\0\0,\0\0\0"sv, BundleOf({"/b\0\0,i\0\0\0\0\0\2"sv, "/c\0\0,\0\0\0"sv})});

  struct Case {
    const char* name;
    std::string datagram;
    std::vector<std::string> lines;  // after "Received UDP packet"
  };
  const std::vector<Case> cases = {
      {"worked example",
       std::string(kWorkedExample),
       {BytesLine(kWorkedExample), std::string(kWorkedExampleJSON)}},
      {"same bytes from another sender",
       std::string(kWorkedExample),
       {BytesLine(kWorkedExample), std::string(kWorkedExampleJSON)}},
      {"nested bundle",
       nested,
       {BytesLine(nested), R"({"address":"/a","args":[]})",
        R"({"address":"/b","args":[{"value":2,"type":"i"}]})", R"({"address":"/c","args":[]})"}},
      {"empty", "", {"[]", "cannot create OSC Packet from empty byte array"}},
      {"not OSC",
       "junk",
       {"[106 117 110 107]", "OSC Packet must start with # for bundle or / for message"}},
      {"bundle without elements",
       BundleOf({}),
       {BytesLine(BundleOf({})), "bundle has to be at least 20 bytes"}},
      {"exactly the buffer",
       full,
       {BytesLine(full),
        R"({"address":"/a","args":[{"value":")" + fullString + R"(","type":"s"}]})"}},
      {"one byte over",
       full + 'x',
       {"datagram of 1025 bytes is longer than the 1024-byte buffer: dropped"}},
      {"far over",
       std::string(9000, '/'),
       {"datagram of 9000 bytes is longer than the 1024-byte buffer: dropped"}},
      {"NaN",
       "/n\0\0,f\0\0\x7F\xC0\0\0"s,
       {"[47 110 0 0 44 102 0 0 127 192 0 0]", "message has no JSON form: NaN or infinite float"}},
      {"still going", "/z\0\0,\0\0\0"s, {"[47 122 0 0 44 0 0 0]", R"({"address":"/z","args":[]})"}},
  };

  // One process serves the cases in turn, so a surplus line from one case is read in place of the
  // next one's first line and fails there. The last case is a good message, which shows that the
  // errors before it did not stop the receiver.
  Receiver receiver;
  ASSERT_TRUE(receiver.Ready());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SendDatagram(receiver.port, c.datagram));
    EXPECT_EQ(receiver.process->ReadLine(), "Received UDP packet");
    for (const std::string& line : c.lines) EXPECT_EQ(receiver.process->ReadLine(), line);
  }
  // Catches surplus lines of the last case, which no later read would meet. After this wait,
  // stderr can be checked without another.
  EXPECT_EQ(receiver.process->ReadLine(Timeout(100)), std::nullopt) << "no further lines";
  EXPECT_EQ(receiver.process->ReadErrorLine(Timeout(0)), std::nullopt) << "nothing on stderr";
}

TEST(UDPEndToEnd, BufferSetsTheLongestDatagram) {
  const std::string fullString(2039, 'x');  // with its NUL, pads the message to 2048 bytes
  const std::string full = "/a\0\0,s\0\0"s + fullString + '\0';
  ASSERT_EQ(full.size(), 2048u);
  Receiver receiver({"--buffer", "2048"});
  ASSERT_TRUE(receiver.Ready());
  ASSERT_TRUE(SendDatagram(receiver.port, full));
  ASSERT_TRUE(SendDatagram(receiver.port, full + 'x'));
  // The datagram that is one byte too long is still announced, but its bytes are not shown: the
  // drop line stands in for them.
  for (const std::string& line :
       {"Received UDP packet"s, BytesLine(full),
        R"({"address":"/a","args":[{"value":")" + fullString + R"(","type":"s"}]})",
        "Received UDP packet"s,
        "datagram of 2049 bytes is longer than the 2048-byte buffer: dropped"s}) {
    EXPECT_EQ(receiver.process->ReadLine(), line);
  }
}

TEST(UDPEndToEnd, TypesAllReadsTheOptionalTags) {
  // The tag '[' opens an array. With all types on it is understood and the error is the missing
  // close; without them the tag itself is refused.
  const std::string unclosed = "/u\0\0,[\0\0"s;
  for (const bool all : {false, true}) {
    SCOPED_TRACE(all ? "--types all" : "no --types");
    // With --quiet neither the announcement nor the byte dump is printed, so the reads below meet
    // only messages and errors.
    Receiver receiver(all ? std::vector<std::string>{"--types", "all", "--quiet"}
                          : std::vector<std::string>{"--quiet"});
    ASSERT_TRUE(receiver.Ready());
    ASSERT_TRUE(SendDatagram(receiver.port, kOptionalTags));
    ASSERT_TRUE(SendDatagram(receiver.port, unclosed));
    if (all) {
      EXPECT_EQ(receiver.process->ReadLine(), kOptionalTagsJSON);
      EXPECT_EQ(receiver.process->ReadLine(), "type tags open an array that is not closed");
    } else {
      // The line the decoder writes, then the error the receiver reports, for each.
      for (std::string_view line : {"unsupported osc type: S", "unsupported osc type: S",
                                    "unsupported osc type: [", "unsupported osc type: ["}) {
        EXPECT_EQ(receiver.process->ReadLine(), line);
      }
    }
  }
}

// A datagram whose line cannot be formed for want of memory is dropped with one line, and the
// next one is served. Its line (a long string of control bytes, six characters each) goes out
// in pieces, whose room is taken before the output is held.
TEST(UDPEndToEnd, AFailedAllocationDropsOnlyThatDatagram) {
  if (kOwnAllocator) {
    GTEST_SKIP() << "the sanitizers allocate on their own, past a limit on the address space";
  }
  // With a single arena, no thread can allocate from address space that an arena of its own
  // reserved before the limit was set.
  Launch oneArena;
  oneArena.environment = {"GLIBC_TUNABLES=glibc.malloc.arena_max=1"};
  Receiver receiver({"--buffer", "65535"});
  // The constructor takes no launch settings, so the process it started is replaced: emplace
  // destroys that one first, which frees the port for its successor.
  receiver.process.emplace(
      std::vector<std::string>{"--ip", "127.0.0.1", "--port", std::to_string(receiver.port),
                               "--buffer", "65535"},
      oneArena);
  ASSERT_TRUE(receiver.Ready());
  const std::string small = "/a\0\0,\0\0\0"s;
  // One full round comes before the measurement, so the size taken below already includes what
  // serving a small datagram needs.
  ASSERT_TRUE(SendDatagram(receiver.port, small));
  for (const std::string& line :
       {"Received UDP packet"s, BytesLine(small), R"({"address":"/a","args":[]})"s}) {
    ASSERT_EQ(receiver.process->ReadLine(), line);
  }
  const std::optional<std::uint64_t> size = VirtualMemory(receiver.process->pid());
  ASSERT_TRUE(size);
  // Only 64 KiB of growth is left, while the big datagram's line needs 60000 * 6 = 360000
  // characters for its string alone.
  const rlimit cut{*size + 64 * 1024, *size + 64 * 1024};
  ASSERT_EQ(prlimit(receiver.process->pid(), RLIMIT_AS, &cut, nullptr), 0);

  const std::string text(60000, '\x01');
  // The text's length is a multiple of 4, so the string ends in four NULs. The whole is 8 + 60000
  // + 4 = 60012 bytes, which fits the 65535-byte buffer: the failure comes from memory, not from
  // the length.
  const std::string big = "/s\0\0,s\0\0"s + text + "\0\0\0\0"s;
  ASSERT_TRUE(SendDatagram(receiver.port, big));
  ASSERT_TRUE(SendDatagram(receiver.port, small));
  // Its status lines may or may not have been formed before memory ran out.
  std::optional<std::string> line = receiver.process->ReadLine();
  // Skips at most the two status lines and stops at anything else, so an unexpected line still
  // reaches the check below.
  for (int i = 0; i < 2 && (line == "Received UDP packet" || line == BytesLine(big)); ++i) {
    line = receiver.process->ReadLine();
  }
  EXPECT_EQ(line, "out of memory: datagram dropped");
  // The limit is still in force here, so these lines also show that the failed datagram did not
  // use up the memory for later ones.
  for (const std::string& next :
       {"Received UDP packet"s, BytesLine(small), R"({"address":"/a","args":[]})"s}) {
    EXPECT_EQ(receiver.process->ReadLine(), next);
  }
  EXPECT_TRUE(receiver.process->Running());
}

TEST(UDPEndToEnd, SlipChangesNothingOnUDP) {
  Receiver receiver({"--slip"});
  ASSERT_TRUE(receiver.Ready());
  // Were the flag to apply here, the two 0xC0 bytes would be frame ends and the message would
  // decode. On UDP they are data, so the packet starts with 192 and is refused.
  const std::string framed = "\xC0/a\0\0,\0\0\0\xC0"s;
  ASSERT_TRUE(SendDatagram(receiver.port, framed));
  ASSERT_TRUE(SendDatagram(receiver.port, "/a\0\0,\0\0\0"sv));
  for (std::string_view line :
       {"Received UDP packet", "[192 47 97 0 0 44 0 0 0 192]",
        "OSC Packet must start with # for bundle or / for message", "Received UDP packet",
        "[47 97 0 0 44 0 0 0]", R"({"address":"/a","args":[]})"}) {
    EXPECT_EQ(receiver.process->ReadLine(), line);
  }
}

TEST(UDPEndToEnd, ASocketThatCannotOpenIsReportedOnStdoutWithStatus1) {
  // A port held by another socket: SO_REUSEADDR is not set on UDP, so the bind must fail.
  const HeldPort held = HoldPort(SOCK_DGRAM);
  ASSERT_NE(held.port, 0);
  const std::string port = std::to_string(held.port);

  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // Without --port the address carries 8888. A bare IPv6 host fails on its colons, while the
  // bracketed one is split correctly and then offers no address that suits.
  const Case cases[] = {
      {{"--ip", "127.0.0.1", "--port", port},
       "listen udp4 127.0.0.1:" + port + ": bind: address already in use"},
      {{"--port", "70000"}, "address 70000: invalid port"},
      {{"--ip", "::1"}, "address ::1:8888: too many colons in address"},
      {{"--ip", "[::1]"}, "address ::1: no suitable address found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Process process(c.args);
    EXPECT_EQ(process.WaitForExit(), 1);
    EXPECT_EQ(process.TakeOutput(), c.line + "\n");
    EXPECT_EQ(process.TakeErrors(), "");
  }
}

TEST(UDPEndToEnd, CommandLineOutcomes) {
  // Expected twice on stderr: once after "Incorrect Usage: " and once more as the closing line,
  // with the help screen on stdout.
  const std::string protocolFoo =
      R"(invalid value "foo" for flag -protocol: protocol must be either 'udp' or 'tcp')";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"--help"}, 0, helpScreen(), ""},
      {{"help"}, 0, helpScreen(), ""},
      {{"--protocol", "foo"},
       2,
       helpScreen(),
       "Incorrect Usage: " + protocolFoo + "\n\n" + protocolFoo + "\n"},
      {{"help", "nothing"}, 2, "", "No help topic for 'nothing'\n"},
      // A port that cannot be listened on shows that no socket was tried.
      {{"--protocol", "tcp", "--port", "70000"}, 2, "", "OSC 1.0 over TCP is not supported yet\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    Process process(c.args);
    EXPECT_EQ(process.WaitForExit(), c.status);
    EXPECT_EQ(process.TakeOutput(), c.out);
    EXPECT_EQ(process.TakeErrors(), c.err);
  }
}

// The live page's port is opened before the receiver's, and a failure is reported as theirs are.
TEST(UDPEndToEnd, ReportsALivePagePortThatCannotBeOpened) {
  // Port 0 lets the system pick a free port. The socket stays open until the test ends, so the
  // first case finds that port taken.
  osc::Result<Socket> taken = listenIPv4("tcp4", "127.0.0.1:0");
  ASSERT_TRUE(taken);
  const std::string where = localAddress(taken->get());
  struct Case {
    const char* name;
    std::string ui;
    std::string out;
  };
  // Names under .invalid are reserved and never resolve, so the second case needs no particular
  // network.
  const Case cases[] = {
      {"port taken", where, "listen tcp4 " + where + ": bind: address already in use\n"},
      {"no such host", "nosuch.invalid:8080", "lookup nosuch.invalid: no such host\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The receiver itself asks for any free port, so a failure to open can only come from the live
    // page's address.
    Process process({"--ip", "127.0.0.1", "--port", "0", "--ui", c.ui});
    EXPECT_EQ(process.WaitForExit(), 1);
    EXPECT_EQ(process.TakeOutput(), c.out);
    EXPECT_EQ(process.TakeErrors(), "");
  }
}

}  // namespace
}  // namespace veltrum::test
