// Arbitrary bytes decoded, encoded, and decoded again: whatever the decoder accepts, the encoder
// writes back without a diagnostic line, in a form that decodes to an equal packet with the same
// JSON form, and that encodes to the same bytes once more. Packets are compared with ==, which is
// defined for packets of every depth.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "osc/json.h"
#include "osc/osc.h"
#include "osc/packet.h"

namespace {

std::string gLines;
void captureLine(std::string_view line) { gLines += line; }

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  osc::SetLineWriter(captureLine);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every type tag is read, the optional ones too; whatever the core set alone reads, the whole
  // set reads alike.
  const osc::ByteView input(data, size);
  auto core = osc::PacketFromBytes(input, osc::OSCTypeSet::kCore);
  auto first = osc::PacketFromBytes(input, osc::OSCTypeSet::kAll);
  check(!core || (first && *core->value == *first->value));
  if (!first) return 0;
  gLines.clear();
  const osc::Bytes encoded = first->value->ToBytes();
  check(gLines.empty());
  auto second = osc::PacketFromBytes(encoded, osc::OSCTypeSet::kAll);
  check(second.has_value() && second->rest.empty() && *second->value == *first->value);
  auto firstJSON = osc::ToJSON(*first->value);
  auto secondJSON = osc::ToJSON(*second->value);
  check(firstJSON.has_value() == secondJSON.has_value());
  check(!firstJSON || *firstJSON == *secondJSON);
  // The input itself may differ from `encoded` (padding that was not zero, bytes after the last
  // argument, a missing type tag string); one pass through the codec settles it for good.
  check(second->value->ToBytes() == encoded);
  return 0;
}
