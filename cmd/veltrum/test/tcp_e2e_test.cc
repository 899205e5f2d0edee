// The TCP receiver seen from outside: SLIP-framed streams in over loopback, lines out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "process_harness.h"
#include "wire.h"

namespace veltrum::test {
namespace {

using namespace std::string_literals;

using osc::test::BigEndian32;
using osc::test::BlobMessage;
using osc::test::BundleOf;
using osc::test::IntJSON;
using osc::test::IntMessage;
using osc::test::kOptionalTags;
using osc::test::kOptionalTagsJSON;
using osc::test::kSLIPEnd;
using osc::test::Sized;
using osc::test::Slip;

// A veltrum serving SLIP over TCP on a fresh loopback port.
struct Receiver {
  explicit Receiver(std::vector<std::string> framing = {"--slip"}, const Launch& launch = {})
      : port(FreePort(SOCK_STREAM)) {
    std::vector<std::string> args = {"--protocol", "tcp",    "--ip",
                                     "127.0.0.1",  "--port", std::to_string(port)};
    args.insert(args.end(), framing.begin(), framing.end());
    process.emplace(args, launch);
  }
  bool Ready() { return process->started() && WaitForListener(SOCK_STREAM, port); }

  std::uint16_t port;
  std::optional<Process> process;
};

TEST(TCPEndToEnd, EachConnectionsFramesComeOutInOrder) {
  const std::string a = IntMessage("/a", 1);
  const std::string b = IntMessage("/b", 2);
  std::string deep = IntMessage("/deep", 128);
  for (int i = 0; i < 128; ++i) {
    deep = BundleOf({deep});
  }
  std::vector<std::string> byteByByte;
  for (char c : Slip(a)) byteByByte.emplace_back(1, c);

  struct Case {
    const char* name;
    std::vector<std::string> sends;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"several frames in one send",
       {kSLIPEnd + Slip(a) + Slip(b) + kSLIPEnd + Slip(a)},
       {IntJSON("/a", 1), IntJSON("/b", 2), IntJSON("/a", 1)}},
      {"one frame over many sends", byteByByte, {IntJSON("/a", 1)}},
      {"escaped 0xC0 and 0xDB in a blob",
       {Slip(BlobMessage("\xC0\xDB\xC0"))},
       {R"({"address":"/blob","args":[{"value":"wNvA","type":"b"}]})"}},
      {"back-to-back blob frames",
       {Slip(BlobMessage("first")) + Slip(BlobMessage("2nd"))},
       {R"({"address":"/blob","args":[{"value":"Zmlyc3Q=","type":"b"}]})",
        R"({"address":"/blob","args":[{"value":"Mm5k","type":"b"}]})"}},
      {"a half frame then close", {Slip(a) + b.substr(0, 6)}, {IntJSON("/a", 1)}},
      {"a bad frame then a good one",
       {Slip("junk") + Slip(b)},
       {"OSC Packet must start with # for bundle or / for message", IntJSON("/b", 2)}},
      {"open and close at once", {}, {}},
      {"bundles nested to the codec's limit", {Slip(deep)}, {IntJSON("/deep", 128)}},
  };

  Receiver receiver;
  ASSERT_TRUE(receiver.Ready());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer(receiver.port);
    ASSERT_TRUE(peer.connected());
    for (const std::string& bytes : c.sends) ASSERT_TRUE(peer.Send(bytes));
    peer.Close();
    for (const std::string& line : c.lines) EXPECT_EQ(receiver.process->ReadLine(), line);
  }
  // Whatever a closed connection wrongly left behind would come out before this.
  Peer last(receiver.port);
  ASSERT_TRUE(last.Send(Slip(IntMessage("/last", 0))));
  EXPECT_EQ(receiver.process->ReadLine(), IntJSON("/last", 0));
  EXPECT_EQ(receiver.process->ReadErrorLine(Timeout(0)), std::nullopt) << "nothing on stderr";
}

TEST(TCPEndToEnd, TypesAllReachesEveryConnection) {
  Receiver receiver({"--slip", "--types", "all"});
  ASSERT_TRUE(receiver.Ready());
  for (int i = 0; i < 2; ++i) {
    Peer peer(receiver.port);
    ASSERT_TRUE(peer.Send(Slip(kOptionalTags)));
    EXPECT_EQ(receiver.process->ReadLine(), kOptionalTagsJSON);
  }
}

