// OSC 1.0 atoms, argument reading, and the packet entry point, reading through the views.
#include "osc/osc.h"

#include <bit>
#include <cassert>
#include <cstring>
#include <utility>

#include "big_endian.h"
#include "decode_detail.h"
#include "osc/bundle.h"
#include "osc/message.h"
#include "osc/view.h"

namespace osc {

using detail::padTo4;
using detail::storeBE32;
using detail::storeBE64;

namespace {

// One atom, read as the argument of `tag`: the decoder's check, then the view's reading.
template <typename T, typename Get>
Result<Read<T>> readAtom(ByteView bytes, std::string_view tag, Get get) {
  std::size_t size = 0;
  detail::Failure failure;
  // The check runs before any view is made, because the view reads the bytes without a result that
  // could report failure. It also sets `size`, which cuts the input in two: the argument's own
  // bytes and the rest. `tag` must not be empty, since its first character picks the reading.
  if (!detail::checkArgument(bytes, tag, OSCTypeSet::kCore, size, failure)) {
    return failure.ToError();
  }
  return Read<T>{get(ArgView(tag[0], bytes.first(size))), bytes.subspan(size)};
}

}  // namespace

// The text is copied, so the result stays valid after `bytes` is gone.
Result<Read<std::string>> readOSCString(ByteView bytes) {
  return readAtom<std::string>(bytes, "s", [](ArgView a) { return std::string(a.String()); });
}

Result<Read<std::int32_t>> readOSCInt32(ByteView bytes) {
  return readAtom<std::int32_t>(bytes, "i", [](ArgView a) { return a.Int32(); });
}

Result<Read<std::int64_t>> readOSCInt64(ByteView bytes) {
  return readAtom<std::int64_t>(bytes, "h", [](ArgView a) { return a.Int64(); });
}

Result<Read<float>> readOSCFloat32(ByteView bytes) {
  return readAtom<float>(bytes, "f", [](ArgView a) { return a.Float32(); });
}

Result<Read<double>> readOSCFloat64(ByteView bytes) {
  return readAtom<double>(bytes, "d", [](ArgView a) { return a.Float64(); });
}

Result<Read<OSCColor>> readOSCColor(ByteView bytes) {
  return readAtom<OSCColor>(bytes, "r", [](ArgView a) { return a.Color(); });
}

// Unlike the string, the value is a view into `bytes`, so the caller must keep that buffer alive
// while using it.
Result<Read<ByteView>> readOSCBlob(ByteView bytes) {
  return readAtom<ByteView>(bytes, "b", [](ArgView a) { return a.Blob(); });
}

// Two big-endian 32-bit halves, seconds first. The second read starts where the first stopped, so
// six bytes give the seconds but fail on the fraction, with that read's error.
Result<Read<OSCTimeTag>> readOSCTimeTag(ByteView bytes) {
  auto seconds = readOSCInt32(bytes);
  if (!seconds) return seconds.error();
  auto fraction = readOSCInt32(seconds->rest);
  if (!fraction) return fraction.error();
  return Read<OSCTimeTag>{OSCTimeTag(seconds->value, fraction->value), fraction->rest};
}

Bytes stringToOSCBytes(std::string_view rawString) {
  // The terminator and padding together are one to four zero bytes.
  Bytes out(padTo4(rawString.size() + 1), 0);
  // Only the text is copied; the zeros already in `out` end and pad it. "abc" takes 4 bytes,
  // "abcd" takes 8, and an empty string takes 4.
  std::memcpy(out.data(), rawString.data(), rawString.size());
  return out;
}

Bytes int32ToOSCBytes(std::int32_t number) {
  Bytes out(4);
  storeBE32(out.data(), static_cast<std::uint32_t>(number));
  return out;
}

Bytes int64ToOSCBytes(std::int64_t number) {
  Bytes out(8);
  storeBE64(out.data(), static_cast<std::uint64_t>(number));
  return out;
}

Bytes float32ToOSCBytes(float number) {
  Bytes out(4);
  storeBE32(out.data(), std::bit_cast<std::uint32_t>(number));
  return out;
}

Bytes float64ToOSCBytes(double number) {
  Bytes out(8);
  storeBE64(out.data(), std::bit_cast<std::uint64_t>(number));
  return out;
}

// The count in front excludes the padding: 5 bytes of data give a count of 5 and 12 bytes in all.
Bytes byteArrayToOSCBytes(ByteView bytes) {
  Bytes out(4 + padTo4(bytes.size()), 0);
  storeBE32(out.data(), static_cast<std::uint32_t>(bytes.size()));
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(out.data() + 4, bytes.data(), bytes.size());
  return out;
}

Bytes timeTagToOSCBytes(const OSCTimeTag& timeTag) {
  Bytes out(8);
  storeBE32(out.data(), static_cast<std::uint32_t>(timeTag.seconds()));
  storeBE32(out.data() + 4, static_cast<std::uint32_t>(timeTag.fraction()));
  return out;
}

Result<Read<OSCArg>> readOSCArg(ByteView bytes, std::string_view oscType, OSCTypeSet types) {
  std::size_t size = 0;
  detail::Failure failure;
  if (!detail::checkArgument(bytes, oscType, types, size, failure)) {
    return detail::reportFailure(failure);
  }
  // The view borrows from `bytes`, but the argument made from it owns its data.
  return Read<OSCArg>{ArgView(oscType[0], bytes.first(size)).ToOSCArg(), bytes.subspan(size)};
}

// The first byte decides. A bundle reports where it ended, so bytes may be left over; a message
// takes the whole input, so its rest is empty.
Result<Read<std::unique_ptr<OSCPacket>>> PacketFromBytes(ByteView bytes, OSCTypeSet types) {
  if (!bytes.empty() && bytes[0] == '#') {
    auto bundle = BundleFromBytes(bytes, types);
    if (!bundle) return std::move(bundle).error();
    return Read<std::unique_ptr<OSCPacket>>{std::move(bundle->value), bundle->rest};
  }
  if (!bytes.empty() && bytes[0] == '/') {
    auto message = MessageFromBytes(bytes, types);
    if (!message) return std::move(message).error();
    return Read<std::unique_ptr<OSCPacket>>{std::move(*message), bytes.subspan(bytes.size())};
  }
  // Neither: the packet check says why, in its own words.
  PacketView unused;
  detail::Failure failure;
  // Called outside the assert, so that `failure` is filled in builds where asserts are compiled
  // out.
  const bool checked = PacketView::Read(bytes, unused, failure, types);
  assert(!checked);
  static_cast<void>(checked);
  return detail::reportFailure(failure);
}

}  // namespace osc
