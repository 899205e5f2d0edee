#include "output.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "osc/osc.h"
#include "osc/packet.h"
#include "output_capture.h"
#include "writer.h"

namespace veltrum {
namespace {

using osc::OSCArg;
using osc::OSCBundle;
using osc::OSCMessage;
using osc::OSCPacket;
using test::OutputCapture;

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

// The view path writes, byte for byte, what the owned tree's walk writes after PacketFromBytes
// (its error line, and the codec's own line before it for an unsupported tag).
TEST(Output, PacketBytesWriteWhatTheOwnedWalkWrites) {
  using namespace std::string_literals;
  const auto be32 = [](std::size_t n) {
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)};
  };
  const auto inBundle = [&](const std::vector<std::string>& elements) {
    std::string b = "#bundle\0\0\0\0\0\0\0\0\1"s;
    for (const std::string& e : elements) b += be32(e.size()) + e;
    return b;
  };
  // 5000 T tags make a line of about 130 KB from 5 KB, which goes out in pieces.
  const std::string tags = "," + std::string(5000, 'T');
  const std::string manyTags = "/t\0\0"s + tags + std::string(4 - tags.size() % 4, '\0');
  const std::vector<std::pair<const char*, std::string>> packets = {
      {"message", "/a\0\0,i\0\0\0\0\0\x07"s},
      {"bundle",
       inBundle({"/a\0\0"s, inBundle({"/b\0\0,s\0\0x<y\0"s}), "/c\0\0,f\0\0\x7f\xc0\0\0"s})},
      {"not a packet", "junk"},
      {"unsupported tag", "/u\0\0,iS\0\0\0\0\0\x01"s},
      {"a line far longer than its packet", inBundle({"/a\0\0"s, manyTags, "/z\0\0"s})},
  };
  for (const auto& [name, bytes] : packets) {
    SCOPED_TRACE(name);
    const osc::ByteView view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    std::string expected;
    {
      OutputCapture capture;
      osc::SetLineWriter(&writeLine);
      auto packet = osc::PacketFromBytes(view);
      if (packet) {
        handlePacket(packet->value.get(), "json");
      } else {
        writeLine(packet.error().text + "\n");
      }
      osc::SetLineWriter(nullptr);
      expected = capture.finish();
    }
    OutputCapture capture;
    handlePacketBytes(view, "json");
    EXPECT_EQ(capture.finish(), expected);
  }
}

}  // namespace
}  // namespace veltrum
