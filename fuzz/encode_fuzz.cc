// Packets built from arbitrary bytes, encoded, and decoded again: whatever the packet model can
// hold with its values matching their tags, the encoder writes without a diagnostic line and the
// decoder reads back to an equal packet. The input is read as a recipe, one byte a choice (see
// Recipe); when it runs out every further choice is 0, so any input builds a packet.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "osc/osc.h"
#include "osc/packet.h"

namespace {

std::string gLines;
void captureLine(std::string_view line) { gLines += line; }

void check(bool ok) {
  if (!ok) __builtin_trap();
}

class Recipe {
 public:
  explicit Recipe(osc::ByteView bytes) : rest_(bytes) {}

  std::uint8_t Byte() {
    if (rest_.empty()) return 0;
    const std::uint8_t b = rest_[0];
    rest_ = rest_.subspan(1);
    return b;
  }
  std::uint32_t Word() {
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = w << 8 | Byte();
    return w;
  }
  std::uint64_t Long() { return std::uint64_t{Word()} << 32 | Word(); }
  // A text of up to 15 bytes with no zero byte, which a padded string cannot hold.
  std::string Text() {
    std::string text(Byte() % 16, '\0');
    for (char& c : text) c = static_cast<char>(Byte() | 1);
    return text;
  }
  osc::Bytes Blob() {
    osc::Bytes blob(Byte() % 16);
    for (std::uint8_t& b : blob) b = Byte();
    return blob;
  }

 private:
  osc::ByteView rest_;
};

constexpr std::string_view kTags = "ifsbhdrTFNIScmt[";
constexpr int kMaxArrayDepth = 4;
constexpr int kMaxBundleDepth = 4;

// An argument whose value is of the kind the decoder gives for its tag.
osc::OSCArg makeArg(Recipe& in, int arrays) {
  const char tag = kTags[in.Byte() % (arrays < kMaxArrayDepth ? kTags.size() : kTags.size() - 1)];
  osc::OSCArg arg;
  arg.Type = std::string(1, tag);
  switch (tag) {
    case 'i':
      arg.Value = static_cast<std::int32_t>(in.Word());
      break;
    case 'f':
      arg.Value = std::bit_cast<float>(in.Word());
      break;
    case 's':
    case 'S':
      arg.Value = in.Text();
      break;
    case 'b':
      arg.Value = in.Blob();
      break;
    case 'h':
      arg.Value = static_cast<std::int64_t>(in.Long());
      break;
    case 'd':
      arg.Value = std::bit_cast<double>(in.Long());
      break;
    case 'r':
      arg.Value = osc::OSCColor(in.Byte(), in.Byte(), in.Byte(), in.Byte());
      break;
    case 'T':
    case 'F':
      arg.Value = tag == 'T';
      break;
    case 'I':
      arg.Value = osc::OSCInt{2147483647};
      break;
    case 'c':
      arg.Value = osc::OSCChar{in.Word()};
      break;
    case 'm':
      arg.Value = osc::OSCMidi{in.Byte(), in.Byte(), in.Byte(), in.Byte()};
      break;
    case 't':
      arg.Value = osc::OSCTimeTag(static_cast<std::int32_t>(in.Word()),
                                  static_cast<std::int32_t>(in.Word()));
      break;
    case '[': {
      osc::OSCArray array;
      for (int n = in.Byte() % 4; n > 0; --n) array.Args.push_back(makeArg(in, arrays + 1));
      arg.Value = std::move(array);
      break;
    }
    default:
      break;  // N
  }
  return arg;
}

std::unique_ptr<osc::OSCPacket> makePacket(Recipe& in, int depth) {
  // A bundle needs an element to decode: the encoder writes an empty one, the decoder refuses it.
  if (depth < kMaxBundleDepth && in.Byte() % 4 == 0) {
    auto bundle = std::make_unique<osc::OSCBundle>();
    bundle->TimeTag =
        osc::OSCTimeTag(static_cast<std::int32_t>(in.Word()), static_cast<std::int32_t>(in.Word()));
    for (int n = 1 + in.Byte() % 4; n > 0; --n)
      bundle->Contents.push_back(makePacket(in, depth + 1));
    return bundle;
  }
  auto message = std::make_unique<osc::OSCMessage>("/" + in.Text());
  for (int n = in.Byte() % 8; n > 0; --n) message->Args.push_back(makeArg(in, 0));
  return message;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  osc::SetLineWriter(captureLine);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Recipe recipe(osc::ByteView(data, size));
  const std::unique_ptr<osc::OSCPacket> built = makePacket(recipe, 0);
  gLines.clear();
  const osc::Bytes bytes = built->ToBytes();
  check(gLines.empty());
  auto decoded = osc::PacketFromBytes(bytes, osc::OSCTypeSet::kAll);
  check(decoded.has_value() && gLines.empty());
  check(decoded->rest.empty() && *decoded->value == *built);
  // What the encoder writes is already in its one form: the decoded packet encodes alike.
  check(decoded->value->ToBytes() == bytes);
  return 0;
}
