// Packets as the decoder gives them, generated from a seed: every Type one known tag with the
// value kind it decodes to, bundles never empty. The engine is fixed by the standard, so a seed
// names one sequence on every platform. The generator records what it made, so a test can
// assert its coverage and a change to the generator cannot quietly narrow it.
#ifndef VELTRUM_TESTS_SUPPORT_PACKET_GENERATOR_H_
#define VELTRUM_TESTS_SUPPORT_PACKET_GENERATOR_H_

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>

#include "osc/osc.h"
#include "osc/packet.h"

namespace osc::test {

/// Which values the arguments take.
enum class Values {
  /// Anything the bytes can carry: NaN payloads and infinities, strings of any bytes but NUL,
  /// colours and time tags of any bits.
  kAny,
  /// Only values whose JSON line reads back to the same bytes: finite floats, the zero colour,
  /// text made of the pieces the JSON form treats apart (kPieces).
  kWithJSONForm,
};

class PacketGenerator {
 public:
  /// Bundles nest at most this deep, and so do arrays.
  static constexpr int kDepth = 4;

  /// Arguments take the tags of `types`: with kAll the optional ones too, arrays among them.
  PacketGenerator(std::uint64_t seed, OSCTypeSet types, Values values);

  /// A message, or now and then a bundle of up to four packets, nested up to kDepth.
  std::unique_ptr<OSCPacket> Packet();
  /// A message of up to eight arguments.
  OSCMessage Message();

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

  // What the generated packets held.
  std::set<char> tags;
  std::set<std::size_t> pieces;  // indices into kPieces, with kWithJSONForm
  std::set<std::size_t> stringLengthsMod4;
  std::set<std::size_t> blobLengthsMod3;
  std::set<std::size_t> blobLengthsMod4;
  int deepestBundle = 0;
  int deepestArray = 0;
  bool emptyArray = false;
  bool invalidChar = false;
  bool sawNegativeZero = false;
  bool sawSubnormal = false;

 private:
  std::uint64_t Below(std::uint64_t n) { return rng_() % n; }
  std::unique_ptr<OSCPacket> Packet(int depthLeft);
  std::string Text();
  template <typename F, typename U, std::size_t N>
  F Float(const std::array<U, N>& edges);
  template <typename I>
  I Integer();
  std::uint32_t Code();
  // `depthLeft` arrays may still open inside this argument.
  OSCArg Arg(int depthLeft);

  std::mt19937_64 rng_;
  std::string_view tagSet_;
  Values values_;
};

}  // namespace osc::test

#endif  // VELTRUM_TESTS_SUPPORT_PACKET_GENERATOR_H_
