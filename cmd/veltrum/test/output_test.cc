#include "output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "osc/packet.h"

namespace veltrum {
namespace {

using osc::OSCArg;
using osc::OSCBundle;
using osc::OSCMessage;
using osc::OSCPacket;

// Points the output at a pipe and collects everything written to it on a reader thread, so a
// writer never waits on a full pipe that nobody drains.
class OutputCapture {
 public:
  explicit OutputCapture(bool nonBlocking = false, int pipeSize = 0) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    readFd_ = fds[0];
    writeFd_ = fds[1];
    if (pipeSize > 0) fcntl(writeFd_, F_SETPIPE_SZ, pipeSize);
    if (nonBlocking) fcntl(writeFd_, F_SETFL, fcntl(writeFd_, F_GETFL) | O_NONBLOCK);
    reader_ = std::thread([this] {
      char chunk[4096];
      ssize_t got;
      while ((got = read(readFd_, chunk, sizeof chunk)) > 0) {
        text_.append(chunk, static_cast<std::size_t>(got));
        if (slowReader_) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    setOutputFd(writeFd_);
  }
  ~OutputCapture() { finish(); }

  void readSlowly() { slowReader_ = true; }

  // Everything written since the capture began.
  std::string finish() {
    if (writeFd_ >= 0) {
      setOutputFd(STDOUT_FILENO);
      close(writeFd_);
      writeFd_ = -1;
      reader_.join();
      close(readFd_);
    }
    return text_;
  }

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
  std::atomic<bool> slowReader_{false};
  std::string text_;
  std::thread reader_;
};

std::unique_ptr<OSCMessage> message(std::string address, std::vector<OSCArg> args = {}) {
  return std::make_unique<OSCMessage>(std::move(address), std::move(args));
}

std::unique_ptr<OSCBundle> bundle(std::vector<std::unique_ptr<OSCPacket>> contents) {
  auto b = std::make_unique<OSCBundle>();
  b->TimeTag = osc::OSCTimeTag::Immediately();
  b->Contents = std::move(contents);
  return b;
}

template <typename... P>
std::vector<std::unique_ptr<OSCPacket>> elements(P... packets) {
  std::vector<std::unique_ptr<OSCPacket>> v;
  (v.push_back(std::move(packets)), ...);
  return v;
}

TEST(Output, WalksBundlesDepthFirstInElementOrder) {
  // /a, then a bundle holding /b, an empty bundle, a bundle with /c, an absent element and /d;
  // then /e. Bundles themselves and their time tags write nothing.
  auto withAbsent = bundle(elements(message("/c"), std::unique_ptr<OSCPacket>(), message("/d")));
  auto& absentHolder = withAbsent->Contents;
  auto packet = bundle(elements(message("/a", {{std::int32_t{1}, "i"}}),
                                bundle(elements(message("/b"), bundle({}), std::move(withAbsent))),
                                message("/e")));
  OutputCapture capture;
  handlePacket(packet.get(), "json");
  EXPECT_EQ(capture.finish(),
            "{\"address\":\"/a\",\"args\":[{\"value\":1,\"type\":\"i\"}]}\n"
            "{\"address\":\"/b\",\"args\":[]}\n"
            "{\"address\":\"/c\",\"args\":[]}\n"
            "Received unknown OSC Packet type\n"
            "{\"address\":\"/d\",\"args\":[]}\n"
            "{\"address\":\"/e\",\"args\":[]}\n");
  // The decoder never yields absent elements, and the bundle's teardown assumes there are none.
  std::erase(absentHolder, nullptr);
}

TEST(Output, SingleMessagesAndAbsentPackets) {
  struct Case {
    const char* name;
    std::unique_ptr<OSCPacket> packet;
    std::string expected;
  };
  Case cases[] = {
      {"message", message("/a"), "{\"address\":\"/a\",\"args\":[]}\n"},
      {"absent", nullptr, "Received unknown OSC Packet type\n"},
      {"empty bundle", bundle({}), ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputCapture capture;
    handlePacket(c.packet.get(), "json");
    EXPECT_EQ(capture.finish(), c.expected);
  }
}

TEST(Output, MessageWithoutJSONFormIsReportedAndTheWalkGoesOn) {
  auto packet = bundle(elements(
      message("/nan", {{std::numeric_limits<float>::quiet_NaN(), "f"}}),
      message("/inf", {{std::int32_t{5}, "i"}, {-std::numeric_limits<double>::infinity(), "d"}}),
      message("/ok")));
  OutputCapture capture;
  handlePacket(packet.get(), "json");
  EXPECT_EQ(capture.finish(),
            "message has no JSON form: NaN or infinite float\n"
            "message has no JSON form: NaN or infinite float\n"
            "{\"address\":\"/ok\",\"args\":[]}\n");
}

TEST(Output, NestingDeeperThanAnyStackAllows) {
  auto packet = bundle(elements(message("/deep")));
  for (int i = 0; i < 200000; ++i) packet = bundle(elements(std::move(packet)));
  OutputCapture capture;
  handlePacket(packet.get(), "json");
  EXPECT_EQ(capture.finish(), "{\"address\":\"/deep\",\"args\":[]}\n");
}

// Lines far beyond PIPE_BUF, so the kernel may split every write, from several threads.
// Thread t writes `lines` lines of the letter 'a' + t, each lengths[t] bytes long with its line
// feed, all at once; every line must come out whole and every thread's lines must all arrive.
void writeFromThreads(const std::vector<std::size_t>& lengths, int lines) {
  std::vector<std::thread> writers;
  for (std::size_t t = 0; t < lengths.size(); ++t) {
    writers.emplace_back([t, &lengths, lines] {
      std::string line(lengths[t] - 1, static_cast<char>('a' + t));
      line.push_back('\n');
      for (int i = 0; i < lines; ++i) writeLine(line);
    });
  }
  for (std::thread& w : writers) w.join();
}

void expectWholeLines(const std::string& text, const std::vector<std::size_t>& lengths, int lines) {
  std::vector<int> seen(lengths.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "unterminated line at " << at;
    const char c = text[at];
    ASSERT_TRUE(c >= 'a' && static_cast<std::size_t>(c - 'a') < lengths.size());
    ASSERT_EQ(text.find_first_not_of(c, at), end) << "mixed line at " << at;
    ASSERT_EQ(end - at, lengths[c - 'a'] - 1) << "line at " << at;
    ++seen[c - 'a'];
    at = end + 1;
  }
  for (int n : seen) EXPECT_EQ(n, lines);
}

TEST(Output, LongLinesFromSeveralThreadsNeverInterleave) {
  const std::vector<std::size_t> lengths(6, 100000);
  OutputCapture capture;
  writeFromThreads(lengths, 40);
  expectWholeLines(capture.finish(), lengths, 40);
}

// Lines that fit a pipe's atomic write go out side by side; the long ones must still never take
// a short one into their middle.
TEST(Output, ShortAndLongLinesIntoAPipeNeverInterleave) {
  const std::vector<std::size_t> lengths{PIPE_BUF, PIPE_BUF, PIPE_BUF + 1, 100000, 50, 2};
  OutputCapture capture;
  writeFromThreads(lengths, 100);
  expectWholeLines(capture.finish(), lengths, 100);
}

TEST(Output, NonBlockingPipeTakesShortWritesAndWaits) {
  // A small non-blocking pipe drained slowly: every write is short or refused with EAGAIN.
  const std::vector<std::size_t> lengths(3, 50000);
  OutputCapture capture(/*nonBlocking=*/true, /*pipeSize=*/4096);
  capture.readSlowly();
  writeFromThreads(lengths, 5);
  expectWholeLines(capture.finish(), lengths, 5);
}

}  // namespace
}  // namespace veltrum
