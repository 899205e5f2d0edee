// Readers the message decoder shares with osc.cc, kept inline where they sit on the hot path.
#ifndef OSC_SRC_READ_DETAIL_H_
#define OSC_SRC_READ_DETAIL_H_

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "big_endian.h"
#include "osc/osc.h"
#include "osc/packet.h"
#include "osc/result.h"
#include "osc/utf8.h"

namespace osc::detail {

// The failures below are raised out of line, so that what is inlined is only the hot path.

/// The error of a padded string whose padding runs past the end of the data.
[[gnu::cold]] Error stringPaddingError();

/// The error that readOSCArg gives for `tag` on `bytes`, where the argument fails to read; for
/// an unknown tag this also writes its line.
[[gnu::cold]] Error argumentError(ByteView bytes, char tag);

/// Writes the line "unsupported osc type: <tag>" and gives the error of the same text.
[[gnu::cold]] Error unsupportedOSCType(std::string_view tag);

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

/// The tag that begins at `tags[i]`, a byte of 128 or more, as the unsupported-tag error names
/// it: the whole UTF-8 character, or U+FFFD for a byte that begins none.
inline std::string_view multiByteTag(std::string_view tags, std::size_t i) {
  const std::size_t length = DecodeUTF8(tags, i).size;
  return length == 0 ? kReplacementCharacter : tags.substr(i, length);
}

/// readOSCString without the copy: the text is a view into `bytes`.
inline Result<Read<std::string_view>> readOSCStringView(ByteView bytes) {
  // No terminator at all is not an error: the text is empty and nothing is consumed. An empty
  // view may have no data pointer, which memchr must not see.
  const void* zero = bytes.empty() ? nullptr : std::memchr(bytes.data(), 0, bytes.size());
  if (zero == nullptr) return Read<std::string_view>{{}, bytes};
  const auto length =
      static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes.data());
  const std::size_t consumed = padTo4(length + 1);
  if (consumed > bytes.size()) return stringPaddingError();
  return Read<std::string_view>{{reinterpret_cast<const char*>(bytes.data()), length},
                                bytes.subspan(consumed)};
}

/// What readOSCArgInto gives for an argument that fails to read.
inline constexpr std::size_t kArgumentFails = static_cast<std::size_t>(-1);

/// readOSCArg for a one-byte tag, into an argument the caller holds (default-constructed on
/// entry): gives the number of bytes the argument takes, or kArgumentFails, and then the caller
/// asks argumentError why. Every argument of every message passes here, so it deals in sizes
/// alone; failures are rare, and the public readers that own their texts explain them.
[[gnu::always_inline]] inline std::size_t readOSCArgInto(ByteView bytes, char tag, OSCArg& arg) {
  std::size_t size = 0;
  switch (tag) {
    case 'i':
      if (bytes.size() < 4) return kArgumentFails;
      arg.Value.emplace<std::int32_t>(static_cast<std::int32_t>(loadBE32(bytes.data())));
      size = 4;
      break;
    case 'f':
      if (bytes.size() < 4) return kArgumentFails;
      arg.Value.emplace<float>(std::bit_cast<float>(loadBE32(bytes.data())));
      size = 4;
      break;
    case 'h':
      if (bytes.size() < 8) return kArgumentFails;
      arg.Value.emplace<std::int64_t>(static_cast<std::int64_t>(loadBE64(bytes.data())));
      size = 8;
      break;
    case 'd':
      if (bytes.size() < 8) return kArgumentFails;
      arg.Value.emplace<double>(std::bit_cast<double>(loadBE64(bytes.data())));
      size = 8;
      break;
    case 'r':
      if (bytes.size() < 4) return kArgumentFails;
      arg.Value.emplace<OSCColor>(OSCColor(bytes[0], bytes[1], bytes[2], bytes[3]));
      size = 4;
      break;
    case 's': {
      auto r = readOSCStringView(bytes);
      if (!r) return kArgumentFails;
      arg.Value.emplace<std::string>(r->value);
      size = bytes.size() - r->rest.size();
      break;
    }
    case 'b': {
      auto r = readOSCBlob(bytes);
      if (!r) return kArgumentFails;
      // A copy, so that no decoded value can outlive the buffer it came from.
      arg.Value.emplace<Bytes>(r->value.begin(), r->value.end());
      size = bytes.size() - r->rest.size();
      break;
    }
    case 'T':
      arg.Value.emplace<bool>(true);
      break;
    case 'F':
      arg.Value.emplace<bool>(false);
      break;
    case 'N':
      break;
    case 'I':
      arg.Value.emplace<OSCInt>(OSCInt{2147483647});
      break;
    default:
      return kArgumentFails;
  }
  // One byte stays in the string's inline storage: no allocation per argument.
  arg.Type.push_back(tag);
  return size;
}

/// Whether `tag` is one of the tags that only OSCTypeSet::kAll reads.
inline bool isOptionalTag(char tag) {
  return tag == 'S' || tag == 'c' || tag == 'm' || tag == 't' || tag == '[' || tag == ']';
}

/// readOSCArgInto for the optional tags that carry data (S c m t); any other tag fails.
std::size_t readOptionalArgInto(ByteView bytes, char tag, OSCArg& arg);

/// The error that readOSCArg gives for an optional `tag` (S c m t) on `bytes`, where it fails.
[[gnu::cold]] Error optionalArgumentError(ByteView bytes, char tag);

}  // namespace osc::detail

#endif  // OSC_SRC_READ_DETAIL_H_
