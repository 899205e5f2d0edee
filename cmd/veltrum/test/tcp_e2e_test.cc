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
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e_util.h"

namespace veltrum::test {
namespace {

using namespace std::string_literals;

// The packet after its int32 big-endian size, as the OSC 1.0 stream framing has it.
std::string sized(std::string_view packet) {
  return bigEndian32(static_cast<std::uint32_t>(packet.size())) + std::string(packet);
}

// A veltrum serving SLIP over TCP on a fresh loopback port.
struct Receiver {
  explicit Receiver(std::vector<std::string> framing = {"--slip"}, const Launch& launch = {})
      : port(freePort(SOCK_STREAM)) {
    std::vector<std::string> args = {"--protocol", "tcp",    "--ip",
                                     "127.0.0.1",  "--port", std::to_string(port)};
    args.insert(args.end(), framing.begin(), framing.end());
    process.emplace(args, launch);
  }
  bool ready() { return process->started() && waitForListener(SOCK_STREAM, port); }

  std::uint16_t port;
  std::optional<VeltrumProcess> process;
};

TEST(TCPEndToEnd, EachConnectionsFramesComeOutInOrder) {
  const std::string a = intMessage("/a", 1);
  const std::string b = intMessage("/b", 2);
  std::string deep = intMessage("/deep", 128);
  for (int i = 0; i < 128; ++i) {
    deep =
        "#bundle\0\0\0\0\0\0\0\0\1"s + bigEndian32(static_cast<std::uint32_t>(deep.size())) + deep;
  }
  std::vector<std::string> byteByByte;
  for (char c : slip(a)) byteByByte.emplace_back(1, c);

  struct Case {
    const char* name;
    std::vector<std::string> sends;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"several frames in one send",
       {kEnd + slip(a) + slip(b) + kEnd + slip(a)},
       {intJSON("/a", 1), intJSON("/b", 2), intJSON("/a", 1)}},
      {"one frame over many sends", byteByByte, {intJSON("/a", 1)}},
      {"escaped 0xC0 and 0xDB in a blob",
       {slip(blobMessage("\xC0\xDB\xC0"))},
       {R"({"address":"/blob","args":[{"value":"wNvA","type":"b"}]})"}},
      {"back-to-back blob frames",
       {slip(blobMessage("first")) + slip(blobMessage("2nd"))},
       {R"({"address":"/blob","args":[{"value":"Zmlyc3Q=","type":"b"}]})",
        R"({"address":"/blob","args":[{"value":"Mm5k","type":"b"}]})"}},
      {"a half frame then close", {slip(a) + b.substr(0, 6)}, {intJSON("/a", 1)}},
      {"a bad frame then a good one",
       {slip("junk") + slip(b)},
       {"OSC Packet must start with # for bundle or / for message", intJSON("/b", 2)}},
      {"open and close at once", {}, {}},
      {"bundles nested to the codec's limit", {slip(deep)}, {intJSON("/deep", 128)}},
  };

  Receiver receiver;
  ASSERT_TRUE(receiver.ready());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer(receiver.port);
    ASSERT_TRUE(peer.connected());
    for (const std::string& bytes : c.sends) ASSERT_TRUE(peer.send(bytes));
    peer.close();
    for (const std::string& line : c.lines) EXPECT_EQ(receiver.process->readLine(), line);
  }
  // Whatever a closed connection wrongly left behind would come out before this.
  Peer last(receiver.port);
  ASSERT_TRUE(last.send(slip(intMessage("/last", 0))));
  EXPECT_EQ(receiver.process->readLine(), intJSON("/last", 0));
  EXPECT_EQ(receiver.process->readErrorLine(Timeout(0)), std::nullopt) << "nothing on stderr";
}

TEST(TCPEndToEnd, TypesAllReachesEveryConnection) {
  Receiver receiver({"--slip", "--types", "all"});
  ASSERT_TRUE(receiver.ready());
  for (int i = 0; i < 2; ++i) {
    Peer peer(receiver.port);
    ASSERT_TRUE(peer.send(slip(kOptionalTags)));
    EXPECT_EQ(receiver.process->readLine(), kOptionalTagsJSON);
  }
}

TEST(TCPEndToEnd, AnIdleConnectionHoldsBackNoOther) {
  Receiver receiver;
  ASSERT_TRUE(receiver.ready());
  const std::string frame = slip(intMessage("/idle", 1));
  Peer idle(receiver.port);
  ASSERT_TRUE(idle.send(frame.substr(0, 5)));
  Peer busy(receiver.port);
  ASSERT_TRUE(busy.send(slip(intMessage("/busy", 2))));
  EXPECT_EQ(receiver.process->readLine(), intJSON("/busy", 2));
  // The idle connection's tasks were waiting, not gone.
  ASSERT_TRUE(idle.send(frame.substr(5)));
  EXPECT_EQ(receiver.process->readLine(), intJSON("/idle", 1));
}

