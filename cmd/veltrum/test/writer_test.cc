#include "writer.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "output_capture.h"

namespace veltrum {
namespace {

using test::OutputCapture;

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

TEST(Writer, LongLinesFromSeveralThreadsNeverInterleave) {
  const std::vector<std::size_t> lengths(6, 100000);
  OutputCapture capture;
  writeFromThreads(lengths, 40);
  expectWholeLines(capture.finish(), lengths, 40);
}

// Lines that fit a pipe's atomic write go out side by side; the long ones must still never take
// a short one into their middle.
TEST(Writer, ShortAndLongLinesIntoAPipeNeverInterleave) {
  const std::vector<std::size_t> lengths{PIPE_BUF, PIPE_BUF, PIPE_BUF + 1, 100000, 50, 2};
  OutputCapture capture;
  writeFromThreads(lengths, 100);
  expectWholeLines(capture.finish(), lengths, 100);
}

TEST(Writer, NonBlockingPipeTakesShortWritesAndWaits) {
  // A small non-blocking pipe drained slowly: every write is short or refused with EAGAIN.
  const std::vector<std::size_t> lengths(3, 50000);
  OutputCapture capture(/*nonBlocking=*/true, /*pipeSize=*/4096);
  capture.readSlowly();
  writeFromThreads(lengths, 5);
  expectWholeLines(capture.finish(), lengths, 5);
}

}  // namespace
}  // namespace veltrum
