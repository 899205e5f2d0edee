// veltrum standing between a sender and a receiver: what it relays, both ways, what it prints,
// and that a stalled output never holds back the traffic.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "process_harness.h"

namespace veltrum::test {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

constexpr std::string_view kMessage = "/a\0\0,i\0\0\0\0\0\7"sv;
constexpr std::string_view kMessageJSON = R"({"address":"/a","args":[{"value":7,"type":"i"}]})";
constexpr std::string_view kReply = "/r\0\0,s\0\0hi\0\0"sv;

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A UDP socket on 127.0.0.1 that sends and receives, as either end of a relayed conversation.
class Endpoint {
 public:
  Endpoint() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    const int buffer = 8 << 20;
    setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  std::uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  bool Send(std::uint16_t to, std::string_view bytes) const {
    const sockaddr_in address = Loopback(to);
    return sendto(fd_.get(), bytes.data(), bytes.size(), 0,
                  reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) == static_cast<ssize_t>(bytes.size());
  }

  struct Got {
    std::string bytes;
    std::uint16_t from;
  };
  std::optional<Got> Receive(Timeout timeout = kLineTimeout) const {
    pollfd p{fd_.get(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char buffer[65536];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t got =
        recvfrom(fd_.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (got < 0) return std::nullopt;
    return Got{std::string(buffer, static_cast<std::size_t>(got)), ntohs(from.sin_port)};
  }

 private:
  FileDescriptor fd_;
  std::uint16_t port_ = 0;
};

// One end of a TCP connection, read and written by the test with time limits.
class Stream {
 public:
  explicit Stream(FileDescriptor fd) : fd_(std::move(fd)) {}
  static Stream Connect(std::uint16_t port) {
    FileDescriptor fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = Loopback(port);
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return Stream(FileDescriptor());
    }
    return Stream(std::move(fd));
  }
  // The next connection to `listener`, within the line timeout.
  static Stream Accept(int listener) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(kLineTimeout.count())) != 1) return Stream(FileDescriptor());
    return Stream(FileDescriptor(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)));
  }
  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  bool Send(std::string_view bytes) const {
    return send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  void ShutdownWrite() const { shutdown(fd_.get(), SHUT_WR); }
  // Exactly `size` bytes, or what came before the time ran out or the stream ended.
  std::string Read(std::size_t size, Timeout timeout = kLineTimeout) const {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < size) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_.get(), POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) break;
      char chunk[4096];
      const ssize_t n = recv(fd_.get(), chunk, std::min(sizeof chunk, size - got.size()), 0);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Whether the stream ends (or is reset) within the line timeout, with nothing more before.
  bool Ends() const {
    pollfd p{fd_.get(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(kLineTimeout.count())) != 1) return false;
    char byte;
    return recv(fd_.get(), &byte, 1, 0) <= 0;
  }

 private:
  FileDescriptor fd_;
};

// Built by appending: g++ 12 at -O3 takes a concatenation of these for an overlapping copy.
std::string Slip(std::string_view packet) {
  std::string frame(1, '\xC0');
  frame.append(packet);
  frame.push_back('\xC0');
  return frame;
}

// A veltrum relaying from a fresh loopback port to `destinations`.
struct Relay {
  explicit Relay(const std::vector<std::string>& destinations, std::vector<std::string> extra = {})
      : port(FreePort(SOCK_DGRAM)) {
    std::vector<std::string> args{"--ip", "127.0.0.1", "--port", std::to_string(port)};
    for (const std::string& d : destinations) args.insert(args.end(), {"--forward", d});
    args.insert(args.end(), extra.begin(), extra.end());
    process.emplace(args);
  }
  bool Ready() { return process->started() && WaitForListener(SOCK_DGRAM, port); }

  std::uint16_t port;
  std::optional<Process> process;
};