TEST(TCPEndToEnd, ABurstComesOutToItsLastLineWhileItsConnectionStaysOpen) {
  // The lines of back-to-back frames are written together; the last ones must not wait for a
  // frame that is yet to come, nor for the end of the stream. A frame sent after them, too.
  constexpr int kFrames = 3000;
  Receiver receiver;
  ASSERT_TRUE(receiver.ready());
  Peer peer(receiver.port);
  std::string burst;
  for (int i = 0; i < kFrames; ++i) burst += slip(intMessage("/burst", i));
  ASSERT_TRUE(peer.send(burst));
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(receiver.process->readLine(), intJSON("/burst", i));
  ASSERT_TRUE(peer.send(slip(intMessage("/after", 1))));
  EXPECT_EQ(receiver.process->readLine(), intJSON("/after", 1));
}

TEST(TCPEndToEnd, ConcurrentConnectionsKeepTheirOwnOrderAndWholeLines) {
  constexpr int kConnections = 300;
  constexpr int kMessages = 20;
  Receiver receiver;
  ASSERT_TRUE(receiver.ready());
  std::vector<Peer> peers;
  peers.reserve(kConnections);
  for (int c = 0; c < kConnections; ++c) {
    peers.emplace_back(receiver.port);
    ASSERT_TRUE(peers.back().connected()) << "connection " << c;
  }
  // Round by round, so every connection is open and sending while the others are.
  for (int m = 0; m < kMessages; ++m) {
    for (int c = 0; c < kConnections; ++c) {
      ASSERT_TRUE(peers[c].send(slip(intMessage("/c" + std::to_string(c), m))));
    }
  }
  for (Peer& p : peers) p.close();

  std::vector<int> next(kConnections, 0);
  for (int i = 0; i < kConnections * kMessages; ++i) {
    std::optional<std::string> line = receiver.process->readLine();
    ASSERT_TRUE(line) << "only " << i << " lines";
    int c = -1;
    int m = -1;
    ASSERT_EQ(std::sscanf(line->c_str(), R"({"address":"/c%d","args":[{"value":%d)", &c, &m), 2)
        << *line;
    ASSERT_TRUE(c >= 0 && c < kConnections) << *line;
    ASSERT_EQ(*line, intJSON("/c" + std::to_string(c), m)) << "a mixed line";
    EXPECT_EQ(m, next[c]) << "connection " << c << " out of order";
    next[c] = m + 1;
  }
}

TEST(TCPEndToEnd, AFrameOverTheBoundIsReportedAndTheStreamGoesOn) {
  Receiver receiver;
  ASSERT_TRUE(receiver.ready());
  Peer peer(receiver.port);
  ASSERT_TRUE(peer.send(std::string(16 * 1024 * 1024 + 4096, 'x')));
  ASSERT_TRUE(peer.send(kEnd + slip(intMessage("/after", 1))));
  EXPECT_EQ(receiver.process->readLine(),
            "SLIP frame longer than 16777216 bytes: discarded up to the next END");
  EXPECT_EQ(receiver.process->readLine(), intJSON("/after", 1));
}

std::size_t openDescriptors(pid_t pid) {
  std::error_code error;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    ++count;
  }
  return count;
}

// The receiver's descriptor limit is cut down from outside, so accepting fails for want of
// descriptors while connections wait in the backlog.
TEST(TCPEndToEnd, AcceptFailuresAreReportedWithoutAFloodAndServingGoesOn) {
  if (kSanitizedBuild) {
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own (it probes memory "
                    "through a pipe) and reports false faults once there are none";
  }
  Receiver receiver;
  ASSERT_TRUE(receiver.ready());
  // Room for a few connections beside what the receiver holds already (its event loops'
  // descriptors among them), so that 16 are more than it can take.
  const rlim_t open = static_cast<rlim_t>(openDescriptors(receiver.process->pid()));
  ASSERT_GT(open, 0u);
  const rlimit few{open + 8, open + 8};
  ASSERT_EQ(prlimit(receiver.process->pid(), RLIMIT_NOFILE, &few, nullptr), 0);
  std::vector<Peer> peers;
  for (int i = 0; i < 16; ++i) {
    peers.emplace_back(receiver.port);
    ASSERT_TRUE(peers.back().connected());
  }
  const std::string failure =
      "accept tcp4 127.0.0.1:" + std::to_string(receiver.port) + ": accept4: too many open files";
  EXPECT_EQ(receiver.process->readLine(), failure);
  // Retrying at once would print this line thousands of times over the next 300 ms.
  int repeats = 0;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
       std::chrono::steady_clock::now() < until;) {
    std::optional<std::string> line = receiver.process->readLine(Timeout(50));
    if (!line) continue;
    EXPECT_EQ(*line, failure);
    ++repeats;
  }
  EXPECT_LT(repeats, 20);
  // Once descriptors are free again, the connection still in the backlog is served.
  for (int i = 0; i < 15; ++i) peers[i].close();
  ASSERT_TRUE(peers[15].send(slip(intMessage("/late", 15))));
  std::optional<std::string> line;
  while ((line = receiver.process->readLine()) && *line == failure) {
  }
  EXPECT_EQ(line, intJSON("/late", 15));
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
  ASSERT_TRUE(receiver.ready());
  std::vector<Peer> peers;
  for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i) {
    peers.emplace_back(receiver.port);
    ASSERT_TRUE(peers.back().send(slip(intMessage("/warm", static_cast<std::int32_t>(i)))));
    ASSERT_TRUE(receiver.process->readLine());
  }
  const std::optional<std::uint64_t> size = virtualMemory(receiver.process->pid());
  ASSERT_TRUE(size);
  const rlim_t limit = *size + 20 * 1024 * 1024;
  const rlimit cut{limit, limit};
  ASSERT_EQ(prlimit(receiver.process->pid(), RLIMIT_AS, &cut, nullptr), 0);

  Peer big(receiver.port);
  std::string blob(15 * 1024 * 1024, 'x');
  big.send(slip(blobMessage(blob)));  // refused part way once the connection is dropped
  const std::optional<std::string> dropped = receiver.process->readLine();
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->substr(0, 100), "out of memory: frame dropped");
  EXPECT_TRUE(big.waitForClose()) << "the connection was not closed";
  for (std::size_t i = 0; i < peers.size(); ++i) {
    ASSERT_TRUE(peers[i].send(slip(intMessage("/after", static_cast<std::int32_t>(i)))));
    EXPECT_EQ(receiver.process->readLine(), intJSON("/after", static_cast<std::int32_t>(i)));
  }
  EXPECT_TRUE(receiver.process->running());
}

