// Arbitrary bytes decoded, encoded, and decoded again: whatever the decoder accepts, the encoder
// writes back in a form that the decoder accepts and that encodes to the same bytes once more.
// Packets are compared with ==, which is defined for packets of every depth.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "osc/osc.h"
#include "osc/packet.h"

namespace {

// The decoder's "unsupported osc type" lines would swamp the fuzzer's own output.
void discardLine(std::string_view) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  osc::SetLineWriter(discardLine);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every type tag is read, the optional ones too; whatever the core set alone reads, the whole
  // set reads alike.
  const osc::ByteView input(data, size);
  auto core = osc::PacketFromBytes(input, osc::OSCTypeSet::kCore);
  auto first = osc::PacketFromBytes(input, osc::OSCTypeSet::kAll);
  if (core && !(first && *core->value == *first->value)) __builtin_trap();
  if (!first) return 0;
  const osc::Bytes encoded = first->value->ToBytes();
  auto second = osc::PacketFromBytes(encoded, osc::OSCTypeSet::kAll);
  if (!second) __builtin_trap();
  // The input itself may differ from `encoded` (padding that was not zero, bytes after the last
  // argument, a missing type tag string); one pass through the codec settles it for good.
  if (second->value->ToBytes() != encoded) __builtin_trap();
  return 0;
}
