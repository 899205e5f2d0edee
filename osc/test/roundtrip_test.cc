// Encoding and decoding undo each other, over many generated packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "osc/osc.h"
#include "osc/packet.h"
#include "src/access.h"

namespace osc {
namespace {

using detail::CodecAccess;

// Packets as the decoder makes them: every Type one known tag with the value kind it decodes
// to, bundles never empty. The engine is fixed by the standard, so a seed names one sequence.
class Generator {
 public:
  // Bundles nest at most this deep.
  static constexpr int kDepth = 4;

  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::unique_ptr<OSCPacket> Packet(int depthLeft) {
    if (depthLeft > 0 && Below(3) == 0) return Bundle(depthLeft);
    return Message();
  }

  // What the generated packets held, so a change to the generator cannot quietly narrow them.
  std::set<char> tags;
  std::set<std::size_t> stringLengthsMod4;
  std::set<std::size_t> blobLengthsMod4;
  int deepestBundle = 0;

 private:
  static constexpr std::string_view kTags = "ihfdsbrTFNI";

  std::uint64_t Below(std::uint64_t n) { return rng_() % n; }

  std::unique_ptr<OSCBundle> Bundle(int depthLeft) {
    auto bundle = std::make_unique<OSCBundle>();
    bundle->TimeTag = CodecAccess::MakeTimeTag(static_cast<std::int32_t>(rng_()),
                                               static_cast<std::int32_t>(rng_()));
    const std::uint64_t n = 1 + Below(4);
    for (std::uint64_t i = 0; i < n; ++i) bundle->Contents.push_back(Packet(depthLeft - 1));
    deepestBundle = std::max(deepestBundle, kDepth - depthLeft + 1);
    return bundle;
  }

  std::unique_ptr<OSCMessage> Message() {
    // Appending rather than "/" + Text(): g++ 12 at -O3 sees a false overlap in the insert.
    std::string address = "/";
    address += Text();
    auto message = std::make_unique<OSCMessage>(std::move(address));
    const std::uint64_t n = Below(9);
    for (std::uint64_t i = 0; i < n; ++i) message->Args.push_back(Arg());
    return message;
  }

  // Any bytes but zero, valid UTF-8 or not; lengths 0 to 12 cover every remainder mod 4.
  std::string Text() {
    std::string s(Below(13), '\0');
    for (char& c : s) c = static_cast<char>(1 + Below(255));
    return s;
  }

  template <typename F, typename U>
  F Float(const std::array<U, 8>& specials) {
    // Half of them from the edges (NaN payloads, signs of zero, infinities, subnormals), the
    // rest any bit pattern at all.
    const U bits = Below(2) == 0 ? specials[Below(specials.size())] : static_cast<U>(rng_());
    return std::bit_cast<F>(bits);
  }

  OSCArg Arg() {
    const char tag = kTags[Below(kTags.size())];
    tags.insert(tag);
    OSCArg arg{{}, std::string(1, tag)};
    switch (tag) {
      case 'i':
        arg.Value = static_cast<std::int32_t>(rng_());
        break;
      case 'h':
        arg.Value = static_cast<std::int64_t>(rng_());
        break;
      case 'f':
        arg.Value = Float<float>(std::array<std::uint32_t, 8>{0x7FC00000, 0x7F800001, 0xFFBFFFFF,
                                                              0x80000000, 0x00000000, 0x7F800000,
                                                              0xFF800000, 0x00000001});
        break;
      case 'd':
        arg.Value = Float<double>(std::array<std::uint64_t, 8>{
            0x7FF8000000000000, 0x7FF0000000000001, 0xFFF7FFFFFFFFFFFF, 0x8000000000000000, 0,
            0x7FF0000000000000, 0xFFF0000000000000, 1});
        break;
      case 's': {
        std::string s = Text();
        stringLengthsMod4.insert(s.size() % 4);
        arg.Value = std::move(s);
        break;
      }
      case 'b': {
        Bytes b(Below(13));
        for (auto& x : b) x = static_cast<std::uint8_t>(rng_());
        blobLengthsMod4.insert(b.size() % 4);
        arg.Value = std::move(b);
        break;
      }
      case 'r':
        arg.Value = CodecAccess::MakeColor(
            static_cast<std::uint8_t>(rng_()), static_cast<std::uint8_t>(rng_()),
            static_cast<std::uint8_t>(rng_()), static_cast<std::uint8_t>(rng_()));
        break;
      case 'T':
        arg.Value = true;
        break;
      case 'F':
        arg.Value = false;
        break;
      case 'N':
        break;
      case 'I':
        arg.Value = OSCInt{2147483647};
        break;
    }
    return arg;
  }

