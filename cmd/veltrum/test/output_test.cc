#include "output.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "osc/bundle.h"
#include "osc/packet.h"
#include "output_capture.h"
#include "output_settings.h"
#include "stats.h"
#include "tap.h"
#include "wire.h"

namespace veltrum {
namespace {

using osc::OSCArg;
using osc::OSCBundle;
using osc::OSCMessage;
using osc::OSCPacket;
using test::OutputCapture;

std::unique_ptr<OSCMessage> Message(std::string address, std::vector<OSCArg> args = {}) {
  return std::make_unique<OSCMessage>(std::move(address), std::move(args));
}

std::unique_ptr<OSCBundle> Bundle(std::vector<std::unique_ptr<OSCPacket>> contents) {
  auto b = std::make_unique<OSCBundle>();
  b->TimeTag = osc::OSCTimeTag::Immediately();
  b->Contents = std::move(contents);
  return b;
}

template <typename... P>
std::vector<std::unique_ptr<OSCPacket>> Elements(P... packets) {
  std::vector<std::unique_ptr<OSCPacket>> v;
  (v.push_back(std::move(packets)), ...);
  return v;
}

// What the receivers write for one packet with the default settings: its lines gathered in a
// batch, which writes them as it goes out of scope.
std::string LinesOf(osc::ByteView bytes) {
  OutputCapture capture;
  {
    LineBatch batch;
    appendPacketLines(bytes, OutputSettings{}, PacketOrigin{}, osc::OSCTypeSet::kCore, batch);
  }
  return capture.finish();
}

std::string LinesOf(const OSCPacket& packet) {
  const osc::Bytes bytes = packet.ToBytes();
  return LinesOf(osc::ByteView(bytes));
}

TEST(Output, WalksBundlesDepthFirstInElementOrder) {
  // /a, then a bundle holding /b and a bundle with /c and /d; then /e. Bundles themselves and
  // their time tags write nothing.
  auto packet = Bundle(
      Elements(Message("/a", {{std::int32_t{1}, "i"}}),
               Bundle(Elements(Message("/b"), Bundle(Elements(Message("/c"), Message("/d"))))),
               Message("/e")));
  EXPECT_EQ(LinesOf(*packet),
            "{\"address\":\"/a\",\"args\":[{\"value\":1,\"type\":\"i\"}]}\n"
            "{\"address\":\"/b\",\"args\":[]}\n"
            "{\"address\":\"/c\",\"args\":[]}\n"
            "{\"address\":\"/d\",\"args\":[]}\n"
            "{\"address\":\"/e\",\"args\":[]}\n");
}

TEST(Output, SingleMessagesAndBundlesWithoutElements) {
  struct Case {
    const char* name;
    std::unique_ptr<OSCPacket> packet;
    std::string expected;
  };
  Case cases[] = {
      {"message", Message("/a"), "{\"address\":\"/a\",\"args\":[]}\n"},
      // Its bytes never reach the walk: the decoder refuses a bundle of no elements.
      {"empty bundle", Bundle({}), "bundle has to be at least 20 bytes\n"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LinesOf(*c.packet), c.expected);
  }
}

TEST(Output, MessageWithoutJSONFormIsReportedAndTheWalkGoesOn) {
  auto packet = Bundle(Elements(
      Message("/nan", {{std::numeric_limits<float>::quiet_NaN(), "f"}}),
      Message("/inf", {{std::int32_t{5}, "i"}, {-std::numeric_limits<double>::infinity(), "d"}}),
      Message("/ok")));
  EXPECT_EQ(LinesOf(*packet),
            "message has no JSON form: NaN or infinite float\n"
            "message has no JSON form: NaN or infinite float\n"
            "{\"address\":\"/ok\",\"args\":[]}\n");
}

TEST(Output, NestingAsDeepAsTheDecoderReads) {
  // The walk keeps its own stack; one level past the decoder's bound is refused as a whole.
  const auto nested = [](std::size_t depth) {
    std::unique_ptr<OSCPacket> packet = Message("/deep");
    for (std::size_t i = 0; i < depth; ++i) packet = Bundle(Elements(std::move(packet)));
    return packet;
  };
  EXPECT_EQ(LinesOf(*nested(osc::kMaxBundleDepth)), "{\"address\":\"/deep\",\"args\":[]}\n");
  EXPECT_EQ(LinesOf(*nested(osc::kMaxBundleDepth + 1)),
            "bundle nesting is deeper than 128 levels\n");
}

// Every kind of line a packet's bytes can give: messages inside and outside bundles, the
// decoder's error, the decoder's own line for an unsupported tag before its error, and a line
// far longer than its packet.
TEST(Output, PacketBytesWriteEveryKindOfLine) {
  using namespace std::string_literals;
  using osc::test::BundleOf;
  // 5000 T tags make a line of about 130 KB from 5 KB, which goes out in pieces.
  const std::string manyTags = "/t\0\0"s + osc::test::Padded("," + std::string(5000, 'T'));
  std::string manyTagsLine = "{\"address\":\"/t\",\"args\":[";
  for (int i = 0; i < 5000; ++i) {
    manyTagsLine += i == 0 ? "" : ",";
    manyTagsLine += "{\"value\":true,\"type\":\"T\"}";
  }
  manyTagsLine += "]}\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"message", "/a\0\0,i\0\0\0\0\0\x07"s,
       "{\"address\":\"/a\",\"args\":[{\"value\":7,\"type\":\"i\"}]}\n"},
      {"bundle",
       BundleOf({"/a\0\0"s, BundleOf({"/b\0\0,s\0\0x<y\0"s}), "/c\0\0,f\0\0\x7f\xc0\0\0"s}),
       "{\"address\":\"/a\",\"args\":[]}\n"
       "{\"address\":\"/b\",\"args\":[{\"value\":\"x\\u003cy\",\"type\":\"s\"}]}\n"
       "message has no JSON form: NaN or infinite float\n"},
      {"not a packet", "junk", "OSC Packet must start with # for bundle or / for message\n"},
      {"unsupported tag", "/u\0\0,iS\0\0\0\0\0\x01"s,
       "unsupported osc type: S\nunsupported osc type: S\n"},
      {"a line far longer than its packet", BundleOf({"/a\0\0"s, manyTags, "/z\0\0"s}),
       "{\"address\":\"/a\",\"args\":[]}\n" + manyTagsLine + "{\"address\":\"/z\",\"args\":[]}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LinesOf(osc::test::View(c.bytes)), c.expected);
  }
}

// Keeps what the receivers hand the tap, and is the tap while it lives.
class RecordingTap final : public Tap {
 public:
  RecordingTap() { activeTap = this; }
  ~RecordingTap() override { activeTap = nullptr; }
  void message(const osc::MessageView& message, const IPv4Address&, std::string_view) override {
    messages.emplace_back(message.Address());
  }
  void error(std::string_view text) override { errors.emplace_back(text); }
  std::vector<std::string> messages;
  std::vector<std::string> errors;
};

// Every road of the printing path: its lines, what the tap is told, and what is counted.
TEST(Output, EveryRoadReachesTheLinesTheTapAndTheCountersAlike) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::function<void(LineBatch&)> print;
    std::string lines;
    std::vector<std::string> tapped;  // errors the tap is given
    std::uint64_t packets;
    std::uint64_t decodeErrors;
  };
  const std::string junk = "junk";
  const std::string unsupported = "/u\0\0,S\0\0x\0\0\0"s;
  const std::string message = "/a\0\0,\0\0\0"s;
  const auto packet = [](const std::string& bytes) {
    return [&bytes](LineBatch& batch) {
      printPacket(osc::test::View(bytes), PacketOrigin{}, ReceiverSettings{}, batch);
    };
  };
  const Case cases[] = {
      {"a message", packet(message), "{\"address\":\"/a\",\"args\":[]}\n", {}, 1, 0},
      {"a packet that does not decode",
       packet(junk),
       "OSC Packet must start with # for bundle or / for message\n",
       {"OSC Packet must start with # for bundle or / for message"},
       1,
       1},
      {"an unsupported tag",
       packet(unsupported),
       "unsupported osc type: S\nunsupported osc type: S\n",
       {"unsupported osc type: S"},
       1,
       1},
      {"an unusable packet",
       [](LineBatch& batch) { printUnusablePacket("frame too long: dropped", batch); },
       "frame too long: dropped\n",
       {"frame too long: dropped"},
       1,
       1},
      {"bytes that never became a packet",
       [](LineBatch& batch) { printReport("packet dropped: budget", batch); },
       "packet dropped: budget\n",
       {"packet dropped: budget"},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTap tap;
    const StatsSnapshot before = takeStatsSnapshot();
    OutputCapture capture;
    {
      LineBatch batch;
      c.print(batch);
    }
    EXPECT_EQ(capture.finish(), c.lines);
    EXPECT_EQ(tap.errors, c.tapped);
    EXPECT_EQ(tap.messages.size(), c.tapped.empty() ? 1u : 0u);
    const StatsSnapshot after = takeStatsSnapshot();
    EXPECT_EQ(after.packets - before.packets, c.packets);
    EXPECT_EQ(after.decodeErrors - before.decodeErrors, c.decodeErrors);
  }
}

