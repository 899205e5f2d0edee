// Messages as the decoder gives them, with every value the JSON form can carry, for the tests
// that read JSON lines back; seeded, so a seed names one sequence.
#ifndef OSC_TEST_MESSAGE_GENERATOR_H_
#define OSC_TEST_MESSAGE_GENERATOR_H_

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "osc/packet.h"

namespace osc::test {

class MessageGenerator {
 public:
  /// With `optionalTypes`, arguments of S, c, m, t and arrays too, as the whole type set reads.
  explicit MessageGenerator(std::uint64_t seed, bool optionalTypes = false)
      : rng_(seed), tagSet_(optionalTypes ? kAllTags : kTags) {}

  OSCMessage Message() {
    // Appending rather than "/" + Text(): g++ 12 at -O3 sees a false overlap in the insert.
    std::string address = "/";
    address += Text();
    OSCMessage message(std::move(address));
    const std::uint64_t n = Below(7);
    for (std::uint64_t i = 0; i < n; ++i) message.Args.push_back(Arg());
    return message;
  }

  /// Every piece of text the JSON form treats apart: the characters it escapes, controls, 0x7F,
  /// UTF-8 of every length, U+2028 and U+2029, U+FFFD itself, and bytes that are not UTF-8.
  static constexpr std::array<std::string_view, 26> kPieces = {"a",
                                                               "Z9 ",
                                                               "\"",
                                                               "\\",
                                                               "<",
                                                               ">",
                                                               "&",
                                                               "/",
                                                               "\n",
                                                               "\t",
                                                               "\b",
                                                               "\f",
                                                               "\r",
                                                               "\x01",
                                                               "\x1f",
                                                               "\x7f",
                                                               "\xC3\xA9",
                                                               "\xE2\x82\xAC",
                                                               "\xF0\x9F\x98\x80",
                                                               "\xE2\x80\xA8",
                                                               "\xE2\x80\xA9",
                                                               "\xEF\xBF\xBD",
                                                               "\xFF",
                                                               "\x80",
                                                               "\xC3",
                                                               "\xED\xA0\x80"};

  // What the generated messages held, so a change to the generator cannot quietly narrow them.
  std::set<char> tags;
  std::set<std::size_t> pieces;
  std::set<std::size_t> blobLengthsMod3;
  bool sawNegativeZero = false;
  bool sawSubnormal = false;
  int deepestArray = 0;

 private:
  static constexpr std::string_view kTags = "ihfdsbrTFNI";
  static constexpr std::string_view kAllTags = "ihfdsbrTFNIScmt[";
  // Arrays nest at most this deep.
  static constexpr int kArrayDepth = 3;

  std::uint64_t Below(std::uint64_t n) { return rng_() % n; }

  std::string Text() {
    std::string s;
    for (std::uint64_t n = Below(6); n > 0; --n) {
      const std::size_t piece = Below(kPieces.size());
      pieces.insert(piece);
      s.append(kPieces[piece]);
    }
    return s;
  }

  // Any finite bit pattern, or one of the edges: zeros of both signs, the smallest subnormal,
  // the largest finite value.
  template <typename F, typename U>
  F Float() {
    constexpr std::array<U, 4> kEdges = {0, U{1} << (8 * sizeof(U) - 1), 1,
                                         std::bit_cast<U>(std::numeric_limits<F>::max())};
    F x;
    do {
      x = std::bit_cast<F>(Below(4) == 0 ? kEdges[Below(kEdges.size())] : static_cast<U>(rng_()));
    } while (!std::isfinite(x));
    sawNegativeZero |= x == 0 && std::signbit(x);
    sawSubnormal |= std::fpclassify(x) == FP_SUBNORMAL;
    return x;
  }

  template <typename I>
  I Integer() {
    if (Below(4) == 0) {
      return Below(2) == 0 ? std::numeric_limits<I>::min() : std::numeric_limits<I>::max();
    }
    return static_cast<I>(rng_());
  }

  // A character code: one of the characters the JSON form treats apart, or any 32 bits, which
  // are mostly no character at all.
  std::uint32_t Code() {
    constexpr std::array<std::uint32_t, 10> kCodes = {0,    1,    'a',    '"',     '<',
                                                      0x7F, 0xE9, 0x2028, 0x1F600, 0xFFFD};
    return Below(2) == 0 ? kCodes[Below(kCodes.size())] : static_cast<std::uint32_t>(rng_());
  }

  OSCArg Arg(int depth = 0) {
    const char tag = tagSet_[Below(tagSet_.size())];
    tags.insert(tag);
    OSCArg arg{{}, std::string(1, tag)};
    switch (tag) {
      case 'i':
        arg.Value = Integer<std::int32_t>();
        break;
      case 'h':
        arg.Value = Integer<std::int64_t>();
        break;
      case 'f':
        arg.Value = Float<float, std::uint32_t>();
        break;
      case 'd':
        arg.Value = Float<double, std::uint64_t>();
        break;
      case 's':
        arg.Value = Text();
        break;
      case 'b': {
        Bytes b(Below(10));
        for (auto& x : b) x = static_cast<std::uint8_t>(rng_());
        blobLengthsMod3.insert(b.size() % 3);
        arg.Value = std::move(b);
        break;
      }
      case 'r':
        arg.Value = OSCColor{};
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
      case 'c':
        arg.Value = OSCChar{Code()};
        break;
      case 'm':
        arg.Value = OSCMidi{static_cast<std::uint8_t>(rng_()), static_cast<std::uint8_t>(rng_()),
                            static_cast<std::uint8_t>(rng_()), static_cast<std::uint8_t>(rng_())};
        break;
      case 't':
        arg.Value = Below(4) == 0 ? OSCTimeTag::Immediately()
                                  : OSCTimeTag(static_cast<std::int32_t>(rng_()),
                                               static_cast<std::int32_t>(rng_()));
        break;
      case '[': {
        OSCArray array;
        if (depth < kArrayDepth) {
          for (std::uint64_t n = Below(4); n > 0; --n) array.Args.push_back(Arg(depth + 1));
        }
        deepestArray = std::max(deepestArray, depth + 1);
        arg.Value = std::move(array);
        break;
      }
    }
    return arg;
  }

  std::mt19937_64 rng_;
  std::string_view tagSet_;
};

}  // namespace osc::test

#endif  // OSC_TEST_MESSAGE_GENERATOR_H_
