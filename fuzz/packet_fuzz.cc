// Arbitrary bytes through the decoder, with the core type tags and with all of them, and the JSON
// writer, as a datagram or a SLIP frame would bring them. Besides crashes, leaks and undefined
// behaviour, it traps when a decoded packet breaks what the decoder promises or a JSON form could
// break the one-message-per-line output.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "osc/json.h"
#include "osc/osc.h"
#include "osc/packet.h"

namespace {

// The decoder's "unsupported osc type" lines would swamp the fuzzer's own output.
void discardLine(std::string_view) {}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void checkMessage(const osc::OSCMessage& message, std::string& json) {
  check(!message.Address.empty() && message.Address.front() == '/');
  for (const osc::OSCArg& arg : message.Args) check(arg.Type.size() == 1);

  json.clear();
  if (!osc::AppendJSON(message, json)) {
    check(json.empty());
    return;
  }
  check(json.starts_with("{\"address\":") && json.ends_with("]}"));
  // Every control byte is escaped, so no line break can split an output line.
  for (char c : json) check(static_cast<unsigned char>(c) >= 0x20);
}

void checkPacket(osc::ByteView bytes, osc::OSCTypeSet types) {
  auto packet = osc::PacketFromBytes(bytes, types);
  if (!packet) {
    check(!packet.error().text.empty());
    return;
  }
  check(packet->rest.empty() && packet->value != nullptr);

  // The walk keeps its own stack: the input decides how deep the bundles go.
  std::vector<const osc::OSCPacket*> pending{packet->value.get()};
  std::string json;
  while (!pending.empty()) {
    const osc::OSCPacket* p = pending.back();
    pending.pop_back();
    check(p != nullptr);
    if (const osc::OSCBundle* bundle = osc::AsBundle(*p)) {
      check(!bundle->Contents.empty());
      for (auto it = bundle->Contents.rbegin(); it != bundle->Contents.rend(); ++it) {
        pending.push_back(it->get());
      }
    } else {
      checkMessage(*osc::AsMessage(*p), json);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  osc::SetLineWriter(discardLine);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkPacket(osc::ByteView(data, size), osc::OSCTypeSet::kCore);
  checkPacket(osc::ByteView(data, size), osc::OSCTypeSet::kAll);
  return 0;
}
