// Arbitrary text read as a JSON line. Whatever reads as a message encodes to bytes that decode,
// and from there the written line and the line read back agree for good: reading the writer's
// line, encoding and decoding gives that same line again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "osc/from_json.h"
#include "osc/json.h"
#include "osc/osc.h"
#include "osc/packet.h"

namespace {

void discardLine(std::string_view) {}

// The JSON line of the message that `message` encodes to, as the receiver would print it.
std::string throughTheWire(const osc::OSCMessage& message) {
  const osc::Bytes bytes = message.ToBytes();
  // The whole type set, as the reader takes the optional types too.
  auto decoded = osc::PacketFromBytes(bytes, osc::OSCTypeSet::kAll);
  if (!decoded) __builtin_trap();
  auto json = osc::ToJSON(*decoded->value);
  // Floats read from JSON digits are finite, so every message read has a JSON form.
  if (!json) __builtin_trap();
  return *json;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  osc::SetLineWriter(discardLine);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto first = osc::MessageFromJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!first) return 0;
  const std::string line = throughTheWire(*first);
  auto second = osc::MessageFromJSON(line);
  if (!second) __builtin_trap();
  if (throughTheWire(*second) != line) __builtin_trap();
  return 0;
}