TEST(TCPEndToEnd, AnIdleConnectionHoldsBackNoOther) {
  Receiver receiver;
  ASSERT_TRUE(receiver.Ready());
  const std::string frame = Slip(IntMessage("/idle", 1));
  Peer idle(receiver.port);
  ASSERT_TRUE(idle.Send(frame.substr(0, 5)));
  Peer busy(receiver.port);
  ASSERT_TRUE(busy.Send(Slip(IntMessage("/busy", 2))));
  EXPECT_EQ(receiver.process->ReadLine(), IntJSON("/busy", 2));
  // The idle connection's tasks were waiting, not gone.
  ASSERT_TRUE(idle.Send(frame.substr(5)));
  EXPECT_EQ(receiver.process->ReadLine(), IntJSON("/idle", 1));
}

TEST(TCPEndToEnd, ABurstComesOutToItsLastLineWhileItsConnectionStaysOpen) {
  // The lines of back-to-back frames are written together; the last ones must not wait for a
  // frame that is yet to come, nor for the end of the stream. A frame sent after them, too.
  constexpr int kFrames = 3000;
  Receiver receiver;
  ASSERT_TRUE(receiver.Ready());
  Peer peer(receiver.port);
  std::string burst;
  for (int i = 0; i < kFrames; ++i) burst += Slip(IntMessage("/burst", i));
  ASSERT_TRUE(peer.Send(burst));
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(receiver.process->ReadLine(), IntJSON("/burst", i));
  ASSERT_TRUE(peer.Send(Slip(IntMessage("/after", 1))));
  EXPECT_EQ(receiver.process->ReadLine(), IntJSON("/after", 1));
}

TEST(TCPEndToEnd, ConcurrentConnectionsKeepTheirOwnOrderAndWholeLines) {
  constexpr int kConnections = 300;
  constexpr int kMessages = 20;
  Receiver receiver;
  ASSERT_TRUE(receiver.Ready());
  std::vector<Peer> peers;
  peers.reserve(kConnections);
  for (int c = 0; c < kConnections; ++c) {
    peers.emplace_back(receiver.port);
    ASSERT_TRUE(peers.back().connected()) << "connection " << c;
  }
  // Round by round, so every connection is open and sending while the others are.
  for (int m = 0; m < kMessages; ++m) {
    for (int c = 0; c < kConnections; ++c) {
      ASSERT_TRUE(peers[c].Send(Slip(IntMessage("/c" + std::to_string(c), m))));
    }
  }
  for (Peer& p : peers) p.Close();

  std::vector<int> next(kConnections, 0);
  for (int i = 0; i < kConnections * kMessages; ++i) {
    std::optional<std::string> line = receiver.process->ReadLine();
    ASSERT_TRUE(line) << "only " << i << " lines";
    int c = -1;
    int m = -1;
    ASSERT_EQ(std::sscanf(line->c_str(), R"({"address":"/c%d","args":[{"value":%d)", &c, &m), 2)
        << *line;
    ASSERT_TRUE(c >= 0 && c < kConnections) << *line;
    ASSERT_EQ(*line, IntJSON("/c" + std::to_string(c), m)) << "a mixed line";
    EXPECT_EQ(m, next[c]) << "connection " << c << " out of order";
    next[c] = m + 1;
  }
}

TEST(TCPEndToEnd, AFrameOverTheBoundIsReportedAndTheStreamGoesOn) {
  Receiver receiver;
  ASSERT_TRUE(receiver.Ready());
  Peer peer(receiver.port);
  ASSERT_TRUE(peer.Send(std::string(16 * 1024 * 1024 + 4096, 'x')));
  ASSERT_TRUE(peer.Send(kSLIPEnd + Slip(IntMessage("/after", 1))));
  // The receiver reads a stream 1,024 bytes at a time: 16 MiB take it milliseconds natively,
  // but seconds under Wine, where each read costs far more.
  EXPECT_EQ(receiver.process->ReadLine(Timeout(30000)),
            "SLIP frame longer than 16777216 bytes: discarded up to the next END");
  EXPECT_EQ(receiver.process->ReadLine(), IntJSON("/after", 1));
}