TEST(RelayEndToEnd, UDPPassesBothWaysUnchangedAndPrintsBoth) {
  Endpoint destination;
  Endpoint other;
  Relay relay({destination.address(), other.address()}, {"--source", "--filter", "/nothing"});
  ASSERT_TRUE(relay.Ready());
  Endpoint sender;
  Endpoint second;

  // Decoded or not, printed or filtered out: everything goes on, to every destination, each
  // sender from a port of its own.
  const std::vector<std::string> datagrams = {std::string(kMessage), "junk", ""};
  std::uint16_t senderSeenAs = 0;
  for (const std::string& datagram : datagrams) {
    SCOPED_TRACE(BytesLine(datagram));
    ASSERT_TRUE(sender.Send(relay.port, datagram));
    for (const Endpoint* to : {&destination, &other}) {
      const std::optional<Endpoint::Got> got = to->Receive();
      ASSERT_TRUE(got);
      EXPECT_EQ(got->bytes, datagram);
      if (to == &destination) {
        if (senderSeenAs == 0) senderSeenAs = got->from;
        EXPECT_EQ(got->from, senderSeenAs);
      }
    }
  }
  ASSERT_TRUE(second.Send(relay.port, kMessage));
  const std::optional<Endpoint::Got> fromSecond = destination.Receive();
  ASSERT_TRUE(fromSecond);
  EXPECT_NE(fromSecond->from, senderSeenAs);
  ASSERT_TRUE(other.Receive());

  // What the destination answers goes back to the sender it answers, from veltrum's port.
  ASSERT_TRUE(destination.Send(senderSeenAs, kReply));
  const std::optional<Endpoint::Got> reply = sender.Receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->bytes, kReply);
  EXPECT_EQ(reply->from, relay.port);
  EXPECT_FALSE(second.Receive(Timeout(50)));

  Process& p = *relay.process;
  for (const std::string& datagram : datagrams) {
    EXPECT_EQ(p.ReadLine(), "Received UDP packet");
    EXPECT_EQ(p.ReadLine(), BytesLine(datagram));
    if (datagram != kMessage) {
      EXPECT_TRUE(p.ReadLine());  // the decoder's reason
    }
  }
  EXPECT_EQ(p.ReadLine(), "Received UDP packet");
  EXPECT_EQ(p.ReadLine(), BytesLine(kMessage));
  // The filter prints no /r either: it chooses what is printed, whichever way it goes.
  EXPECT_EQ(p.ReadLine(), "Received UDP reply");
  EXPECT_EQ(p.ReadLine(), BytesLine(kReply));
  EXPECT_FALSE(p.ReadLine(Timeout(100)));
}

TEST(RelayEndToEnd, RepliesAreMarkedWithWhoSentThem) {
  Endpoint destination;
  Relay relay({destination.address()}, {"--source", "--quiet"});
  ASSERT_TRUE(relay.Ready());
  Endpoint sender;
  ASSERT_TRUE(sender.Send(relay.port, kMessage));
  const std::optional<Endpoint::Got> got = destination.Receive();
  ASSERT_TRUE(got);
  ASSERT_TRUE(destination.Send(got->from, kReply));
  ASSERT_TRUE(sender.Receive());
  Process& p = *relay.process;
  EXPECT_EQ(p.ReadLine(), std::string(kMessageJSON.substr(0, kMessageJSON.size() - 1)) +
                              R"(,"source":")" + sender.address() + "\"}");
  EXPECT_EQ(p.ReadLine(), R"({"address":"/r","args":[{"value":"hi","type":"s"}],"reply":true,)"
                          R"("source":")" +
                              destination.address() + "\"}");
}

TEST(RelayEndToEnd, BadDestinationsAreRefusedAtStart) {
  const std::uint16_t port = FreePort(SOCK_DGRAM);
  const std::string own = "127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"own port",
       {"--ip", "127.0.0.1"},
       "forward " + own + ": that is the port veltrum listens on"},
      {"own port, listening everywhere",
       {},
       "forward " + own + ": that is the port veltrum listens on"},
      {"no port", {}, "forward 127.0.0.1: address 127.0.0.1: missing port in address"},
      {"port 0", {}, "forward 127.0.0.1:0: the port must not be 0"},
      {"bad port", {}, "forward 127.0.0.1:x: address x: invalid port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    const std::string destination = c.error.substr(8, c.error.find(": ") - 8);
    args.insert(args.end(), {"--port", std::to_string(port), "--forward", destination});
    const Finished run = RunToEnd(args, {});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.error + "\n");
    EXPECT_EQ(run.out, "");
  }
}