  std::mt19937_64 rng_;
};

bool SameValue(const OSCValue& a, const OSCValue& b) {
  if (a.index() != b.index()) return false;
  // Bit for bit, so NaN payloads and the sign of zero count.
  if (const auto* x = std::get_if<float>(&a)) {
    return std::bit_cast<std::uint32_t>(*x) == std::bit_cast<std::uint32_t>(std::get<float>(b));
  }
  if (const auto* x = std::get_if<double>(&a)) {
    return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(std::get<double>(b));
  }
  return a == b;
}

// Where two packets first differ, as a path such as "[2][0].Args[3]"; empty when they are equal.
std::string Difference(const OSCPacket& a, const OSCPacket& b, const std::string& path = "") {
  if (a.kind() != b.kind()) return path + " kind";
  if (const OSCMessage* ma = AsMessage(a)) {
    const OSCMessage& mb = *AsMessage(b);
    if (ma->Address != mb.Address) return path + ".Address";
    if (ma->Args.size() != mb.Args.size()) return path + ".Args size";
    for (std::size_t i = 0; i < ma->Args.size(); ++i) {
      const std::string at = path + ".Args[" + std::to_string(i) + "]";
      if (ma->Args[i].Type != mb.Args[i].Type) return at + ".Type";
      if (!SameValue(ma->Args[i].Value, mb.Args[i].Value)) return at + ".Value";
    }
    return "";
  }
  const OSCBundle& ba = *AsBundle(a);
  const OSCBundle& bb = *AsBundle(b);
  if (!(ba.TimeTag == bb.TimeTag)) return path + ".TimeTag";
  if (ba.Contents.size() != bb.Contents.size()) return path + ".Contents size";
  for (std::size_t i = 0; i < ba.Contents.size(); ++i) {
    std::string d =
        Difference(*ba.Contents[i], *bb.Contents[i], path + "[" + std::to_string(i) + "]");
    if (!d.empty()) return d;
  }
  return "";
}

TEST(RoundTrip, DifferenceSeesEveryField) {
  // The comparison is the test's own code: each field it must not miss, changed on its own.
  auto base = [] {
    auto inner = std::make_unique<OSCBundle>();
    inner->Contents.push_back(std::make_unique<OSCMessage>(
        "/m", std::vector<OSCArg>{
                  {std::numeric_limits<float>::quiet_NaN(), "f"}, {0.0, "d"}, {OSCInt{1}, "I"}}));
    auto outer = std::make_unique<OSCBundle>();
    outer->Contents.push_back(std::move(inner));
    return outer;
  };
  auto message = [](OSCBundle& b) -> OSCMessage& {
    return static_cast<OSCMessage&>(*static_cast<OSCBundle&>(*b.Contents[0]).Contents[0]);
  };
  const auto same = base();
  EXPECT_EQ(Difference(*same, *base()), "");

  struct Row {
    const char* name;
    void (*change)(OSCBundle&, OSCMessage&);
    const char* where;
  };
  const Row rows[] = {
      {"address", [](OSCBundle&, OSCMessage& m) { m.Address = "/n"; }, "[0][0].Address"},
      {"NaN payload",
       [](OSCBundle&, OSCMessage& m) { m.Args[0].Value = std::bit_cast<float>(0x7FC00001u); },
       "[0][0].Args[0].Value"},
      {"sign of zero", [](OSCBundle&, OSCMessage& m) { m.Args[1].Value = -0.0; },
       "[0][0].Args[1].Value"},
      {"int against int64", [](OSCBundle&, OSCMessage& m) { m.Args[2].Value = std::int64_t{1}; },
       "[0][0].Args[2].Value"},
      // A fresh string moved in: g++ 12 at -O3 sees a false overlap in assigning the literal.
      {"type", [](OSCBundle&, OSCMessage& m) { m.Args[2].Type = std::string("N"); },
       "[0][0].Args[2].Type"},
      {"argument count", [](OSCBundle&, OSCMessage& m) { m.Args.pop_back(); }, "[0][0].Args size"},
      {"time tag", [](OSCBundle& b, OSCMessage&) { b.TimeTag = CodecAccess::MakeTimeTag(0, 1); },
       ".TimeTag"},
      {"element count",
       [](OSCBundle& b, OSCMessage&) { b.Contents.push_back(std::make_unique<OSCMessage>("/")); },
       ".Contents size"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto changed = base();
    row.change(*changed, message(*changed));
    EXPECT_EQ(Difference(*same, *changed), row.where);
  }
}

TEST(RoundTrip, GeneratedPackets) {
  Generator generate(20240611);
  for (int i = 0; i < 3000; ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    const std::unique_ptr<OSCPacket> packet = generate.Packet(Generator::kDepth);
    const Bytes encoded = packet->ToBytes();
    auto decoded = PacketFromBytes(encoded);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
    ASSERT_TRUE(decoded->rest.empty());
    ASSERT_EQ(Difference(*packet, *decoded->value), "");
    ASSERT_EQ(decoded->value->ToBytes(), encoded);
  }
  EXPECT_EQ(generate.tags.size(), 11u);
  EXPECT_EQ(generate.stringLengthsMod4.size(), 4u);
  EXPECT_EQ(generate.blobLengthsMod4.size(), 4u);
  EXPECT_EQ(generate.deepestBundle, Generator::kDepth);
}

}  // namespace
}  // namespace osc
