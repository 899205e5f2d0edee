#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "osc/osc.h"
#include "output.h"
#include "tcp/slip_framer.h"
#include "wire.h"
#include "writer.h"

namespace veltrum {
namespace {

using namespace std::string_literals;

const std::string kEnd = "\xC0";
const std::string kEsc = "\xDB";
const std::string kEscEnd = "\xDC";
const std::string kEscEsc = "\xDD";

// Two small messages: "/a" with the int32 1, "/b" with the int32 2.
const std::string kA = "/a\0\0,i\0\0\0\0\0\1"s;
const std::string kB = "/b\0\0,i\0\0\0\0\0\2"s;

using osc::test::BlobHead;
using osc::test::BlobMessage;
using osc::test::View;

std::string Describe(const StreamFrame& frame) {
  if (!frame) return "error: " + frame.error().text;
  return {frame->begin(), frame->end()};
}

// Feeds `chunks` to a fresh decoder and gives what its sink took: each frame's unescaped bytes
// or its error. The frames are looked at only once the stream has ended, so a frame that still
// shared the decoder's storage would show the bytes of a later one.
std::vector<std::string> Feed(const std::vector<std::string>& chunks,
                              std::size_t maxFrame = kMaxSLIPFrame) {
  std::vector<StreamFrame> frames;
  SLIP slip(
      [&](StreamFrame frame) {
        frames.push_back(std::move(frame));
        return true;
      },
      maxFrame);
  for (const std::string& chunk : chunks) EXPECT_EQ(slip.decode(View(chunk)), chunk.size());
  std::vector<std::string> out;
  for (const StreamFrame& f : frames) out.push_back(Describe(f));
  return out;
}

struct Case {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> frames;  // unescaped
};

TEST(SLIP, ByteSequencesGiveTheirFrames) {
  const Case cases[] = {
      {"empty stream", {}, {}},
      {"one frame", {kA + kEnd}, {kA}},
      {"several frames in one chunk", {kA + kEnd + kB + kEnd + kA + kEnd}, {kA, kB, kA}},
      {"END before and after every frame", {kEnd + kA + kEnd + kEnd + kB + kEnd}, {kA, kB}},
      {"ENDs alone decode no empty frame", {kEnd + kEnd + kEnd}, {}},
      {"zero-length chunks change nothing", {"", kA, "", kEnd, ""}, {kA}},
      {"unfinished frame is dropped", {kA + kEnd + kB}, {kA}},
      {"ESC ESC_END is 0xC0",
       {BlobHead(1) + kEsc + kEscEnd + "\0\0\0"s + kEnd},
       {BlobMessage("\xC0")}},
      {"ESC ESC_ESC is 0xDB",
       {BlobHead(1) + kEsc + kEscEsc + "\0\0\0"s + kEnd},
       {BlobMessage("\xDB")}},
      {"ESC ESC ESC_END is one 0xC0",
       {BlobHead(1) + kEsc + kEsc + kEscEnd + "\0\0\0"s + kEnd},
       {BlobMessage("\xC0")}},
      {"ESC END is dropped and the frame goes on",
       {BlobHead(1) + "x" + kEsc + kEnd + "\0\0\0"s + kEnd},
       {BlobMessage("x")}},
      {"ESC and another byte are both dropped",
       {BlobHead(1) + "x" + kEsc + "q" + "\0\0\0"s + kEnd},
       {BlobMessage("x")}},
      {"ESC_END and ESC_ESC without ESC are data",
       {BlobHead(2) + kEscEnd + kEscEsc + "\0\0"s + kEnd},
       {BlobMessage("\xDC\xDD")}},
      {"escaped 0xC0 and 0xDB among a blob's bytes",
       {BlobHead(6) + "a" + kEsc + kEscEnd + kEsc + kEscEsc + "b" + kEsc + kEscEsc + kEsc +
        kEscEnd + "\0\0"s + kEnd},
       {BlobMessage("a\xC0\xDB"
                    "b\xDB\xC0")}},
      {"two blob frames back to back keep their own bytes",
       {BlobMessage("first frame") + kEnd + BlobMessage("2nd") + kEnd},
       {BlobMessage("first frame"), BlobMessage("2nd")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Feed(c.chunks), c.frames);
  }
}

// A stream with escapes, a bundle and bad data: however it is cut, the same frames come out, since
// the escape flag and the unfinished frame both carry over between chunks.
TEST(SLIP, EverySplitGivesTheSameFrames) {
  const std::string bundle = osc::test::BundleOf({kB});
  const std::string stream = kEnd + kA + kEnd + BlobHead(2) + kEsc + kEscEnd + kEsc + kEscEsc +
                             "\0\0"s + kEnd + "nonsense" + kEnd + bundle + kEnd + kA;
  const std::vector<std::string> want = {kA, BlobMessage("\xC0\xDB"), "nonsense", bundle};
  ASSERT_EQ(Feed({stream}), want);
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    EXPECT_EQ(Feed({stream.substr(0, cut), stream.substr(cut)}), want);
  }
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  EXPECT_EQ(Feed(bytes), want);
}

TEST(SLIP, FrameOverTheBoundIsReportedOnceAndSkippedToItsEnd) {
  constexpr std::size_t kBound = 20;
  const std::string fits = BlobMessage("four");  // exactly the bound
  ASSERT_EQ(fits.size(), kBound);
  // The third frame is one byte too long; the fourth runs on over many chunks, an escaped END
  // among them, and is reported once all the same.
  std::vector<std::string> chunks = {kA + kEnd + fits + kEnd, fits + "x" + kEnd, fits};
  for (int i = 0; i < 40; ++i) chunks.push_back(i == 20 ? kEsc + kEnd : "x");
  chunks.push_back(kEnd + kB + kEnd);
  const std::string report = "error: SLIP frame longer than 20 bytes: discarded up to the next END";
  const std::vector<std::string> want = {kA, fits, report, report, kB};
  EXPECT_EQ(Feed(chunks, kBound), want);
}

// The receiver waits at every frame: a sink that says stop leaves the rest of the chunk unread,
// and feeding that rest goes on where decoding stopped.
TEST(SLIP, ASinkThatStopsResumesAtTheNextByte) {
  const std::string stream = kEnd + kA + kEnd + kEnd + kB + kEsc;
  const std::string rest = kEscEnd + kEnd + "x";
  std::vector<std::string> frames;
  SLIP slip([&](StreamFrame frame) {
    frames.push_back(Describe(frame));
    return false;
  });
  std::string_view left = stream;
  std::vector<std::size_t> used;
  while (!left.empty()) {
    used.push_back(slip.decode(View(left)));
    left.remove_prefix(used.back());
  }
  EXPECT_EQ(used, (std::vector<std::size_t>{1 + kA.size() + 1, 1 + kB.size() + 1}));
  EXPECT_EQ(slip.decode(View(rest)), 2u);
  EXPECT_EQ(slip.decode(View("x")), 1u);
  EXPECT_EQ(frames, (std::vector<std::string>{kA, kB + "\xC0"}));
  EXPECT_EQ(slip.pendingSize(), 1u);
}

// Frames over the shared budget: the largest unfinished one goes, whichever decoder holds it,
// with the report of a frame over its own bound; the others carry on.
TEST(SLIP, TheLargestUnfinishedFrameGivesWayToTheBudget) {
  constexpr std::size_t kBudget = 96 * 1024;
  FrameBudget budget(kBudget);
  std::vector<std::string> seen[3];
  int evictions[3] = {0, 0, 0};
  std::vector<std::unique_ptr<SLIP>> slips;
  for (int i = 0; i < 3; ++i) {
    slips.push_back(std::make_unique<SLIP>(
        [&seen, i](StreamFrame frame) {
          seen[i].push_back(frame ? "frame of " + std::to_string(frame->size())
                                  : "error: " + frame.error().text);
          return true;
        },
        kMaxSLIPFrame, &budget, [&evictions, i] { ++evictions[i]; }));
  }
  const std::string report =
      "error: SLIP frame longer than 16777216 bytes: discarded up to the next END";
  const std::string k8(8 * 1024, 'x');
  // Storage is counted: 0 holds 64 KiB for its 40, 1 holds 16, and 2 goes past the budget at
  // 32 KiB: 0 is chosen and told.
  for (int i = 0; i < 5; ++i) slips[0]->decode(View(k8));
  for (int i = 0; i < 2; ++i) slips[1]->decode(View(k8));
  for (int i = 0; i < 3; ++i) slips[2]->decode(View(k8));
  EXPECT_EQ(evictions[0], 1);
  EXPECT_LE(budget.held(), kBudget);
  // Told on its own thread, 0 drops the frame and gives the report; told again, nothing.
  std::optional<osc::Error> dropped = slips[0]->dropEvictedFrame();
  ASSERT_TRUE(dropped);
  EXPECT_EQ("error: " + dropped->text, report);
  EXPECT_FALSE(slips[0]->dropEvictedFrame());
  EXPECT_EQ(slips[0]->pendingSize(), 0u);
  // What 0 still sends of that frame is skipped up to its END; the frame after it is whole.
  slips[0]->decode(View(k8 + kEnd + kA + kEnd));
  EXPECT_EQ(seen[0], (std::vector<std::string>{"frame of " + std::to_string(kA.size())}));
  // Growing on, 2 is now the largest itself and gives its own frame up at once.
  for (int i = 0; i < 8; ++i) slips[2]->decode(View(k8));
  slips[2]->decode(View(kEnd));
  EXPECT_EQ(seen[2], (std::vector<std::string>{report}));
  EXPECT_EQ(evictions[2], 0);
  // 1 was never the largest: its frame comes out whole.
  slips[1]->decode(View(kEnd));
  EXPECT_EQ(seen[1], (std::vector<std::string>{"frame of " + std::to_string(2 * k8.size())}));
  slips.clear();
  EXPECT_EQ(budget.held(), 0u);
}

TEST(SLIP, FramesPrintThroughTheOutputInStreamOrder) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  setOutputFd(fds[1]);
  osc::SetLineWriter(&writeLine);
  {
    LineBatch batch;
    SLIP slip([&batch](StreamFrame frame) {
      if (frame) {
        appendPacketLines(*frame, OutputSettings{}, PacketOrigin{}, osc::OSCTypeSet::kCore, batch);
      } else {
        batch.text().append(frame.error().text).push_back('\n');
      }
      batch.flush();
      return true;
    });
    const std::string unsupported = "/u\0\0,X\0\0"s;
    const std::string stream = kA + kEnd + "junk" + kEnd + unsupported + kEnd + kB + kEnd;
    slip.decode(View(stream));
  }
  osc::SetLineWriter(nullptr);
  setOutputFd(STDOUT_FILENO);
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fds[0]);
  EXPECT_EQ(out,
            "{\"address\":\"/a\",\"args\":[{\"value\":1,\"type\":\"i\"}]}\n"
            "OSC Packet must start with # for bundle or / for message\n"
            "unsupported osc type: X\n"
            "unsupported osc type: X\n"
            "{\"address\":\"/b\",\"args\":[{\"value\":2,\"type\":\"i\"}]}\n");
}

}  // namespace
}  // namespace veltrum