TEST(RelayEndToEnd, RefusedDestinationIsCountedAndTheRelayGoesOn) {
  const std::uint16_t closed = FreePort(SOCK_DGRAM);  // nothing listens there
  Endpoint destination;
  Relay relay({"127.0.0.1:" + std::to_string(closed), destination.address()},
              {"--quiet", "--stats", "0.05"});
  ASSERT_TRUE(relay.Ready());
  Endpoint sender;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(sender.Send(relay.port, kMessage));
    ASSERT_TRUE(destination.Receive());
    EXPECT_EQ(relay.process->ReadLine(), kMessageJSON);
  }
  // The stats lines come until one counts the refusals.
  std::string stats;
  for (int i = 0; i < 100 && (stats.empty() || stats.find("refused=0 ") != std::string::npos);
       ++i) {
    stats = relay.process->ReadErrorLine().value_or("");
  }
  EXPECT_NE(stats.find(" relayed="), std::string::npos) << stats;
  EXPECT_EQ(stats.find("refused=0 "), std::string::npos) << stats;
}

TEST(RelayEndToEnd, StoppedOutputNeverHoldsBackTheRelayAndDropsAreCountedExactly) {
  Endpoint destination;
  Relay relay({destination.address()});
  ASSERT_TRUE(relay.Ready());
  // Lines of some 4.7 KB a datagram: the output's pipe and queue fill after a thousand.
  const std::string datagram = "/long\0\0\0,s\0\0"s + std::string(947, 'x') + '\0';
  constexpr int kDatagrams = 3000;
  std::atomic<int> relayed{0};
  std::atomic<bool> unchanged{true};
  std::thread receiving([&] {
    while (relayed < kDatagrams) {
      const std::optional<Endpoint::Got> got = destination.Receive(Timeout(2000));
      if (!got) return;
      if (got->bytes != datagram) unchanged = false;
      ++relayed;
    }
  });
  Endpoint sender;
  // Nothing reads veltrum's output meanwhile.
  for (int i = 0; i < kDatagrams; ++i) {
    ASSERT_TRUE(sender.Send(relay.port, datagram));
    if (i % 64 == 63) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  receiving.join();
  EXPECT_EQ(relayed, kDatagrams);
  EXPECT_TRUE(unchanged);

  // Every line is printed or counted, whole, the reports where the lines would have stood.
  const std::string bytes = BytesLine(datagram);
  const std::string json =
      R"({"address":"/long","args":[{"value":")" + std::string(947, 'x') + R"(","type":"s"}]})";
  std::uint64_t printed = 0;
  std::uint64_t reported = 0;
  int reports = 0;
  const std::string_view kReport = " lines not printed: output fell behind";
  while (printed + reported < 3u * kDatagrams) {
    const std::optional<std::string> line = relay.process->ReadLine();
    ASSERT_TRUE(line) << printed << " printed, " << reported << " reported";
    const std::size_t report = line->find(kReport);
    if (report != std::string::npos && report + kReport.size() == line->size()) {
      reported += std::stoull(line->substr(0, report));
      ++reports;
      continue;
    }
    // Datagrams are dropped from printing in whole lines, not in whole datagrams.
    EXPECT_TRUE(*line == "Received UDP packet" || *line == bytes || *line == json);
    ++printed;
  }
  EXPECT_EQ(printed + reported, 3u * kDatagrams);
  EXPECT_GT(reported, 0u);
  EXPECT_GE(reports, 1);
}

// Ended while its output is behind, a relay first writes out every line it queued: none is lost
// unreported. With the output blocked for good, a second request ends it at once.
TEST(RelayEndToEnd, EndingWritesOutTheQueuedLinesFirst) {
  const std::string datagram = "/long\0\0\0,s\0\0"s + std::string(947, 'x') + '\0';
  const std::string bytes = BytesLine(datagram);
  const std::string json =
      R"({"address":"/long","args":[{"value":")" + std::string(947, 'x') + R"(","type":"s"}]})";
  // Some 4.7 KB of lines a datagram: far more than the pipe holds, far less than the queue.
  constexpr int kDatagrams = 300;
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    Endpoint destination;
    Relay relay({destination.address()}, {"--stats", "60"});
    ASSERT_TRUE(relay.Ready());
    Endpoint sender;
    for (int i = 0; i < kDatagrams; ++i) {
      ASSERT_TRUE(sender.Send(relay.port, datagram));
      ASSERT_TRUE(destination.Receive()) << i;
    }
    // Relayed before printed: a moment for the last lines to join the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(kill(relay.process->pid(), signal), 0);
    EXPECT_EQ(relay.process->WaitForExit(), 128 + signal);
    const std::string out = relay.process->TakeOutput();
    std::string expected;
    for (int i = 0; i < kDatagrams; ++i)
      expected += "Received UDP packet\n" + bytes + "\n" + json + "\n";
    EXPECT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected);
    const std::string errors = relay.process->TakeErrors();
    EXPECT_NE(errors.find(" notprinted=0\n"), std::string::npos) << errors;
  }

  Endpoint destination;
  Relay relay({destination.address()});
  ASSERT_TRUE(relay.Ready());
  Endpoint sender;
  for (int i = 0; i < kDatagrams; ++i) {
    ASSERT_TRUE(sender.Send(relay.port, datagram));
    ASSERT_TRUE(destination.Receive()) << i;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(kill(relay.process->pid(), SIGTERM), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(relay.process->Running()) << "ended without writing its queue";
  ASSERT_EQ(kill(relay.process->pid(), SIGINT), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (relay.process->Running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(relay.process->Running());
}

// A veltrum relaying TCP with SLIP from a fresh port to one destination.
struct TCPRelay {
  explicit TCPRelay(std::uint16_t destination, std::vector<std::string> extra = {})
      : port(FreePort(SOCK_STREAM)) {
    std::vector<std::string> args{"--ip",
                                  "127.0.0.1",
                                  "--port",
                                  std::to_string(port),
                                  "--protocol",
                                  "tcp",
                                  "--slip",
                                  "--forward",
                                  "127.0.0.1:" + std::to_string(destination)};
    args.insert(args.end(), extra.begin(), extra.end());
    process.emplace(args);
  }
  bool Ready() { return process->started() && WaitForListener(SOCK_STREAM, port); }

  std::uint16_t port;
  std::optional<Process> process;
};

TEST(RelayEndToEnd, TCPPassesBytesBothWaysAsTheyComeAndTheEndsPassToo) {
  HeldPort destination = HoldPort(SOCK_STREAM);
  TCPRelay relay(destination.port, {"--source"});
  ASSERT_TRUE(relay.Ready());
  Stream client = Stream::Connect(relay.port);
  ASSERT_TRUE(client.valid());
  const std::string frame = Slip(kMessage);
  // Half a frame goes on at once, not held for its end.
  ASSERT_TRUE(client.Send(frame.substr(0, 5)));
  Stream server = Stream::Accept(destination.socket.get());
  ASSERT_TRUE(server.valid());
  EXPECT_EQ(server.Read(5), frame.substr(0, 5));
  ASSERT_TRUE(client.Send(frame.substr(5)));
  EXPECT_EQ(server.Read(frame.size() - 5), frame.substr(5));

  const std::string reply = Slip(kReply);
  ASSERT_TRUE(server.Send(reply));
  EXPECT_EQ(client.Read(reply.size()), reply);
  // The client's end reaches the destination, which still answers, then ends in turn.
  client.ShutdownWrite();
  EXPECT_TRUE(server.Ends());
  const std::string late = Slip("/late\0\0\0,\0\0\0"sv);
  ASSERT_TRUE(server.Send(late));
  server.ShutdownWrite();
  EXPECT_EQ(client.Read(late.size()), late);
  EXPECT_TRUE(client.Ends());

  Process& p = *relay.process;
  const std::string destinationText = "127.0.0.1:" + std::to_string(destination.port);
  std::vector<std::string> lines;
  for (int i = 0; i < 3; ++i) lines.push_back(p.ReadLine().value_or(""));
  // Each direction in its order; the two directions' lines are not ordered between them.
  const auto fromClient = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with(R"({"address":"/a")");
  });
  ASSERT_NE(fromClient, lines.end());
  lines.erase(fromClient);
  EXPECT_EQ(lines[0], R"({"address":"/r","args":[{"value":"hi","type":"s"}],"reply":true,)"
                      R"("source":")" +
                          destinationText + "\"}");
  EXPECT_EQ(lines[1],
            R"({"address":"/late","args":[],"reply":true,"source":")" + destinationText + "\"}");
}

