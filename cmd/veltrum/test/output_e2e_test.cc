// What veltrum does with its standard streams, seen from outside: started with them closed, with
// output that fails, and ended by SIGINT or SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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
using osc::test::IntJSON;
using osc::test::IntMessage;
using osc::test::Padded;
using osc::test::Slip;

// "/line" with an int32 `n` and a string of `size` letters, and its JSON line with line feed.
std::string StringMessage(std::int32_t n, std::size_t size) {
  return Padded("/line") + Padded(",is") + BigEndian32(static_cast<std::uint32_t>(n)) +
         Padded(std::string(size, static_cast<char>('a' + n % 26)));
}

std::string StringJSON(std::int32_t n, std::size_t size) {
  return R"({"address":"/line","args":[{"value":)" + std::to_string(n) + R"(,"type":"i"},)" +
         R"({"value":")" + std::string(size, static_cast<char>('a' + n % 26)) +
         R"(","type":"s"}]})" + "\n";
}

// A veltrum on a fresh loopback port, over `protocol`, started as `launch` says.
struct Receiver {
  Receiver(const std::string& protocol, const Launch& launch = {})
      : tcp(protocol == "tcp"), port(FreePort(tcp ? SOCK_STREAM : SOCK_DGRAM)) {
    std::vector<std::string> args{"--ip", "127.0.0.1", "--port", std::to_string(port)};
    if (tcp) args.insert(args.end(), {"--protocol", "tcp", "--slip"});
    process.emplace(args, launch);
  }
  bool Ready() {
    return process->started() && WaitForListener(tcp ? SOCK_STREAM : SOCK_DGRAM, port);
  }

  bool tcp;
  std::uint16_t port;
  std::optional<Process> process;
};

