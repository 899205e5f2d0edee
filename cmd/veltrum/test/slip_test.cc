#include "slip.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "osc/json.h"
#include "osc/osc.h"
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

std::string BigEndian32(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

// The head of a "/blob" message with one blob of `size` bytes, up to the blob's data.
std::string BlobHead(std::uint32_t size) { return "/blob\0\0\0,b\0\0"s + BigEndian32(size); }

// A whole "/blob" message holding `data`, padded; not yet escaped.
std::string BlobMessage(std::string_view data) {
  std::string m = BlobHead(static_cast<std::uint32_t>(data.size()));
  m += data;
  m.append((4 - data.size() % 4) % 4, '\0');
  return m;
}

osc::ByteView View(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string Describe(const SLIPFrame& frame) {
  if (!frame) return "error: " + frame.error().text;
  auto json = osc::ToJSON(*frame.value());
  return json ? *json : "no JSON: " + json.error().text;
}

// What the frames with these unescaped bytes should come out as.
std::vector<std::string> Expect(const std::vector<std::string>& frames) {
  std::vector<std::string> out;
  for (const std::string& f : frames) {
    auto decoded = osc::PacketFromBytes(View(f));
    out.push_back(decoded ? Describe(SLIPFrame(std::move(decoded->value)))
                          : Describe(SLIPFrame(decoded.error())));
  }
  return out;
}

// Feeds `chunks` to a fresh decoder with a consumer taking every frame. The frames are looked at
// only once the stream has ended, so a packet that still shared the decoder's frame buffer would
// show the bytes of a later frame.
std::vector<std::string> Feed(const std::vector<std::string>& chunks,
                              std::size_t maxFrame = kMaxSLIPFrame) {
  SLIP slip(maxFrame);
  std::vector<SLIPFrame> frames;
  std::thread consumer([&] {
    while (auto frame = slip.Packets.take()) frames.push_back(std::move(*frame));
  });
  for (const std::string& chunk : chunks) slip.decode(View(chunk));
  slip.Packets.close();
  consumer.join();
  std::vector<std::string> out;
  for (const SLIPFrame& f : frames) out.push_back(Describe(f));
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
    EXPECT_EQ(Feed(c.chunks), Expect(c.frames));
  }
}

// A stream with escapes, a bundle and bad data: however it is cut, the same frames come out, since
// the escape flag and the unfinished frame both carry over between chunks.
TEST(SLIP, EverySplitGivesTheSameFrames) {
  const std::string bundle = "#bundle\0\0\0\0\0\0\0\0\1"s + BigEndian32(12) + kB;
  const std::string stream = kEnd + kA + kEnd + BlobHead(2) + kEsc + kEscEnd + kEsc + kEscEsc +
                             "\0\0"s + kEnd + "nonsense" + kEnd + bundle + kEnd + kA;
  const std::vector<std::string> want = Expect({kA, BlobMessage("\xC0\xDB"), "nonsense", bundle});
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
  std::vector<std::string> want = Expect({kA, fits});
  want.push_back(report);
  want.push_back(report);
  want.push_back(Expect({kB})[0]);
  EXPECT_EQ(Feed(chunks, kBound), want);
}

TEST(SLIP, HandleSLIPPrintsPacketsAndErrorsInStreamOrder) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  setOutputFd(fds[1]);
  {
    SLIP slip;
    std::thread consumer([&] { handleSLIP(slip, "json"); });
    const std::string stream = kA + kEnd + "junk" + kEnd + kB + kEnd;
    slip.decode(View(stream));
    slip.Packets.close();
    consumer.join();
  }
  setOutputFd(STDOUT_FILENO);
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fds[0]);
  EXPECT_EQ(out,
            "{\"address\":\"/a\",\"args\":[{\"value\":1,\"type\":\"i\"}]}\n"
            "OSC Packet must start with # for bundle or / for message\n"
            "{\"address\":\"/b\",\"args\":[{\"value\":2,\"type\":\"i\"}]}\n");
}

}  // namespace
}  // namespace veltrum
