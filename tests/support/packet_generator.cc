/*
 * Draws random OSC packets from one seeded engine, going from packets to bundles or messages, from
 * messages to arguments and from arrays to further arguments. A depth budget passed down and
 * lowered by one per level ends both recursions. Each choice takes numbers from the shared rng_,
 * so adding, dropping or moving a draw changes what comes after it for the same seed. The helpers
 * also record what they produced in the public coverage fields, which add up over calls and are
 * not cleared here.
 */
#include "packet_generator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

namespace osc::test {
namespace {

// Tags are picked by index, so each of the 11 core tags is about equally likely; the full set has
// 16, and an array comes up once in 16 arguments.
constexpr std::string_view kCoreTags = "ihfdsbrTFNI";
constexpr std::string_view kAllTags = "ihfdsbrTFNIScmt[";

}  // namespace

PacketGenerator::PacketGenerator(std::uint64_t seed, OSCTypeSet types, Values values)
    : rng_(seed), tagSet_(types == OSCTypeSet::kAll ? kAllTags : kCoreTags), values_(values) {}

std::unique_ptr<OSCPacket> PacketGenerator::Packet() { return Packet(kDepth); }

std::unique_ptr<OSCPacket> PacketGenerator::Packet(int depthLeft) {
  // With no budget left the test stops before Below(3), so the result is a message without a draw.
  // Otherwise about one packet in three is a bundle.
  if (depthLeft == 0 || Below(3) != 0) return std::make_unique<OSCMessage>(Message());
  auto bundle = std::make_unique<OSCBundle>();
  bundle->TimeTag =
      OSCTimeTag(static_cast<std::int32_t>(rng_()), static_cast<std::int32_t>(rng_()));
  for (std::uint64_t n = 1 + Below(4); n > 0; --n) {
    bundle->Contents.push_back(Packet(depthLeft - 1));
  }
  // Counts levels from 1: the outermost bundle has depthLeft 4 and gives 4 - 4 + 1 = 1, the
  // innermost possible one has 1 and gives 4.
  deepestBundle = std::max(deepestBundle, kDepth - depthLeft + 1);
  return bundle;
}

OSCMessage PacketGenerator::Message() {
  // Appending rather than "/" + Text(): g++ 12 at -O3 sees a false overlap in the insert.
  std::string address = "/";
  address += Text();
  OSCMessage message(std::move(address));
  // Arguments start with the full budget however deep the message lies, so array nesting is
  // counted apart from bundle nesting.
  for (std::uint64_t n = Below(9); n > 0; --n) message.Args.push_back(Arg(kDepth));
  return message;
}

std::string PacketGenerator::Text() {
  std::string s;
  if (values_ == Values::kWithJSONForm) {
    for (std::uint64_t n = Below(6); n > 0; --n) {
      // Pieces are drawn independently and may join: "\xC3" followed by "\x80" forms one valid
      // two-byte character, though neither is valid alone.
      const std::size_t piece = Below(kPieces.size());
      pieces.insert(piece);
      s.append(kPieces[piece]);
    }
  } else {
    // Any bytes but zero, UTF-8 or not; lengths 0 to 12 cover every remainder mod 4.
    s.resize(Below(13));
    for (char& c : s) c = static_cast<char>(1 + Below(255));
  }
  return s;
}

// Half of them from the edges (NaN payloads, signs of zero, infinities, subnormals, the largest
// finite value), the rest any bit pattern; with a JSON form, finite ones only.
template <typename F, typename U, std::size_t N>
F PacketGenerator::Float(const std::array<U, N>& edges) {
  F x;
  // Draws again until the value is finite where a JSON form is needed. Both edge tables hold
  // finite values, so the loop can end through them too.
  do {
    x = std::bit_cast<F>(Below(2) == 0 ? edges[Below(edges.size())] : static_cast<U>(rng_()));
  } while (values_ == Values::kWithJSONForm && !std::isfinite(x));
  // Negative zero compares equal to 0, so only the sign bit tells the two zeros apart.
  sawNegativeZero |= x == 0 && std::signbit(x);
  sawSubnormal |= std::fpclassify(x) == FP_SUBNORMAL;
  return x;
}

template <typename I>
I PacketGenerator::Integer() {
  // One value in four is an extreme, split evenly between the lowest and the highest, since plain
  // random bits would hardly ever hit them.
  if (Below(4) == 0) {
    return Below(2) == 0 ? std::numeric_limits<I>::min() : std::numeric_limits<I>::max();
  }
  return static_cast<I>(rng_());
}

// A character code: one the JSON form treats apart, any character, or any 32 bits, which are
// mostly no character at all (surrogates, beyond U+10FFFF).
std::uint32_t PacketGenerator::Code() {
  constexpr std::array<std::uint32_t, 10> kCodes = {0,    1,    'a',    '"',     '<',
                                                    0x7F, 0xE9, 0x2028, 0x1F600, 0xFFFD};
  std::uint32_t code;
  switch (Below(3)) {
    case 0:
      code = kCodes[Below(kCodes.size())];
      break;
    case 1:
      code = static_cast<std::uint32_t>(Below(0x110000));
      break;
    default:
      code = static_cast<std::uint32_t>(rng_());
      break;
  }
  // Checked on the final code, because the middle case can also land on a surrogate.
  invalidChar |= code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF);
  return code;
}