// The receiver's descriptor limit is cut down from outside, so accepting fails for want of
// descriptors while connections wait in the backlog.
TEST(TCPEndToEnd, AcceptFailuresAreReportedWithoutAFloodAndServingGoesOn) {
  if (kSanitizedBuild) {
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own (it probes memory "
                    "through a pipe) and reports false faults once there are none";
  }
  Receiver receiver;
  ASSERT_TRUE(receiver.Ready());
  // Room for a few connections beside what the receiver holds already (its event loops'
  // descriptors among them), so that 16 are more than it can take.
  const rlim_t open = static_cast<rlim_t>(OpenDescriptors(receiver.process->pid()));
  ASSERT_GT(open, 0u);
  const rlimit few{open + 8, open + 8};
  ASSERT_EQ(prlimit(receiver.process->pid(), RLIMIT_NOFILE, &few, nullptr), 0);
  std::vector<Peer> peers;
  for (int i = 0; i < 16; ++i) {
    peers.emplace_back(receiver.port);
    ASSERT_TRUE(peers.back().connected());
  }
  const std::string failure = "accept tcp4 127.0.0.1:" + std::to_string(receiver.port) + ": " +
                              std::string(acceptCallName()) + ": too many open files";
  EXPECT_EQ(receiver.process->ReadLine(), failure);
  // Retrying at once would print this line thousands of times over the next 300 ms.
  int repeats = 0;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
       std::chrono::steady_clock::now() < until;) {
    std::optional<std::string> line = receiver.process->ReadLine(Timeout(50));
    if (!line) continue;
    EXPECT_EQ(*line, failure);
    ++repeats;
  }
  EXPECT_LT(repeats, 20);
  // Once descriptors are free again, the connection still in the backlog is served.
  for (int i = 0; i < 15; ++i) peers[i].Close();
  ASSERT_TRUE(peers[15].Send(Slip(IntMessage("/late", 15))));
  std::optional<std::string> line;
  while ((line = receiver.process->ReadLine()) && *line == failure) {
  }
  EXPECT_EQ(line, IntJSON("/late", 15));
}

// The address space of a receiver is cut down from outside, to a little more than it uses with a
// connection on every event loop, so that one big frame cannot be held: that connection alone is
// dropped with a line, and the others are still served. The allocator keeps one arena, so the
// limit counts every allocation: an arena per thread reserves 64 MiB up front, and what is
// allocated inside that reserve escapes the limit.
TEST(TCPEndToEnd, AFailedAllocationDropsOnlyThatConnection) {
  if (kOwnAllocator) {
    GTEST_SKIP() << "the sanitizers allocate on their own, past a limit on the address space";
  }
  Launch oneArena;
  oneArena.environment = {"GLIBC_TUNABLES=glibc.malloc.arena_max=1"};
  Receiver receiver({"--slip"}, oneArena);
  ASSERT_TRUE(receiver.Ready());
  std::vector<Peer> peers;
  for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i) {
    peers.emplace_back(receiver.port);
    ASSERT_TRUE(peers.back().Send(Slip(IntMessage("/warm", static_cast<std::int32_t>(i)))));
    ASSERT_TRUE(receiver.process->ReadLine());
  }
  const std::optional<std::uint64_t> size = VirtualMemory(receiver.process->pid());
  ASSERT_TRUE(size);
  const rlim_t limit = *size + 20 * 1024 * 1024;
  const rlimit cut{limit, limit};
  ASSERT_EQ(prlimit(receiver.process->pid(), RLIMIT_AS, &cut, nullptr), 0);

  Peer big(receiver.port);
  std::string blob(15 * 1024 * 1024, 'x');
  big.Send(Slip(BlobMessage(blob)));  // refused part way once the connection is dropped
  const std::optional<std::string> dropped = receiver.process->ReadLine();
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->substr(0, 100), "out of memory: frame dropped");
  EXPECT_TRUE(big.WaitForClose()) << "the connection was not closed";
  for (std::size_t i = 0; i < peers.size(); ++i) {
    ASSERT_TRUE(peers[i].Send(Slip(IntMessage("/after", static_cast<std::int32_t>(i)))));
    EXPECT_EQ(receiver.process->ReadLine(), IntJSON("/after", static_cast<std::int32_t>(i)));
  }
  EXPECT_TRUE(receiver.process->Running());
}

