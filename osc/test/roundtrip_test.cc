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

namespace osc {
namespace {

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
    bundle->TimeTag =
        OSCTimeTag(static_cast<std::int32_t>(rng_()), static_cast<std::int32_t>(rng_()));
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
        arg.Value = OSCColor(static_cast<std::uint8_t>(rng_()), static_cast<std::uint8_t>(rng_()),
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

TEST(RoundTrip, GeneratedPackets) {
  Generator generate(20240611);
  for (int i = 0; i < 3000; ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    const std::unique_ptr<OSCPacket> packet = generate.Packet(Generator::kDepth);
    const Bytes encoded = packet->ToBytes();
    auto decoded = PacketFromBytes(encoded);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
    ASSERT_TRUE(decoded->rest.empty());
    ASSERT_TRUE(*packet == *decoded->value);
    ASSERT_EQ(decoded->value->ToBytes(), encoded);
  }
  EXPECT_EQ(generate.tags.size(), 11u);
  EXPECT_EQ(generate.stringLengthsMod4.size(), 4u);
  EXPECT_EQ(generate.blobLengthsMod4.size(), 4u);
  EXPECT_EQ(generate.deepestBundle, Generator::kDepth);
}

}  // namespace
}  // namespace osc