TEST(RelayEndToEnd, TCPDestinationThatRefusesClosesTheClientWithTheReason) {
  const std::uint16_t closed = FreePort(SOCK_STREAM);
  TCPRelay relay(closed);
  ASSERT_TRUE(relay.Ready());
  Stream client = Stream::Connect(relay.port);
  ASSERT_TRUE(client.valid());
  EXPECT_TRUE(client.Ends());
  const std::optional<std::string> line = relay.process->ReadLine();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->substr(0, line->rfind(':') + 1),
            "forward tcp4 127.0.0.1:" + std::to_string(closed) +
                ": connection refused: closed the connection from 127.0.0.1:");
}

TEST(RelayEndToEnd, TCPDestinationThatNeverReadsHoldsBackItsClient) {
  HeldPort destination = HoldPort(SOCK_STREAM);
  TCPRelay relay(destination.port, {"--quiet"});
  ASSERT_TRUE(relay.Ready());
  Stream client = Stream::Connect(relay.port);
  ASSERT_TRUE(client.valid());
  Stream server = Stream::Accept(destination.socket.get());
  ASSERT_TRUE(server.valid());
  // The client writes as fast as it may; the destination reads nothing. Once the sockets'
  // buffers are full, TCP holds the client back: no send gets through for 200 ms.
  fcntl(client.fd(), F_SETFL, O_NONBLOCK);
  const std::string chunk(64 * 1024, 'x');  // no END: one unfinished frame
  std::size_t sent = 0;
  const auto start = std::chrono::steady_clock::now();
  auto lastProgress = start;
  bool heldBack = false;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    const ssize_t n = send(client.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
    const auto now = std::chrono::steady_clock::now();
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      lastProgress = now;
    } else if (now - lastProgress > std::chrono::milliseconds(200)) {
      heldBack = true;
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_TRUE(heldBack) << sent << " bytes sent";
  // What the sockets' buffers hold, below the 16 MiB bound of one unfinished frame.
  EXPECT_LT(sent, 16u << 20);
  EXPECT_TRUE(relay.process->Running());
}

TEST(RelayEndToEnd, AFloodOfRepliesNeverHoldsBackWhatTheSenderSends) {
  Endpoint destination;
  Relay relay({destination.address()}, {"--quiet", "--filter", "/none"});
  ASSERT_TRUE(relay.Ready());
  Endpoint sender;
  ASSERT_TRUE(sender.Send(relay.port, kMessage));
  const std::optional<Endpoint::Got> first = destination.Receive();
  ASSERT_TRUE(first);
  // The destination answers flat out while the sender keeps sending.
  std::atomic<bool> flooding{true};
  std::thread replies([&] {
    while (flooding) destination.Send(first->from, kReply);
  });
  constexpr int kDatagrams = 500;
  int relayed = 0;
  for (int i = 0; i < kDatagrams; ++i) {
    ASSERT_TRUE(sender.Send(relay.port, kMessage));
    if (i % 32 == 31) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Whatever else reaches the destination, every one of these is among it.
  while (relayed < kDatagrams) {
    const std::optional<Endpoint::Got> got = destination.Receive(Timeout(2000));
    if (!got) break;
    if (got->from == first->from && got->bytes == kMessage) ++relayed;
  }
  flooding = false;
  replies.join();
  EXPECT_EQ(relayed, kDatagrams);
  EXPECT_TRUE(relay.process->Running());
}

TEST(RelayEndToEnd, AFloodOfSendersKeepsTheTableBounded) {
  Endpoint destination;
  // Nothing printed, so no output waits to be read as veltrum ends.
  Relay relay({destination.address()}, {"--quiet", "--filter", "/none"});
  ASSERT_TRUE(relay.Ready());
  const std::size_t before = OpenDescriptors(relay.process->pid());
  constexpr int kSenders = 1100;
  std::atomic<int> relayed{0};
  std::thread receiving([&] {
    while (relayed < kSenders && destination.Receive(Timeout(2000))) ++relayed;
  });
  for (int i = 0; i < kSenders; ++i) {
    Endpoint sender;  // a new port each time, one socket at a time here
    ASSERT_TRUE(sender.Send(relay.port, kMessage));
    if (i % 64 == 63) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  receiving.join();
  EXPECT_EQ(relayed, kSenders);
  // 1,024 senders' sockets at most, beside what veltrum held before (and under Wine the few
  // descriptors of its own that it opens as it goes).
  EXPECT_LE(OpenDescriptors(relay.process->pid()), before + 1024 + 8);
  EXPECT_GE(OpenDescriptors(relay.process->pid()), before + 1000);
}

}  // namespace
}  // namespace veltrum::test
