/*
 * Reads one message from the argument list, starting at the caller's index. The type string is
 * checked as a whole first; then one walk over its letters builds the arguments, with brackets
 * opening and closing arrays, letters without data getting a fixed value, and the others each
 * taking the next argument. The index moves as arguments are taken, and after a failure it stays
 * where reading stopped. The sets of letters are written out separately in several helpers, so
 * they have to be changed together.
 */
#include "send_values.h"

#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/numbers.h"
#include "cli/quote.h"
#include "osc/message.h"
#include "osc/osc.h"
#include "osc/time_text.h"
#include "osc/utf8.h"

namespace veltrum {
namespace {

// Serves the error text alone; knownType decides by its own list.
constexpr std::string_view kKnownTypes = "i h f d s b r S c m t T F N I [ ]";

osc::Error error(std::string text) { return osc::Error{std::move(text)}; }

// Values are shown as they were typed, between single quotes.
std::string quoted(std::string_view text) {
  return cli::quoteValue(text, cli::QuoteStyle::kVerbatim);
}

std::optional<osc::Bytes> readHex(std::string_view text) {
  // An odd length must fail before the loop, which reads text[i + 1]. Empty text passes and gives
  // zero bytes, which is how '' becomes an empty blob.
  if (text.size() % 2 != 0) return std::nullopt;
  osc::Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = cli::hexDigit(text[i]);
    const int low = cli::hexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit of a pair is the high half: "7f" gives 7 * 16 + 15 = 127.
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

// The letters that take a value; T, F, N, I and the brackets stand alone.
bool takesValue(char type) {
  // A letter listed here needs its own case in readValue, where the default branch reads it as a
  // colour. A known letter left out of this list goes to standaloneValue, where the default is
  // nil.
  return std::string_view("ihfdsbrScmt").find(type) != std::string_view::npos;
}

bool knownType(char type) {
  return std::string_view("ihfdsbrScmtTFNI[]").find(type) != std::string_view::npos;
}

// The one character that `text` holds as UTF-8, or nullopt.
std::optional<std::uint32_t> readCharacter(std::string_view text) {
  const osc::UTF8Char c = osc::DecodeUTF8(text, 0);
  // The character must span the whole text: "é" is two bytes long and passes, while "ab" decodes
  // one byte of two and is refused. Empty text is refused as well.
  if (c.size == 0 || c.size != text.size()) return std::nullopt;
  return c.c;
}

osc::Result<osc::OSCValue> readTimeTag(std::string_view text) {
  // Length alone does not decide: sixteen characters that are not all hexadecimal digits fall
  // through and are read as a time text.
  if (text.size() == 16) {
    // Sixteen digits are the tag's eight wire bytes, read as the codec reads them.
    if (std::optional<osc::Bytes> bytes = readHex(text)) {
      return osc::OSCValue(osc::readOSCTimeTag(*bytes)->value);
    }
  }
  osc::Result<osc::OSCTimeTag> tag = osc::TimeTagFromText(text);
  if (!tag) {
    return error("invalid value " + quoted(text) + " for type 't': " + tag.error().text +
                 "; an RFC 3339 UTC time, immediately or 16 hexadecimal digits are needed");
  }
  return osc::OSCValue(*tag);
}

// The value that the decoder would give for a letter without data, so what we send reads back
// as the same argument.
osc::OSCValue standaloneValue(char type) {
  switch (type) {
    case 'T':
      return true;
    case 'F':
      return false;
    case 'I':
      // The same value as an `i` argument of 2147483647; the type letter that readSendMessage
      // stores beside it keeps the two apart.
      return osc::OSCInt{2147483647};
    default:
      return std::monostate{};
  }
}

template <typename T>
osc::Result<osc::OSCValue> readTyped(char type, std::string_view text, std::string_view what,
                                     std::string_view syntax) {
  T value{};
  const std::errc failure = cli::readDecimal(text, value);
  // T sets both the accepted range and the kind of value stored. For `i`, 2147483648 overflows
  // std::int32_t and gets the "out of range" text, while "abc" gets the one naming the syntax.
  if (failure == std::errc()) return osc::OSCValue(value);
  std::string head = "invalid value " + quoted(text) + " for type '" + type + "': ";
  if (failure == std::errc::result_out_of_range) {
    return error(head + "out of range for " + std::string(what));
  }
  return error(head + std::string(syntax) + " is needed");
}

osc::Result<osc::OSCValue> readValue(char type, std::string_view text) {
  switch (type) {
    case 'i':
      return readTyped<std::int32_t>(type, text, "a 32-bit integer", "a decimal integer");
    case 'h':
      return readTyped<std::int64_t>(type, text, "a 64-bit integer", "a decimal integer");
    case 'f':
      return readTyped<float>(type, text, "a 32-bit float", "a number");
    case 'd':
      return readTyped<double>(type, text, "a 64-bit float", "a number");
    case 's':
    case 'S':
      // Both letters give a plain string; the letter stored with the argument is what tells a
      // symbol from a string.
      return osc::OSCValue(std::string(text));
    case 'c': {
      std::optional<std::uint32_t> code = readCharacter(text);
      if (!code) {
        return error("invalid value " + quoted(text) +
                     " for type 'c': one character (in UTF-8) is needed");
      }
      return osc::OSCValue(osc::OSCChar{*code});
    }
    case 'm': {
      std::optional<osc::Bytes> bytes = readHex(text);
      // Eight digits make four bytes: 00903c7f becomes 00, 90, 3c and 7f, passed on in that order.
      if (!bytes || bytes->size() != 4) {
        return error("invalid value " + quoted(text) +
                     " for type 'm': 8 hexadecimal digits PPSSDDDD are needed");
      }
      const osc::Bytes& m = *bytes;
      return osc::OSCValue(osc::OSCMidi{m[0], m[1], m[2], m[3]});
    }
    case 't':
      return readTimeTag(text);
    case 'b': {
      std::optional<osc::Bytes> bytes = readHex(text);
      if (!bytes) {
        return error("invalid value " + quoted(text) +
                     " for type 'b': hexadecimal digits in pairs are needed");
      }
      return osc::OSCValue(std::move(*bytes));
    }
    default: {  // 'r'
      std::optional<osc::Bytes> bytes = readHex(text);
      if (!bytes || bytes->size() != 4) {
        return error("invalid value " + quoted(text) +
                     " for type 'r': 8 hexadecimal digits RRGGBBAA are needed");
      }
      const osc::Bytes& c = *bytes;
      // ff8000ff gives red 255, green 128, blue 0 and alpha 255.
      return osc::OSCValue(osc::OSCColor(c[0], c[1], c[2], c[3]));
    }
  }
}

// Checks the brackets before any value is read, so a bad type string is named before its values.
std::optional<osc::Error> checkTypes(const std::string& types) {
  // The number of arrays open so far: for i[s[ff]] it goes 1, 2, 1, 0.
  std::size_t depth = 0;
  for (char type : types) {
    if (!knownType(type)) {
      return error("unknown type letter '" + std::string(1, type) + "' in " + quoted(types) +
                   "; known letters: " + std::string(kKnownTypes));
    }
    // Arrays nest no deeper than a receiver reads them.
    if (type == '[' && ++depth > osc::kMaxArrayDepth) {
      return error("arrays in " + quoted(types) + " nest deeper than " +
                   std::to_string(osc::kMaxArrayDepth) + " levels");
    }
    // The depth is compared before it is lowered, and lowered for ']' alone. At 0 the unsigned
    // count wraps, but the function returns at once.
    if (type == ']' && depth-- == 0) return error("a ']' in " + quoted(types) + " ends no array");
  }
  if (depth != 0) return error("a '[' in " + quoted(types) + " is not ended by ']'");
  return std::nullopt;
}

}  // namespace

osc::Result<osc::OSCMessage> readSendMessage(std::span<const std::string_view> args,
                                             std::size_t& i) {
  // The caller must make sure that i is below args.size().
  const std::string address(args[i++]);
  if (address.empty() || address[0] != '/') {
    return error("invalid ADDRESS " + quoted(address) + ": it must begin with '/'");
  }
  osc::OSCMessage message(address);
  // A `--` straight after the address ends a message without arguments. i stays on it, so the
  // caller sees the separator.
  if (i == args.size() || args[i] == "--") return message;
  const std::string types(args[i++]);
  // Past this check the brackets balance, so the pop_back below cannot remove the message's own
  // list from `open`.
  if (std::optional<osc::Error> wrong = checkTypes(types)) return *wrong;
  // The list the next argument joins: the message's, or that of the innermost open array. Only
  // that list grows, so the pointers to those around it stay valid.
  std::vector<std::vector<osc::OSCArg>*> open{&message.Args};
  for (char type : types) {
    if (type == '[') {
      // The array is stored empty and filled in place through the pointer pushed next; a ']' drops
      // that pointer and leaves the array where it is.
      osc::OSCArg& array = open.back()->emplace_back(osc::OSCArg{osc::OSCArray(), "["});
      open.push_back(&std::get<osc::OSCArray>(array.Value).Args);
      continue;
    }
    if (type == ']') {
      open.pop_back();
      continue;
    }
    if (!takesValue(type)) {
      open.back()->push_back(osc::OSCArg{standaloneValue(type), std::string(1, type)});
      continue;
    }
    // Only the end of the list counts as a missing value. In `/a i -- /b` the `--` is taken as the
    // value of i and refused as no decimal integer.
    if (i == args.size()) {
      return error("missing value for type '" + std::string(1, type) + "' of " + address);
    }
    osc::Result<osc::OSCValue> value = readValue(type, args[i++]);
    if (!value) return value.error();
    open.back()->push_back(osc::OSCArg{std::move(*value), std::string(1, type)});
  }
  // Arguments beyond what the letters ask for are left unread, with i on the first of them for the
  // caller to judge.
  return message;
}

}  // namespace veltrum
