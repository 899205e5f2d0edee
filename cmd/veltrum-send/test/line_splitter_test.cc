/*
 * Cuts each sample stream into chunks of every size from one byte to past its whole length and
 * expects the same numbered lines each time, so a line that depends on where a chunk ends fails.
 */
#include "line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace veltrum {
namespace {

// Every line the splitter gives for `stream` fed in chunks of `chunk` bytes, as "N:text", or
// "N:too long".
std::vector<std::string> Split(std::string_view stream, std::size_t chunk, std::size_t maxLine) {
  LineSplitter splitter(maxLine);
  std::vector<std::string> lines;
  auto take = [&lines](const Line& line) {
    lines.push_back(std::to_string(line.Number) + ":" +
                    (line.TooLong ? "too long" : std::string(line.Text)));
  };
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    // One chunk can complete several lines, as "\n\nx\n" fed whole gives three, so next() is
    // drained before more is fed.
    splitter.feed(stream.substr(at, chunk));
    while (std::optional<Line> line = splitter.next()) take(*line);
  }
  // Text after the last line feed comes out only here: the "cd" of "ab\ncd" becomes "2:cd".
  if (std::optional<Line> line = splitter.finish()) take(*line);
  return lines;
}

TEST(LineSplitter, LinesComeWholeWhereverTheChunksEnd) {
  struct Case {
    const char* name;
    std::string stream;
    std::size_t maxLine;
    std::vector<std::string> lines;
  };
  // The bound leaves out the line feed, and a line past it still takes a number.
  const Case cases[] = {
      {"plain", "ab\ncde\n", 10, {"1:ab", "2:cde"}},
      {"empty lines count", "\n\nx\n", 10, {"1:", "2:", "3:x"}},
      {"last line without a line feed", "ab\ncd", 10, {"1:ab", "2:cd"}},
      {"nothing", "", 10, {}},
      {"at the bound", "abcd\n", 4, {"1:abcd"}},
      {"past the bound, then on", "abcde\nxy\nlonger\n", 4, {"1:too long", "2:xy", "3:too long"}},
      {"past the bound at the end", "ab\nabcdefgh", 4, {"1:ab", "2:too long"}},
  };
  for (const Case& c : cases) {
    // The extra one gives the empty stream a run too.
    for (std::size_t chunk = 1; chunk <= c.stream.size() + 1; ++chunk) {
      SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
      EXPECT_EQ(Split(c.stream, chunk, c.maxLine), c.lines);
    }
  }
}

}  // namespace
}  // namespace veltrum