TEST(TCPEndToEnd, LengthAndAutoFramingCutTheirStreams) {
  const std::string a = IntMessage("/a", 1);
  const std::string b = IntMessage("/b", 2);
  const std::string lengthStream = Sized(a) + Sized(b);
  for (const char* framing : {"length", "auto"}) {
    SCOPED_TRACE(framing);
    Receiver receiver({"--framing", framing});
    ASSERT_TRUE(receiver.Ready());
    // Split inside the size and inside the packet; the packet cut off by the close is dropped.
    Peer peer(receiver.port);
    ASSERT_TRUE(peer.Send(lengthStream.substr(0, 2)));
    ASSERT_TRUE(peer.Send(lengthStream.substr(2, 10)));
    ASSERT_TRUE(peer.Send(lengthStream.substr(12) + Sized(a).substr(0, 9)));
    peer.Close();
    EXPECT_EQ(receiver.process->ReadLine(), IntJSON("/a", 1));
    EXPECT_EQ(receiver.process->ReadLine(), IntJSON("/b", 2));
    // Under auto, a stream that starts with END, '/' or '#' is SLIP.
    if (std::string_view(framing) == "auto") {
      for (const std::string& stream : {kSLIPEnd + Slip(a), Slip(b)}) {
        Peer slipPeer(receiver.port);
        ASSERT_TRUE(slipPeer.Send(stream));
      }
      std::vector<std::string> lines = {*receiver.process->ReadLine(),
                                        *receiver.process->ReadLine()};
      std::sort(lines.begin(), lines.end());
      EXPECT_EQ(lines, (std::vector<std::string>{IntJSON("/a", 1), IntJSON("/b", 2)}));
    }
    Peer last(receiver.port);
    ASSERT_TRUE(last.Send(Sized(IntMessage("/last", 0))));
    EXPECT_EQ(receiver.process->ReadLine(), IntJSON("/last", 0));
  }
}

TEST(TCPEndToEnd, ASizeOutOfRangeIsReportedAndClosesOnlyItsConnection) {
  Receiver receiver({"--framing", "length"});
  ASSERT_TRUE(receiver.Ready());
  Peer other(receiver.port);
  ASSERT_TRUE(other.Send(Sized(IntMessage("/other", 1)).substr(0, 10)));
  struct Case {
    std::string size;
    std::string line;
  };
  const Case cases[] = {
      {BigEndian32(16 * 1024 * 1024 + 1),
       "packet size 16777217 is not from 0 to 16777216 bytes: connection closed"},
      {"\xFF\xFF\xFF\xFE", "packet size -2 is not from 0 to 16777216 bytes: connection closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Peer peer(receiver.port);
    ASSERT_TRUE(peer.Send(Sized(IntMessage("/before", 1)) + c.size + Sized(IntMessage("/x", 2))));
    EXPECT_EQ(receiver.process->ReadLine(), IntJSON("/before", 1));
    EXPECT_EQ(receiver.process->ReadLine(), c.line);
    EXPECT_TRUE(peer.WaitForClose());
  }
  ASSERT_TRUE(other.Send(Sized(IntMessage("/other", 1)).substr(10)));
  EXPECT_EQ(receiver.process->ReadLine(), IntJSON("/other", 1));
}

TEST(TCPEndToEnd, APortThatIsTakenIsReportedWithStatus1) {
  const HeldPort held = HoldPort(SOCK_STREAM);
  ASSERT_NE(held.port, 0);
  const std::string port = std::to_string(held.port);

  Process process({"--protocol", "tcp", "--slip", "--ip", "127.0.0.1", "--port", port});
  EXPECT_EQ(process.WaitForExit(), 1);
  EXPECT_EQ(process.TakeOutput(),
            "listen tcp4 127.0.0.1:" + port + ": bind: address already in use\n");
  EXPECT_EQ(process.TakeErrors(), "");
}

}  // namespace
}  // namespace veltrum::test
