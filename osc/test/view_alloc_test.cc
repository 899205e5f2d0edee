// The view path and pattern matching allocate nothing: a binary of its own, whose operator new
// counts every call.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "osc/json.h"
#include "osc/pattern.h"
#include "osc/view.h"
#include "wire.h"

namespace {

std::size_t gAllocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  ++gAllocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace osc {
namespace {

using namespace std::string_literals;

using test::BundleOf;

// Every field of every message, read through the views; the sum keeps the reads observable.
std::uint64_t ReadEverything(const PacketView& packet) {
  std::uint64_t sum = 0;
  for (const MessageView& m : Messages(packet)) {
    sum += m.Address().size();
    for (const ArgView arg : m) {
      switch (arg.Type()) {
        case 'i':
          sum += static_cast<std::uint64_t>(arg.Int32());
          break;
        case 'h':
          sum += static_cast<std::uint64_t>(arg.Int64());
          break;
        case 'f':
          sum += static_cast<std::uint64_t>(arg.Float32());
          break;
        case 'd':
          sum += static_cast<std::uint64_t>(arg.Float64());
          break;
        case 's':
          sum += arg.String().size();
          break;
        case 'b':
          sum += arg.Blob().size();
          break;
        case 'r':
          sum += arg.Data()[0];
          break;
        default:
          sum += arg.Bool();
          break;
      }
    }
  }
  return sum;
}

TEST(ViewAllocations, NoneOnTheWayToAViewOrThroughIt) {
  const std::string every =
      "/x\0\0,ifsbhdrTFNI\0\0\0\0\0\0\0\x01\x3F\x80\0\0str\0\0\0\0\x01\xAB\0\0\0"
      "\0\0\0\0\0\0\0\x02\x3F\xF8\0\0\0\0\0\0\x01\x02\x03\x04"s;
  const std::vector<std::string> inputs = {
      every,
      BundleOf({every, BundleOf({"/b\0\0,s\0\0a long string that no small buffer holds\0\0"s}),
                "/c\0\0"s}),
      // Failures, the unsupported tag's among them: Read names them without the heap.
      "",
      "/a\0\0,iS\0\0\0\0\0"s,
      "/a\0\0,\xC3\xA9\0"s,
      BundleOf({"/a\0\0"s, "/b\0\0,i\0\0"s}),
  };
  std::uint64_t sum = 0;
  std::size_t failures = 0;
  std::string json;
  json.reserve(4096);
  const std::size_t before = gAllocations;
  for (const std::string& input : inputs) {
    const ByteView bytes = test::View(input);
    PacketView packet;
    PacketView::Failure failure;
    if (PacketView::Read(bytes, packet, failure)) {
      sum += ReadEverything(packet);
      // The JSON form too, once its string has the room.
      for (const MessageView& m : Messages(packet)) {
        json.clear();
        sum += AppendJSON(m, json) ? json.size() : 0;
      }
    } else {
      failures += failure.text.size() + failure.tag.size();
    }
  }
  EXPECT_EQ(gAllocations - before, 0u);
  EXPECT_GT(sum, 0u);
  EXPECT_GT(failures, 0u);
}

// A line far longer than its message, in pieces: with PiecedJSONRoom reserved, no allocation,
// whatever the strings, blobs and numbers of arguments.
TEST(ViewAllocations, NoneForALongLineInPiecesOnceItsRoomIsReserved) {
  struct Count final : JSONPieces {
    void Write(std::string_view piece) override { bytes += piece.size(); }
    std::size_t bytes = 0;
  };
  std::string text(300000, '\x01');  // six characters each in JSON
  std::string blob(200000, 'b');
  std::string tags = ",s" + std::string(5000, 'T') + "b";
  const std::string message = test::Padded("/long") + test::Padded(tags) + test::Padded(text) +
                              test::BigEndian32(static_cast<std::uint32_t>(blob.size())) + blob;
  const ByteView bytes = test::View(message);
  PacketView packet;
  PacketView::Failure failure;
  ASSERT_TRUE(PacketView::Read(bytes, packet, failure)) << failure.ToError().text;
  const MessageView m = packet.Message();
  std::string out;
  out.reserve(PiecedJSONRoom(m, 64 * 1024));
  Count pieces;
  const std::size_t before = gAllocations;
  ASSERT_TRUE(AppendJSON(m, out, pieces, 64 * 1024));
  EXPECT_EQ(gAllocations - before, 0u);
  EXPECT_GT(pieces.bytes + out.size(), 6 * text.size());
}

TEST(PatternAllocations, NoneWhenMatching) {
  std::string longest;
  while (longest.size() < kMaxAddressPattern) longest += "//";
  std::vector<OSCAddressPattern> patterns;
  for (const std::string& text :
       {"/mixer/ch1/fader"s, "/mixer/*/{fader,mute}"s, "*a*a*a*a*a*b"s, "//[!x]?"s, longest}) {
    patterns.push_back(*CompileAddressPattern(text));
  }
  const std::string addresses[] = {"/mixer/ch1/fader", std::string(1000, 'a'), "/a/b/cd",
                                   std::string(kMaxAddressPattern, '/')};
  std::size_t matches = 0;
  const std::size_t before = gAllocations;
  for (const OSCAddressPattern& pattern : patterns) {
    for (const std::string& address : addresses) matches += pattern.Matches(address) ? 1 : 0;
  }
  EXPECT_EQ(gAllocations - before, 0u);
  EXPECT_EQ(matches, 4u);  // each but the stars matches one address
}

}  // namespace
}  // namespace osc
