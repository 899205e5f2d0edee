// Encoding and decoding undo each other, over many generated packets.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "osc/osc.h"
#include "osc/packet.h"
#include "packet_generator.h"

namespace osc {
namespace {

using test::PacketGenerator;
using test::Values;

// Encodes, decodes with `types` and encodes again: the same packet and the same bytes.
void RoundTrip(PacketGenerator& generate, OSCTypeSet types) {
  for (int i = 0; i < 3000; ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    const std::unique_ptr<OSCPacket> packet = generate.Packet();
    const Bytes encoded = packet->ToBytes();
    // The same type set must be used here as in the generator, or a generated optional tag would
    // fail to decode as unsupported.
    auto decoded = PacketFromBytes(encoded, types);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
    ASSERT_TRUE(decoded->rest.empty());
    // A failed ASSERT leaves this function at the first bad packet, but the calling test goes on
    // to its own expectations.
    ASSERT_TRUE(*packet == *decoded->value);
    ASSERT_EQ(decoded->value->ToBytes(), encoded);
  }
  // Guards the generator's coverage: string and blob lengths must have hit all four remainders
  // modulo 4, and so every amount of padding.
  EXPECT_EQ(generate.stringLengthsMod4.size(), 4u);
  EXPECT_EQ(generate.blobLengthsMod4.size(), 4u);
  EXPECT_EQ(generate.deepestBundle, PacketGenerator::kDepth);
}

TEST(RoundTrip, GeneratedPackets) {
  PacketGenerator generate(20240611, OSCTypeSet::kCore, Values::kAny);
  RoundTrip(generate, OSCTypeSet::kCore);
  // The core tags are the eleven i, f, s, b, h, d, r, T, F, N and I.
  EXPECT_EQ(generate.tags.size(), 11u);
  EXPECT_EQ(generate.deepestArray, 0);
}

TEST(RoundTrip, GeneratedPacketsWithEveryType) {
  PacketGenerator generate(20261221, OSCTypeSet::kAll, Values::kAny);
  RoundTrip(generate, OSCTypeSet::kAll);
  // The five more are S, c, m, t and the array.
  EXPECT_EQ(generate.tags.size(), 16u);
  EXPECT_EQ(generate.deepestArray, PacketGenerator::kDepth);
  EXPECT_TRUE(generate.emptyArray);
  EXPECT_TRUE(generate.invalidChar);
}

}  // namespace
}  // namespace osc