// T tags make 26 bytes of JSON each from one byte of packet, so a line far beyond its frame
// stays within a packet of a few MB: one just within kMaxLineJSON prints whole, one just past
// it, or pushed past it by the members the options add, prints the one line that says so.
TEST(Output, MessageWhoseLineIsTooLongIsReportedInItsPlace) {
  // {"address":"/t","args":[...]} around n arguments {"value":true,"type":"T"}, comma-separated.
  const auto jsonSize = [](std::size_t n) { return 26 * n + 25; };
  const std::size_t within = (kMaxLineJSON - 25) / 26;
  ASSERT_LE(jsonSize(within), kMaxLineJSON);
  ASSERT_GT(jsonSize(within + 1), kMaxLineJSON);
  // Appended in place: g++ 12 at -O3 misreads `"/t\0\0"s + ...`'s growth path (-Wrestrict).
  const auto packet = [](std::size_t n) {
    std::string bytes("/t\0\0", 4);
    std::string tags(1, ',');
    tags.append(n, 'T');
    bytes += osc::test::Padded(tags);
    return bytes;
  };
  const OutputSettings plain;
  OutputSettings withSource;
  withSource.Source = true;
  PacketOrigin origin;
  origin.Source = {0x7F000001, 9};
  const std::string sourceMember = ",\"source\":\"127.0.0.1:9\"";
  const struct {
    const char* name;
    std::size_t tags;
    const OutputSettings& settings;
    std::string line;  // empty: the whole JSON line
  } cases[] = {
      {"just within the bound", within, plain, ""},
      {"just past it", within + 1, plain,
       "message too large to print: " + std::to_string(jsonSize(within + 1)) + " bytes of JSON\n"},
      {"past it with the source member", within, withSource,
       "message too large to print: " + std::to_string(jsonSize(within) + sourceMember.size()) +
           " bytes of JSON\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = packet(c.tags);
    OutputCapture capture;
    {
      LineBatch batch;
      appendPacketLines(osc::test::View(bytes), c.settings, origin, osc::OSCTypeSet::kCore, batch);
    }
    const std::string out = capture.finish();
    if (c.line.empty()) {
      ASSERT_EQ(out.size(), jsonSize(c.tags) + 1);
      EXPECT_EQ(out.substr(0, 50),
                "{\"address\":\"/t\",\"args\":[{\"value\":true,\"type\":\"T\"},");
      EXPECT_EQ(out.substr(out.size() - 29), ",{\"value\":true,\"type\":\"T\"}]}\n");
    } else {
      ASSERT_LT(out.size(), 100u) << "a line of " << out.size() << " bytes";
      EXPECT_EQ(out, c.line);
    }
  }
}

}  // namespace
}  // namespace veltrum