// Sends numbered messages to `receiver` from a thread of its own, each with a string of `size`
// letters: `count` of them, or without a count until destroyed, or until the receiver refuses
// them. Over TCP on one connection, in order.
class Traffic {
 public:
  Traffic(const Receiver& receiver, std::size_t size, int count = -1)
      : counted_(count >= 0),
        thread_([this, tcp = receiver.tcp, port = receiver.port, size, count] {
          std::optional<Peer> peer;
          if (tcp) peer.emplace(port);
          for (int n = 0; !stop_ && n != count; ++n) {
            const std::string message = StringMessage(n, size);
            // A receiver that has ended refuses the rest; the test looks at what it wrote.
            if (tcp ? !peer->Send(Slip(message)) : !SendDatagram(port, message)) break;
            // UDP drops what a full socket buffer cannot take, so datagrams go out paced.
            if (!tcp) std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        }) {}
  ~Traffic() {
    if (!counted_) stop_ = true;
    thread_.join();
  }

 private:
  bool counted_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(OutputEndToEnd, ClosedStandardDescriptorsAreNoPeersOutput) {
  Launch noOutput;
  noOutput.closeOutput = true;
  Launch noInputOrOutput = noOutput;
  noInputOrOutput.closeInput = true;
  struct Case {
    const char* name;
    Launch launch;
  };
  const Case cases[] = {
      {"standard output closed", noOutput},
      {"standard input and output closed", noInputOrOutput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Receiver receiver("tcp", c.launch);
    ASSERT_TRUE(receiver.Ready());
    Peer first(receiver.port);
    Peer second(receiver.port);
    ASSERT_TRUE(first.connected() && second.connected());
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(first.Send(Slip(IntMessage("/from/first/peer", i))));
      ASSERT_TRUE(second.Send(Slip(IntMessage("/secret/from/second/peer", i))));
    }
    // The lines go nowhere: on no descriptor that a socket could have taken.
    EXPECT_EQ(first.Receive(Timeout(300)), "");
    EXPECT_EQ(second.Receive(Timeout(0)), "");
    EXPECT_TRUE(receiver.process->Running()) << "ended, by SIGPIPE on a socket it took for output";
    EXPECT_EQ(receiver.process->ReadErrorLine(Timeout(0)), std::nullopt) << "nothing on stderr";
  }
}

// Output that cannot be written ends veltrum at once, with the reason and status 1, under
// steady traffic: into /dev/full, and into a pipe whose reader left while SIGPIPE is ignored.
TEST(OutputEndToEnd, OutputThatFailsEndsVeltrumWithTheReason) {
  struct Case {
    std::string protocol;
    bool closedPipe;  // else /dev/full
  };
  for (const Case& c :
       {Case{"udp", false}, Case{"tcp", false}, Case{"udp", true}, Case{"tcp", true}}) {
    SCOPED_TRACE(c.protocol + (c.closedPipe ? ", closed pipe" : ", /dev/full"));
    Launch launch;
    if (c.closedPipe) {
      launch.ignoreSigpipe = true;
    } else {
      launch.outputPath = "/dev/full";
    }
    Receiver receiver(c.protocol, launch);
    ASSERT_TRUE(receiver.Ready());
    Traffic traffic(receiver, 100);
    if (c.closedPipe) {
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(receiver.process->ReadLine());
      receiver.process->CloseOutput();
    }
    EXPECT_EQ(receiver.process->WaitForExit(), 1);
    EXPECT_EQ(receiver.process->TakeErrors(),
              c.closedPipe ? "veltrum: write error: Broken pipe\n"
                           : "veltrum: write error: No space left on device\n");
  }
}

// A small tmpfs of its own, mounted for the test's life; empty path when it cannot be mounted.
class SmallFilesystem {
 public:
  explicit SmallFilesystem(std::size_t bytes) {
    dir_ = (std::filesystem::temp_directory_path() / "veltrum-full.XXXXXX").string();
    if (mkdtemp(dir_.data()) == nullptr) {
      reason_ = "no scratch directory";
      dir_.clear();
      return;
    }
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      reason_ = "mounting a tmpfs needs root (CAP_SYS_ADMIN): " + std::string(strerror(errno));
      rmdir(dir_.c_str());
      dir_.clear();
      return;
    }
    mounted_ = true;
  }
  ~SmallFilesystem() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  const std::string& dir() const { return dir_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string dir_;
  std::string reason_;
  bool mounted_ = false;
};

// A disk that fills up cuts at most the line being written, and nothing comes after it, even when
// space comes back (a filler file is removed once veltrum has stopped or had its chance).
TEST(OutputEndToEnd, AFullDiskLeavesNoCutLineWithOthersAfterIt) {
  constexpr std::size_t kLine = 1500;
  SmallFilesystem disk(256 * 1024);
  if (disk.dir().empty()) GTEST_SKIP() << disk.reason();
  const std::string filler = disk.dir() + "/filler";
  {
    std::ofstream out(filler);
    out << std::string(64 * 1024, 'f');
    ASSERT_TRUE(out.good());
  }
  const std::string output = disk.dir() + "/out";
  Launch toDisk;
  toDisk.outputPath = output;
  Receiver receiver("tcp", toDisk);
  ASSERT_TRUE(receiver.Ready());
  {
    Traffic traffic(receiver, kLine, 300);  // twice what fits
  }
  const std::optional<int> status = receiver.process->WaitForExit();
  std::filesystem::remove(filler);
  if (status) {
    EXPECT_EQ(status, 1);
    EXPECT_EQ(receiver.process->TakeErrors(), "veltrum: write error: No space left on device\n");
  } else {
    ADD_FAILURE() << "still running on a full disk";
    Traffic more(receiver, kLine, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  receiver.process.reset();

  std::ifstream in(output);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // One connection, so the lines come in the order sent; only the last may be a part.
  std::size_t at = 0;
  int n = 0;
  for (; at < text.size(); ++n) {
    const std::string expected = StringJSON(n, kLine);
    if (text.compare(at, expected.size(), expected) != 0) break;
    at += expected.size();
  }
  EXPECT_GT(n, 10) << "lines before the disk was full";
  const std::string rest = text.substr(at);
  EXPECT_TRUE(rest == StringJSON(n, kLine).substr(0, rest.size()))
      << "after " << n << " whole lines, " << rest.size() << " bytes that are more than a cut line";
}

// SIGINT and SIGTERM let the line being written finish and end veltrum with 128 + the signal's
// number. Over TCP each line is far longer than a pipe holds, so the signal comes mid-line.
TEST(OutputEndToEnd, SignalsEndVeltrumAfterTheLineBeingWritten) {
  struct Case {
    std::string protocol;
    int signal;
    std::size_t size;  // letters in each message's string
  };
  for (const Case& c : {Case{"udp", SIGINT, 100}, Case{"udp", SIGTERM, 100},
                        Case{"tcp", SIGINT, 1 << 20}, Case{"tcp", SIGTERM, 1 << 20}}) {
    SCOPED_TRACE(c.protocol + " " + sigabbrev_np(c.signal));
    Receiver receiver(c.protocol);
    ASSERT_TRUE(receiver.Ready());
    Traffic traffic(receiver, c.size, receiver.tcp ? 12 : -1);
    std::string first = StringJSON(0, c.size);
    first.pop_back();
    ASSERT_TRUE(receiver.process->WaitForLine(first));
    // The next line has begun to come out.
    if (receiver.tcp) {
      ASSERT_TRUE(receiver.process->WaitForOutput(1000));
    }
    ASSERT_EQ(kill(receiver.process->pid(), c.signal), 0);
    EXPECT_EQ(receiver.process->WaitForExit(), 128 + c.signal);
    const std::string rest = receiver.process->TakeOutput();
    if (!rest.empty()) {
      EXPECT_EQ(rest.back(), '\n') << "a torn last line";
    }
    if (receiver.tcp) {
      // Only whole lines, in order, came after the first.
      std::size_t at = 0;
      for (int n = 1; at < rest.size(); ++n) {
        const std::string expected = StringJSON(n, c.size);
        ASSERT_EQ(rest.compare(at, expected.size(), expected), 0) << "line " << n;
        at += expected.size();
      }
    }
    EXPECT_EQ(receiver.process->TakeErrors(), "");
  }
}

// With nobody reading, the line being written cannot finish, so the first signal waits for it;
// the second ends veltrum at once.
TEST(OutputEndToEnd, ASecondSignalEndsVeltrumThatCannotFinishItsLine) {
  Receiver receiver("tcp");
  ASSERT_TRUE(receiver.Ready());
  Traffic traffic(receiver, 1 << 20, 2);
  ASSERT_TRUE(receiver.process->WaitForOutput(1000));  // and then no more is read
  ASSERT_EQ(kill(receiver.process->pid(), SIGTERM), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(receiver.process->Running()) << "ended in the middle of a line";
  ASSERT_EQ(kill(receiver.process->pid(), SIGTERM), 0);
  bool ended = false;
  for (int i = 0; i < 300 && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ended = !receiver.process->Running();
  }
  EXPECT_TRUE(ended) << "still running after the second SIGTERM";
}

// As shells send signals: a SIGINT ignored when veltrum starts (a shell's `veltrum ... &`) stays
// ignored, and SIGTERM still ends veltrum as it always does.
TEST(OutputEndToEnd, ASIGINTIgnoredAtStartStaysIgnored) {
  Launch launch;
  launch.ignoreSignals = {SIGINT};
  Receiver receiver("udp", launch);
  ASSERT_TRUE(receiver.Ready());
  ASSERT_EQ(kill(receiver.process->pid(), SIGINT), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(receiver.process->Running()) << "ended by an ignored SIGINT";
  ASSERT_TRUE(SendDatagram(receiver.port, IntMessage("/after", 1)));
  EXPECT_TRUE(receiver.process->WaitForLine(IntJSON("/after", 1))) << "stopped serving";
  ASSERT_EQ(kill(receiver.process->pid(), SIGTERM), 0);
  EXPECT_EQ(receiver.process->WaitForExit(), 128 + SIGTERM);
}

// Whatever started the shutdown, a second signal of a kind veltrum handles ends it at once while
// the line being written cannot finish; one it was started ignoring changes nothing. SIGTERM is
// handled even when it was ignored at the start.
TEST(OutputEndToEnd, ASecondHandledSignalEndsVeltrumWhateverStartedTheShutdown) {
  struct Case {
    const char* name;
    std::vector<int> ignored;  // when veltrum starts
    std::vector<int> signals;  // sent in turn; only the last ends veltrum
  };
  const Case cases[] = {
      {"SIGINT, SIGINT", {}, {SIGINT, SIGINT}},
      {"SIGTERM, SIGINT", {}, {SIGTERM, SIGINT}},
      {"SIGINT, SIGTERM", {}, {SIGINT, SIGTERM}},
      {"SIGINT ignored: SIGINT, SIGTERM, SIGINT, SIGTERM",
       {SIGINT},
       {SIGINT, SIGTERM, SIGINT, SIGTERM}},
      {"SIGTERM ignored: SIGTERM, SIGTERM", {SIGTERM}, {SIGTERM, SIGTERM}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Launch launch;
    launch.ignoreSignals = c.ignored;
    Receiver receiver("tcp", launch);
    ASSERT_TRUE(receiver.Ready());
    Traffic traffic(receiver, 1 << 20, 2);
    ASSERT_TRUE(receiver.process->WaitForOutput(1000));  // and then no more is read
    for (std::size_t i = 0; i + 1 < c.signals.size(); ++i) {
      ASSERT_EQ(kill(receiver.process->pid(), c.signals[i]), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ASSERT_TRUE(receiver.process->Running()) << "ended by signal " << i + 1;
    }
    ASSERT_EQ(kill(receiver.process->pid(), c.signals.back()), 0);
    bool ended = false;
    for (int i = 0; i < 300 && !ended; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ended = !receiver.process->Running();
    }
    EXPECT_TRUE(ended) << "still running after the last signal";
  }
}

}  // namespace
}  // namespace veltrum::test
