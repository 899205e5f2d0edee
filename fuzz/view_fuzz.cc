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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const osc::ByteView bytes(data, size);
  gLines.clear();
  auto owned = osc::PacketFromBytes(bytes);
  const std::string ownedLines = gLines;
  gLines.clear();
  auto view = osc::PacketView::FromBytes(bytes);
  check(gLines == ownedLines);
  check(owned.has_value() == view.has_value());
  if (!owned) {
    check(owned.error() == view.error());
    osc::PacketView unused;
    osc::PacketView::Failure failure;
    check(!osc::PacketView::Read(bytes, unused, failure));
    check(failure.ToError() == owned.error());
    return 0;
  }

  auto ownedJSON = osc::ToJSON(*owned->value);
  auto viewJSON = osc::ToJSON(*view);
  check(ownedJSON.has_value() == viewJSON.has_value());
  check(ownedJSON ? *ownedJSON == *viewJSON : ownedJSON.error() == viewJSON.error());

  // Each message alone, as the receivers write them, whole and in pieces.
  const std::size_t pieceSize = size == 0 ? 1 : 1 + data[size - 1] % 64;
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
  return 0;
}
