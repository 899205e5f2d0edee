// OSC 1.0 atoms, argument reading, and the packet entry point.
#include "osc/osc.h"

#include <bit>
#include <cstring>
#include <utility>

#include "big_endian.h"
#include "errors.h"
#include "osc/bundle.h"
#include "osc/message.h"
#include "read_detail.h"

namespace osc {

using detail::loadBE32;
using detail::loadBE64;
using detail::padTo4;
using detail::storeBE32;
using detail::storeBE64;

namespace detail {

Error stringPaddingError() { return Error{std::string(detail::kStringPadding)}; }

}  // namespace detail

Result<Read<std::string>> readOSCString(ByteView bytes) {
  auto r = detail::readOSCStringView(bytes);
  if (!r) return r.error();
  return Read<std::string>{std::string(r->value), r->rest};
}

Result<Read<std::int32_t>> readOSCInt32(ByteView bytes) {
  if (bytes.size() < 4) return Error{std::string(detail::kShortInt32)};
  return Read<std::int32_t>{static_cast<std::int32_t>(loadBE32(bytes.data())), bytes.subspan(4)};
}

Result<Read<std::int64_t>> readOSCInt64(ByteView bytes) {
  if (bytes.size() < 8) return Error{std::string(detail::kShortInt64)};
  return Read<std::int64_t>{static_cast<std::int64_t>(loadBE64(bytes.data())), bytes.subspan(8)};
}

Result<Read<float>> readOSCFloat32(ByteView bytes) {
  if (bytes.size() < 4) return Error{std::string(detail::kShortFloat32)};
  return Read<float>{std::bit_cast<float>(loadBE32(bytes.data())), bytes.subspan(4)};
}

Result<Read<double>> readOSCFloat64(ByteView bytes) {
  if (bytes.size() < 8) return Error{std::string(detail::kShortFloat64)};
  return Read<double>{std::bit_cast<double>(loadBE64(bytes.data())), bytes.subspan(8)};
}

Result<Read<OSCColor>> readOSCColor(ByteView bytes) {
  if (bytes.size() < 4) return Error{std::string(detail::kShortColor)};
  return Read<OSCColor>{OSCColor(bytes[0], bytes[1], bytes[2], bytes[3]), bytes.subspan(4)};
}

Result<Read<ByteView>> readOSCBlob(ByteView bytes) {
  if (bytes.size() < 4) return Error{std::string(detail::kShortBlobSize)};
  const auto length = static_cast<std::int32_t>(loadBE32(bytes.data()));
  const std::size_t available = bytes.size() - 4;
  // Compared as signed 64-bit, so a negative size is never mistaken for a huge one.
  if (std::int64_t{length} > static_cast<std::int64_t>(available)) {
    return Error{std::string(detail::kLongBlob)};
  }
  if (length < 0) return Error{std::string(detail::kNegativeBlob)};
  const auto n = static_cast<std::size_t>(length);
  const std::size_t end = 4 + padTo4(n);
  if (end > bytes.size()) return Error{std::string(detail::kBlobPadding)};
  return Read<ByteView>{bytes.subspan(4, n), bytes.subspan(end)};
}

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

Bytes byteArrayToOSCBytes(ByteView bytes) {
  Bytes out(4 + padTo4(bytes.size()), 0);
  storeBE32(out.data(), static_cast<std::uint32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(out.data() + 4, bytes.data(), bytes.size());
  return out;
}

Bytes timeTagToOSCBytes(const OSCTimeTag& timeTag) {
  Bytes out(8);
  storeBE32(out.data(), static_cast<std::uint32_t>(timeTag.seconds()));
  storeBE32(out.data() + 4, static_cast<std::uint32_t>(timeTag.fraction()));
  return out;
}

namespace detail {

Error argumentError(ByteView bytes, char tag) {
  switch (tag) {
    case 'i':
      return readOSCInt32(bytes).error();
    case 'f':
      return readOSCFloat32(bytes).error();
    case 'h':
      return readOSCInt64(bytes).error();
    case 'd':
      return readOSCFloat64(bytes).error();
    case 'r':
      return readOSCColor(bytes).error();
    case 's':
      return readOSCStringView(bytes).error();
    case 'b':
      return readOSCBlob(bytes).error();
    default:
      return unsupportedOSCType(std::string_view(&tag, 1));
  }
}

Error unsupportedOSCType(std::string_view tag) {
  // One call with the whole line, so lines from concurrent decoders never interleave.
  std::string line(kUnsupportedType);
  line.append(tag);
  line.push_back('\n');
  writeLine(line);
  line.pop_back();
  return Error{std::move(line)};
}

std::size_t readOptionalArgInto(ByteView bytes, char tag, OSCArg& arg) {
  switch (tag) {
    case 'S': {
      auto r = readOSCStringView(bytes);
      if (!r) return kArgumentFails;
      arg.Value.emplace<std::string>(r->value);
      arg.Type.push_back(tag);
      return bytes.size() - r->rest.size();
    }
    case 'c':
      if (bytes.size() < 4) return kArgumentFails;
      arg.Value.emplace<OSCChar>(OSCChar{loadBE32(bytes.data())});
      arg.Type.push_back(tag);
      return 4;
    case 'm':
      if (bytes.size() < 4) return kArgumentFails;
      arg.Value.emplace<OSCMidi>(OSCMidi{bytes[0], bytes[1], bytes[2], bytes[3]});
      arg.Type.push_back(tag);
      return 4;
    case 't':
      if (bytes.size() < 8) return kArgumentFails;
      arg.Value.emplace<OSCTimeTag>(static_cast<std::int32_t>(loadBE32(bytes.data())),
                                    static_cast<std::int32_t>(loadBE32(bytes.data() + 4)));
      arg.Type.push_back(tag);
      return 8;
    default:
      return kArgumentFails;
  }
}

Error optionalArgumentError(ByteView bytes, char tag) {
  switch (tag) {
    case 'S':
      return readOSCStringView(bytes).error();
    case 'c':
      return Error{std::string(kShortChar)};
    case 'm':
      return Error{std::string(kShortMidi)};
    case 't':
      return Error{std::string(kShortTimeTag)};
    default:
      return unsupportedOSCType(std::string_view(&tag, 1));
  }
}

}  // namespace detail

Result<Read<OSCArg>> readOSCArg(ByteView bytes, std::string_view oscType, OSCTypeSet types) {
  // Every tag of two or more bytes, and the empty one, is unsupported.
  if (oscType.size() != 1) return detail::unsupportedOSCType(oscType);
  const char tag = oscType[0];
  OSCArg arg;
  std::size_t size = detail::readOSCArgInto(bytes, tag, arg);
  // Arrays are no single argument: "[" and "]" are read only as part of a message.
  if (size == detail::kArgumentFails && types == OSCTypeSet::kAll && tag != '[' && tag != ']') {
    size = detail::readOptionalArgInto(bytes, tag, arg);
    if (size == detail::kArgumentFails && detail::isOptionalTag(tag)) {
      return detail::optionalArgumentError(bytes, tag);
    }
  }
  if (size == detail::kArgumentFails) return detail::argumentError(bytes, tag);
  return Read<OSCArg>{std::move(arg), bytes.subspan(size)};
}

Result<Read<std::unique_ptr<OSCPacket>>> PacketFromBytes(ByteView bytes, OSCTypeSet types) {
  if (bytes.empty()) return Error{std::string(detail::kEmptyPacket)};
  if (bytes[0] == '#') {
    auto bundle = BundleFromBytes(bytes, types);
    if (!bundle) return bundle.error();
    return Read<std::unique_ptr<OSCPacket>>{std::move(bundle->value), bundle->rest};
  }
  if (bytes[0] == '/') {
    auto message = MessageFromBytes(bytes, types);
    if (!message) return message.error();
    return Read<std::unique_ptr<OSCPacket>>{std::move(*message), bytes.subspan(bytes.size())};
  }
  return Error{std::string(detail::kNotAPacket)};
}

}  // namespace osc
