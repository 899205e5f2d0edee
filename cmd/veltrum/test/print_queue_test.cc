// The relay's output queue: never waits, drops whole lines only, and counts them exactly where
// they were dropped.
#include "print_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrum {
namespace {

// Everything the queue gives, in order, as one text.
std::string Drain(PrintQueue& queue) {
  std::string all;
  std::string piece;
  while (queue.tryPop(piece)) all += piece;
  return all;
}

TEST(PrintQueue, KeepsWhatFitsAndReportsWhatItDroppedInItsPlace) {
  struct Case {
    const char* name;
    std::size_t capacity;
    std::vector<std::string> steps;  // "" drains
    std::string expected;
    std::uint64_t dropped;
  };
  const std::vector<Case> cases = {
      {"all fits", 64, {"a\n", "bb\n", "ccc\n"}, "a\nbb\nccc\n", 0},
      {"the line that does not fit and those after it go",
       8,
       {"aaa\n", "bbb\n", "ccc\n", "d\n"},
       "aaa\nbbb\n2 lines not printed: output fell behind\n",
       2},
      {"a batch is cut between lines, never inside one",
       8,
       {"aaa\nbbb\nccc\nddd\n"},
       "aaa\nbbb\n2 lines not printed: output fell behind\n",
       2},
      {"room again once read: the report stands before what came after",
       8,
       {"aaa\nbbb\n", "ccc\n", "", "ddd\n"},
       "aaa\nbbb\n1 lines not printed: output fell behind\nddd\n",
       1},
      {"drops on both sides of a read are counted apart",
       4,
       {"aaa\n", "b\n", "", "ccc\n", "dd\n", "e\n"},
       "aaa\n1 lines not printed: output fell behind\nccc\n2 lines not printed: output fell "
       "behind\n",
       3},
      {"a line longer than the whole queue",
       4,
       {"toolong\n", "ok\n"},
       "1 lines not printed: output fell behind\nok\n",
       1},
      {"nothing is empty", 4, {""}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrintQueue queue(c.capacity);
    std::string out;
    for (const std::string& step : c.steps) {
      if (step.empty()) {
        out += Drain(queue);
      } else {
        queue.push(step);
      }
    }
    out += Drain(queue);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(queue.dropped(), c.dropped);
  }
}

TEST(PrintQueue, CountsLinesDroppedWithoutBeingOffered) {
  PrintQueue queue(64);
  queue.push("a\n");
  queue.drop(3);
  queue.push("b\n");
  EXPECT_EQ(Drain(queue), "a\n3 lines not printed: output fell behind\nb\n");
  EXPECT_EQ(queue.dropped(), 3u);
}

// Closed, the queue still gives what it held, with the report of what it dropped before, and
// then ends; what is offered after is only counted.
TEST(PrintQueue, ClosedGivesWhatItHeldThenEnds) {
  PrintQueue queue(4);
  queue.push("a\n");
  queue.push("bb\n");
  queue.close();
  queue.push("c\n");
  queue.drop(2);
  std::string out;
  ASSERT_TRUE(queue.pop(out));
  EXPECT_EQ(out, "a\n1 lines not printed: output fell behind\n");
  EXPECT_FALSE(queue.pop(out));
  EXPECT_EQ(out, "");
  EXPECT_EQ(queue.dropped(), 4u);
}

}  // namespace
}  // namespace veltrum
