// Arbitrary bytes through the decoder, with the core type tags and with all of them, and the JSON
// writer, as a datagram or a SLIP frame would bring them. Besides crashes, leaks and undefined
// behaviour, it traps when a decoded packet breaks what the decoder promises, when a JSON form
// could break the one-message-per-line output, or when the JSON writer gives different texts for
// the same message: from the owned tree and from the view, whole and in pieces of a size the
// input chooses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "osc/json.h"
#include "osc/osc.h"
#include "osc/packet.h"
#include "osc/view.h"

namespace {

std::string gLines;
void captureLine(std::string_view line) { gLines += line; }

void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Joined : osc::JSONPieces {
  void Write(std::string_view piece) override { text += piece; }
  std::string text;
};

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

// The view's JSON forms: the packet's as the owned tree's, and each message's whole and pieced.
void checkView(osc::ByteView bytes, const osc::OSCPacket& owned, osc::OSCTypeSet types) {
  osc::PacketView view;
  osc::PacketView::Failure failure;
  check(osc::PacketView::Read(bytes, view, failure, types));
  auto ownedJSON = osc::ToJSON(owned);
  auto viewJSON = osc::ToJSON(view);
  check(ownedJSON.has_value() == viewJSON.has_value());
  check(ownedJSON ? *ownedJSON == *viewJSON : ownedJSON.error() == viewJSON.error());

  const std::size_t pieceSize = bytes.empty() ? 1 : 1 + bytes.back() % 64;
  for (const osc::MessageView& m : osc::Messages(view)) {
    std::string whole;
    const bool has = osc::AppendJSON(m, whole);
    check(has == osc::HasJSONForm(m));
    check(whole.size() <= osc::JSONSizeBound(m));
    Joined pieces;
    std::string rest;
    check(osc::AppendJSON(m, rest, pieces, pieceSize) == has);
    check(pieces.text + rest == whole);
  }
}

void checkPacket(osc::ByteView bytes, osc::OSCTypeSet types) {
  gLines.clear();
  auto packet = osc::PacketFromBytes(bytes, types);
  if (!packet) {
    const std::string& text = packet.error().text;
    check(!text.empty());
    // The one line the decoder writes is an unsupported tag's, with the error's own text.
    check(gLines.empty() != text.starts_with("unsupported osc type: "));
    check(gLines.empty() || gLines == text + "\n");
    return;
  }
  check(gLines.empty());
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
  checkView(bytes, *packet->value, types);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  osc::SetLineWriter(captureLine);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkPacket(osc::ByteView(data, size), osc::OSCTypeSet::kCore);
  checkPacket(osc::ByteView(data, size), osc::OSCTypeSet::kAll);
  return 0;
}