OSCArg PacketGenerator::Arg(int depthLeft) {
  char tag = tagSet_[Below(tagSet_.size())];
  // Replaced rather than drawn again, and before the tag is recorded, so that tags holds only what
  // was really made.
  if (tag == '[' && depthLeft == 0) tag = 'N';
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
      arg.Value = Float<float>(std::array<std::uint32_t, 9>{
          0x7FC00000, 0x7F800001, 0xFFBFFFFF, 0x80000000, 0x00000000, 0x7F800000, 0xFF800000,
          0x00000001, std::bit_cast<std::uint32_t>(std::numeric_limits<float>::max())});
      break;
    case 'd':
      arg.Value = Float<double>(std::array<std::uint64_t, 9>{
          0x7FF8000000000000, 0x7FF0000000000001, 0xFFF7FFFFFFFFFFFF, 0x8000000000000000, 0,
          0x7FF0000000000000, 0xFFF0000000000000, 1,
          std::bit_cast<std::uint64_t>(std::numeric_limits<double>::max())});
      break;
    case 's':
    case 'S': {
      std::string s = Text();
      stringLengthsMod4.insert(s.size() % 4);
      arg.Value = std::move(s);
      break;
    }
    case 'b': {
      // Lengths 0 to 12 reach every remainder mod 3 and mod 4, the empty blob included.
      Bytes b(Below(13));
      for (auto& x : b) x = static_cast<std::uint8_t>(rng_());
      blobLengthsMod3.insert(b.size() % 3);
      blobLengthsMod4.insert(b.size() % 4);
      arg.Value = std::move(b);
      break;
    }
    case 'r':
      // The JSON form of a colour is {}, so only the zero colour reads back.
      arg.Value =
          values_ == Values::kWithJSONForm
              ? OSCColor{}
              : OSCColor(static_cast<std::uint8_t>(rng_()), static_cast<std::uint8_t>(rng_()),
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
      const std::uint64_t n = Below(5);
      emptyArray |= n == 0;
      // Each element may be an array itself, with one level less to spend; at 0 the tag swap above
      // ends the nesting.
      for (std::uint64_t i = 0; i < n; ++i) array.Args.push_back(Arg(depthLeft - 1));
      deepestArray = std::max(deepestArray, kDepth - depthLeft + 1);
      arg.Value = std::move(array);
      break;
    }
  }
  return arg;
}

}  // namespace osc::test
