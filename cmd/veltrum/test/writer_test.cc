#include "writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "output_capture.h"

namespace veltrum {
namespace {

using test::OutputCapture;

// How a thread hands its lines to the writer.
enum class Way { kLine, kPieces };

struct Writer {
  std::size_t length;  // of each line, its line feed included
  Way way = Way::kLine;
};

// Writes `line` in pieces of a thousand bytes under one hold, as a line too large to form whole.
void WriteInPieces(std::string_view line) {
  OutputHold hold;
  for (std::size_t at = 0; at < line.size(); at += 1000) hold.write(line.substr(at, 1000));
}

// Thread t writes `lines` lines of the letter 'a' + t, each writers[t].length bytes long, all at
// once; every line must come out whole and every thread's lines must all arrive. The lengths go
// far beyond PIPE_BUF, so the kernel may split every write.
void WriteFromThreads(const std::vector<Writer>& writers, int lines) {
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < writers.size(); ++t) {
    threads.emplace_back([t, writer = writers[t], lines] {
      std::string line(writer.length - 1, static_cast<char>('a' + t));
      line.push_back('\n');
      for (int i = 0; i < lines; ++i) {
        if (writer.way == Way::kPieces) {
          WriteInPieces(line);
        } else {
          writeLine(line);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

void ExpectWholeLines(const std::string& text, const std::vector<Writer>& writers, int lines) {
  std::vector<int> seen(writers.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "unterminated line at " << at;
    const char c = text[at];
    ASSERT_TRUE(c >= 'a' && static_cast<std::size_t>(c - 'a') < writers.size());
    ASSERT_EQ(text.find_first_not_of(c, at), end) << "mixed line at " << at;
    ASSERT_EQ(end - at, writers[c - 'a'].length - 1) << "line at " << at;
    ++seen[c - 'a'];
    at = end + 1;
  }
  for (int n : seen) EXPECT_EQ(n, lines);
}

TEST(Writer, LongLinesFromSeveralThreadsNeverInterleave) {
  const std::vector<Writer> writers(6, {100000});
  OutputCapture capture;
  WriteFromThreads(writers, 40);
  ExpectWholeLines(capture.finish(), writers, 40);
}

// Lines that fit a pipe's atomic write go out side by side; the long ones must still never take
// a short one into their middle.
TEST(Writer, ShortAndLongLinesIntoAPipeNeverInterleave) {
  const std::vector<Writer> writers{{PIPE_BUF}, {PIPE_BUF}, {PIPE_BUF + 1}, {100000}, {50}, {2}};
  OutputCapture capture;
  WriteFromThreads(writers, 100);
  ExpectWholeLines(capture.finish(), writers, 100);
}

TEST(Writer, NonBlockingPipeTakesShortWritesAndWaits) {
  // A small non-blocking pipe drained slowly: every write is short or refused with EAGAIN.
  const std::vector<Writer> writers(3, {50000});
  OutputCapture capture(/*nonBlocking=*/true, /*pipeSize=*/4096);
  capture.readSlowly();
  WriteFromThreads(writers, 5);
  ExpectWholeLines(capture.finish(), writers, 5);
}

// A line written in pieces under a hold, beside single lines short and long: none may take
// another's line into its middle. Into a small non-blocking pipe too, where writes are cut short.
TEST(Writer, HeldPiecesStayWholeBesideOtherLines) {
  const std::vector<Writer> writers{
      {300000, Way::kPieces}, {1001, Way::kPieces}, {30}, {70000}, {20}, {100000}};
  for (bool small : {false, true}) {
    SCOPED_TRACE(small ? "small non-blocking pipe" : "pipe");
    OutputCapture capture(/*nonBlocking=*/small, /*pipeSize=*/small ? 4096 : 0);
    WriteFromThreads(writers, small ? 5 : 30);
    ExpectWholeLines(capture.finish(), writers, small ? 5 : 30);
  }
}

std::atomic<int> failures{0};
std::atomic<int> lastError{0};

void RecordFailure(int error) {
  ++failures;
  lastError = error;
}

// The first failed write reaches the handler with its errno; after it nothing is attempted, by
// any way of writing, so no line follows one that may have been cut.
TEST(Writer, FailedWriteIsReportedOnceAndStopsAllOutput) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  failures = 0;
  onWriteFailure(&RecordFailure);
  setOutputFd(full);
  writeLine("first\n");
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(lastError, ENOSPC);
  writeLine("second\n");
  {
    OutputHold hold;
    hold.write("fifth");
  }
  EXPECT_EQ(failures, 1);
  setOutputFd(STDOUT_FILENO);
  onWriteFailure(nullptr);
  close(full);

  // A new output starts afresh.
  OutputCapture capture;
  writeLine("again\n");
  EXPECT_EQ(capture.finish(), "again\n");
}

}  // namespace
}  // namespace veltrum