TEST(TCPEndToEnd, LengthAndAutoFramingCutTheirStreams) {
  const std::string a = intMessage("/a", 1);
  const std::string b = intMessage("/b", 2);
  const std::string lengthStream = sized(a) + sized(b);
  for (const char* framing : {"length", "auto"}) {
    SCOPED_TRACE(framing);
    Receiver receiver({"--framing", framing});
    ASSERT_TRUE(receiver.ready());
    // Split inside the size and inside the packet; the packet cut off by the close is dropped.
    Peer peer(receiver.port);
    ASSERT_TRUE(peer.send(lengthStream.substr(0, 2)));
    ASSERT_TRUE(peer.send(lengthStream.substr(2, 10)));
    ASSERT_TRUE(peer.send(lengthStream.substr(12) + sized(a).substr(0, 9)));
    peer.close();
    EXPECT_EQ(receiver.process->readLine(), intJSON("/a", 1));
    EXPECT_EQ(receiver.process->readLine(), intJSON("/b", 2));
    // Under auto, a stream that starts with END, '/' or '#' is SLIP.
    if (std::string_view(framing) == "auto") {
      for (const std::string& stream : {kEnd + slip(a), slip(b)}) {
        Peer slipPeer(receiver.port);
        ASSERT_TRUE(slipPeer.send(stream));
      }
      std::vector<std::string> lines = {*receiver.process->readLine(),
                                        *receiver.process->readLine()};
      std::sort(lines.begin(), lines.end());
      EXPECT_EQ(lines, (std::vector<std::string>{intJSON("/a", 1), intJSON("/b", 2)}));
    }
    Peer last(receiver.port);
    ASSERT_TRUE(last.send(sized(intMessage("/last", 0))));
    EXPECT_EQ(receiver.process->readLine(), intJSON("/last", 0));
  }
}

TEST(TCPEndToEnd, ASizeOutOfRangeIsReportedAndClosesOnlyItsConnection) {
  Receiver receiver({"--framing", "length"});
  ASSERT_TRUE(receiver.ready());
  Peer other(receiver.port);
  ASSERT_TRUE(other.send(sized(intMessage("/other", 1)).substr(0, 10)));
  struct Case {
    std::string size;
    std::string line;
  };
  const Case cases[] = {
      {bigEndian32(16 * 1024 * 1024 + 1),
       "packet size 16777217 is not from 0 to 16777216 bytes: connection closed"},
      {"\xFF\xFF\xFF\xFE", "packet size -2 is not from 0 to 16777216 bytes: connection closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Peer peer(receiver.port);
    ASSERT_TRUE(peer.send(sized(intMessage("/before", 1)) + c.size + sized(intMessage("/x", 2))));
    EXPECT_EQ(receiver.process->readLine(), intJSON("/before", 1));
    EXPECT_EQ(receiver.process->readLine(), c.line);
    EXPECT_TRUE(peer.waitForClose());
  }
  ASSERT_TRUE(other.send(sized(intMessage("/other", 1)).substr(10)));
  EXPECT_EQ(receiver.process->readLine(), intJSON("/other", 1));
}

TEST(TCPEndToEnd, APortThatIsTakenIsReportedWithStatus1) {
  const HeldPort held = holdPort(SOCK_STREAM);
  ASSERT_NE(held.port, 0);
  const std::string port = std::to_string(held.port);

  VeltrumProcess process({"--protocol", "tcp", "--slip", "--ip", "127.0.0.1", "--port", port});
  EXPECT_EQ(process.waitForExit(), 1);
  EXPECT_EQ(process.takeOutput(),
            "listen tcp4 127.0.0.1:" + port + ": bind: address already in use\n");
  EXPECT_EQ(process.takeErrors(), "");
}

}  // namespace
}  // namespace veltrum::test
