// The owned decoder and the views, side by side on arbitrary bytes: the same error text and the
// same codec lines, or the same JSON form (the whole packet's, and each message's, whole and in
// pieces of a size the input chooses). Any difference traps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "osc/json.h"
#include "osc/osc.h"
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  osc::SetLineWriter(captureLine);
  return 0;
}

namespace {

void compare(osc::ByteView bytes, osc::OSCTypeSet types) {
  gLines.clear();
  auto owned = osc::PacketFromBytes(bytes, types);
  const std::string ownedLines = gLines;
  gLines.clear();
  auto view = osc::PacketView::FromBytes(bytes, types);
  check(gLines == ownedLines);
  check(owned.has_value() == view.has_value());
  if (!owned) {
    check(owned.error() == view.error());
    osc::PacketView unused;
    osc::PacketView::Failure failure;
    check(!osc::PacketView::Read(bytes, unused, failure, types));
    check(failure.ToError() == owned.error());
    return;
  }

  auto ownedJSON = osc::ToJSON(*owned->value);
  auto viewJSON = osc::ToJSON(*view);
  check(ownedJSON.has_value() == viewJSON.has_value());
  check(ownedJSON ? *ownedJSON == *viewJSON : ownedJSON.error() == viewJSON.error());

  // Each message alone, as the receivers write them, whole and in pieces.
  const std::size_t pieceSize = bytes.empty() ? 1 : 1 + bytes.back() % 64;
  for (const osc::MessageView& m : osc::Messages(*view)) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const osc::ByteView bytes(data, size);
  compare(bytes, osc::OSCTypeSet::kCore);
  compare(bytes, osc::OSCTypeSet::kAll);
  return 0;
}
