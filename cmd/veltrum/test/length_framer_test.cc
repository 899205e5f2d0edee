/*
 * Feeds size-prefixed packets to a LengthFramer in chosen chunks and compares what its sink
 * receives with the expected packets and error texts. Feed serves the tests whose sink accepts
 * everything; the tests for a pausing sink and for a shared budget build their own framer. Between
 * them they check where packets are cut, how many bytes decode reports as taken, and whether the
 * framing has ended.
 */
#include "tcp/length_framer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wire.h"

namespace veltrum {
namespace {

using namespace std::string_literals;

// Twelve bytes: address, tags and one int32. The s suffix keeps the embedded NULs, and with its
// size in front the packet takes 16 bytes.
const std::string kA = "/a\0\0,i\0\0\0\0\0\1"s;
const std::string kB = "/b\0\0,i\0\0\0\0\0\2"s;

using osc::test::Sized;
using osc::test::View;

struct Fed {
  std::vector<std::string> frames;  // bytes, or "error: " and the text
  bool broken = false;
};

Fed Feed(const std::vector<std::string>& chunks, std::size_t maxFrame = kMaxFrame) {
  Fed fed;
  LengthFramer framer(
      [&](StreamFrame frame) {
        fed.frames.push_back(frame ? std::string(frame->begin(), frame->end())
                                   : "error: " + frame.error().text);
        return true;
      },
      maxFrame);
  // The sink never asks to stop, so each chunk must be reported as taken in full, even one in
  // which the framing breaks.
  for (const std::string& chunk : chunks) EXPECT_EQ(framer.decode(View(chunk)), chunk.size());
  fed.broken = framer.broken();
  return fed;
}

TEST(LengthFramer, SizesCutTheStreamIntoPackets) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> frames;
    bool broken;
  };
  const std::string tooLong = "error: packet size 21 is not from 0 to 20 bytes: connection closed";
  // A stream that merely ends early is no error: the nine bytes of the second packet are its size
  // and five of its twelve bytes, and they vanish unreported. A size out of range is reported
  // once, and the valid packet behind it must not appear.
  const Case cases[] = {
      {"empty stream", {}, {}, false},
      {"one packet", {Sized(kA)}, {kA}, false},
      {"several in one chunk", {Sized(kA) + Sized(kB) + Sized(kA)}, {kA, kB, kA}, false},
      {"an empty packet prints nothing", {Sized("") + Sized(kB)}, {kB}, false},
      {"a stream that ends inside a packet drops it",
       {Sized(kA) + Sized(kB).substr(0, 9)},
       {kA},
       false},
      {"a stream that ends inside a size", {Sized(kA) + "\0\0"s}, {kA}, false},
      {"at the bound", {Sized(std::string(20, 'x'))}, {std::string(20, 'x')}, false},
      {"over the bound ends the framing",
       {Sized(kA) + Sized(std::string(21, 'x')) + Sized(kB)},
       {kA, tooLong},
       true},
      {"a negative size ends the framing",
       {"\xFF\xFF\xFF\xFF"s + Sized(kA)},
       {"error: packet size -1 is not from 0 to 20 bytes: connection closed"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fed fed = Feed(c.chunks, 20);
    EXPECT_EQ(fed.frames, c.frames);
    EXPECT_EQ(fed.broken, c.broken);
  }
}

TEST(LengthFramer, EverySplitGivesTheSamePackets) {
  // The size 300 is 1 * 256 + 44, so it has two nonzero bytes, and a size wrongly joined across a
  // cut would show.
  const std::string stream = Sized(kA) + Sized("") + Sized(kB) + Sized(std::string(300, 'q'));
  const std::vector<std::string> want = {kA, kB, std::string(300, 'q')};
  // The stream is 340 bytes long. Cuts at 0 and 340 add an empty chunk, and those between fall
  // inside sizes, inside packets and on their borders.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    EXPECT_EQ(Feed({stream.substr(0, cut), stream.substr(cut)}).frames, want);
  }
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  EXPECT_EQ(Feed(bytes).frames, want);
}

// When the sink returns false, decode stops right after that packet and returns the bytes used,
// from which the caller must continue: 16, then 16 again.
TEST(LengthFramer, ASinkThatStopsResumesAtTheNextByte) {
  const std::string stream = Sized(kA) + Sized(kB) + "\0"s;
  std::vector<std::string> frames;
  LengthFramer framer([&](StreamFrame frame) {
    frames.emplace_back(frame->begin(), frame->end());
    return false;
  });
  EXPECT_EQ(framer.decode(View(stream)), 4 + kA.size());
  EXPECT_EQ(framer.decode(View(stream).subspan(4 + kA.size())), 4 + kB.size());
  // The lone last byte begins a size. It is taken, but it completes no packet, so the sink is not
  // called.
  EXPECT_EQ(framer.decode(View(stream).subspan(8 + kA.size() + kB.size())), 1u);
  EXPECT_EQ(frames, (std::vector<std::string>{kA, kB}));
}

// A packet that the budget chose is skipped to its known end; the next one is whole.
TEST(LengthFramer, AnEvictedPacketIsSkippedToItsEnd) {
  // The budget is 8192 bytes, so a packet of 10000 cannot be held whole, although it is well
  // formed and arrives in two pieces. The error text names its own fixed figure, not this budget.
  FrameBudget budget(8 * 1024);
  std::vector<std::string> frames;
  LengthFramer framer(
      [&](StreamFrame frame) {
        frames.push_back(frame ? std::to_string(frame->size()) : "error: " + frame.error().text);
        return true;
      },
      kMaxFrame, &budget);
  const std::string big = Sized(std::string(10000, 'x'));
  framer.decode(View(big.substr(0, 6000)));
  framer.decode(View(big.substr(6000)));
  framer.decode(View(Sized(kA)));
  EXPECT_EQ(frames, (std::vector<std::string>{"error: packet dropped: unfinished packets hold "
                                              "more than 268435456 bytes together",
                                              std::to_string(kA.size())}));
  // The framer still exists here, so the bytes must have been given back when the packets ended,
  // not by its destructor.
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace veltrum
