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
// With `types` kAll the optional tags come too, arrays among them.
class Generator {
 public:
  // Bundles nest at most this deep, and so do arrays.
  static constexpr int kDepth = 4;

  Generator(std::uint64_t seed, OSCTypeSet types)
      : rng_(seed), kinds_(types == OSCTypeSet::kAll ? kAllTags : kCoreTags) {}

  std::unique_ptr<OSCPacket> Packet(int depthLeft) {
    if (depthLeft > 0 && Below(3) == 0) return Bundle(depthLeft);
    return Message();
  }

  // What the generated packets held, so a change to the generator cannot quietly narrow them.
  std::set<char> tags;
  std::set<std::size_t> stringLengthsMod4;
  std::set<std::size_t> blobLengthsMod4;
  int deepestBundle = 0;
  int deepestArray = 0;
  bool emptyArray = false;
  bool invalidChar = false;

 private:
  static constexpr std::string_view kCoreTags = "ihfdsbrTFNI";
  static constexpr std::string_view kAllTags = "ihfdsbrTFNIScmt[";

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
    for (std::uint64_t i = 0; i < n; ++i) message->Args.push_back(Arg(kDepth));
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

  // `depthLeft` arrays may still open inside this argument.
  OSCArg Arg(int depthLeft) {
    char tag = kinds_[Below(kinds_.size())];
    if (tag == '[' && depthLeft == 0) tag = 'N';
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
      case 'S':
        arg.Value = Text();
        break;
      case 'c': {
        // Mostly characters, and now and then any code at all, surrogates and beyond U+10FFFF.
        const auto code = static_cast<std::uint32_t>(Below(2) == 0 ? Below(0x110000) : rng_());
        invalidChar |= code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF);
        arg.Value = OSCChar{code};
        break;
      }
      case 'm':
        arg.Value = OSCMidi{static_cast<std::uint8_t>(rng_()), static_cast<std::uint8_t>(rng_()),
                            static_cast<std::uint8_t>(rng_()), static_cast<std::uint8_t>(rng_())};
        break;
      case 't':
        arg.Value =
            OSCTimeTag(static_cast<std::int32_t>(rng_()), static_cast<std::int32_t>(rng_()));
        break;
      case '[': {
        OSCArray array;
        const std::uint64_t n = Below(5);
        emptyArray |= n == 0;
        for (std::uint64_t i = 0; i < n; ++i) array.Args.push_back(Arg(depthLeft - 1));
        deepestArray = std::max(deepestArray, kDepth - depthLeft + 1);
        arg.Value = std::move(array);
        break;
      }
    }
    return arg;
  }

  std::mt19937_64 rng_;
  std::string_view kinds_;
};

// Encodes, decodes with `types` and encodes again: the same packet and the same bytes.
void RoundTrip(Generator& generate, OSCTypeSet types) {
  for (int i = 0; i < 3000; ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    const std::unique_ptr<OSCPacket> packet = generate.Packet(Generator::kDepth);
    const Bytes encoded = packet->ToBytes();
    auto decoded = PacketFromBytes(encoded, types);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
    ASSERT_TRUE(decoded->rest.empty());
    ASSERT_TRUE(*packet == *decoded->value);
    ASSERT_EQ(decoded->value->ToBytes(), encoded);
  }
  EXPECT_EQ(generate.stringLengthsMod4.size(), 4u);
  EXPECT_EQ(generate.blobLengthsMod4.size(), 4u);
  EXPECT_EQ(generate.deepestBundle, Generator::kDepth);
}

TEST(RoundTrip, GeneratedPackets) {
  Generator generate(20240611, OSCTypeSet::kCore);
  RoundTrip(generate, OSCTypeSet::kCore);
  EXPECT_EQ(generate.tags.size(), 11u);
  EXPECT_EQ(generate.deepestArray, 0);
}

TEST(RoundTrip, GeneratedPacketsWithEveryType) {
  Generator generate(20261221, OSCTypeSet::kAll);
  RoundTrip(generate, OSCTypeSet::kAll);
  EXPECT_EQ(generate.tags.size(), 16u);
  EXPECT_EQ(generate.deepestArray, Generator::kDepth);
  EXPECT_TRUE(generate.emptyArray);
  EXPECT_TRUE(generate.invalidChar);
}

}  // namespace
}  // namespace osc
