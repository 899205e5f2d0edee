// Messages from their JSON form, read with simdjson's On Demand parser.
#include "osc/from_json.h"

#include <simdjson.h>

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "errors.h"
#include "osc/message.h"
#include "osc/packet.h"
#include "osc/result.h"
#include "osc/time_text.h"

namespace osc {
namespace {

namespace od = simdjson::ondemand;

Error fail(std::string_view text) { return Error{std::string(text)}; }

constexpr std::string_view kNotJSON = "not JSON";

// On Demand reports a syntax error wherever reading happens to meet it; only a value of the
// wrong kind is ours to name.
Error kindOr(simdjson::error_code e, std::string_view wrongKind) {
  return fail(e == simdjson::INCORRECT_TYPE ? wrongKind : kNotJSON);
}

// The parser and a padded copy of the line, kept per thread so that once they have grown to fit,
// only the message itself allocates; after a line longer than this they are let go again.
constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;

struct Reader {
  od::parser parser;
  std::string padded;
};

Reader& reader() {
  thread_local Reader r;
  return r;
}

// Whether `raw` is a JSON number (RFC 8259's grammar, which std::from_chars is laxer than), and
// whether it is an integer: no fraction, no exponent.
struct NumberForm {
  bool valid = false;
  bool integer = false;
};

NumberForm numberForm(std::string_view raw) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < raw.size() && raw[i] >= '0' && raw[i] <= '9') ++i;
    return i - from;
  };
  if (i < raw.size() && raw[i] == '-') ++i;
  if (i < raw.size() && raw[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return {};
  }
  bool integer = true;
  if (i < raw.size() && raw[i] == '.') {
    ++i;
    if (digits() == 0) return {};
    integer = false;
  }
  if (i < raw.size() && (raw[i] == 'e' || raw[i] == 'E')) {
    ++i;
    if (i < raw.size() && (raw[i] == '+' || raw[i] == '-')) ++i;
    if (digits() == 0) return {};
    integer = false;
  }
  return {i == raw.size(), integer};
}

std::string typed(std::string_view head, char tag, std::string_view tail) {
  std::string text(head);
  text.push_back(tag);
  text.append(tail);
  return text;
}

// A number of type T for the tag `tag`: an integer from a JSON integer, range-checked; a float
// from a JSON number, rounded once from its digits at T's own width, so the shortest digits of
// a float32 read back to that very float32 (a detour through double could round twice). The
// error texts are built only on failure, as most of them need the tag.
template <typename T>
Result<T> readNumber(od::value& v, char tag) {
  constexpr bool kInteger = std::is_integral_v<T>;
  auto wrongKind = [tag] {
    return typed("value for ", tag, kInteger ? " is not an integer" : " is not a number");
  };
  od::json_type type;
  if (auto e = v.type().get(type)) {
    return e == simdjson::INCORRECT_TYPE ? Error{wrongKind()} : fail(kNotJSON);
  }
  if (type != od::json_type::number) return Error{wrongKind()};
  // The token as it stands in the line, without the whitespace after it.
  std::string_view raw = v.raw_json_token();
  while (!raw.empty() &&
         (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\n' || raw.back() == '\r')) {
    raw.remove_suffix(1);
  }
  const NumberForm form = numberForm(raw);
  if (!form.valid) return fail(kNotJSON);
  if (kInteger && !form.integer) return Error{wrongKind()};
  T x{};
  const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), x);
  // Beyond the type's range, or for a float a non-zero number too small for it: the writer
  // gives neither.
  if (ec == std::errc::result_out_of_range) {
    return Error{typed("value for ", tag, " is out of range")};
  }
  if (ec != std::errc() || end != raw.data() + raw.size()) return fail(kNotJSON);
  return x;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The writer copies a well-formed U+FFFD as it is and writes \ufffd for a byte that is not
// UTF-8; simdjson unescapes both alike. So in `text`, the unescaped form of the raw string
// `raw` (from its opening quote), every U+FFFD that came from an escape becomes the byte 0xFF,
// which is never UTF-8 whatever stands around it and so is written \ufffd again.
void restoreBadBytes(std::string_view raw, std::string& text) {
  auto isFFFD = [](std::string_view hex) {
    if (hex.size() < 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = static_cast<char>(hex[i] | 0x20);  // either case
      if (c != "fffd"[i]) return false;
    }
    return true;
  };
  std::string fixed;
  bool changed = false;
  std::size_t from = 0;  // text before this is settled
  for (std::size_t i = 1; i < raw.size() && raw[i] != '"';) {
    if (raw[i] == '\\') {
      if (raw[i + 1] == 'u' && isFFFD(raw.substr(i + 2))) {
        const std::size_t at = text.find(kReplacement, from);
        if (!changed) fixed.reserve(text.size());
        changed = true;
        fixed.append(text, from, at - from).push_back('\xFF');
        from = at + kReplacement.size();
      }
      i += raw[i + 1] == 'u' ? 6 : 2;
    } else if (raw.substr(i, kReplacement.size()) == kReplacement) {
      // A U+FFFD of its own: it stays, and the next escape's match lies after it.
      const std::size_t at = text.find(kReplacement, from);
      fixed.append(text, from, at + kReplacement.size() - from);
      from = at + kReplacement.size();
      i += kReplacement.size();
    } else {
      ++i;
    }
  }
  if (!changed) return;
  fixed.append(text, from);
  text = std::move(fixed);
}

// A JSON string as the bytes it stands for.
Result<std::string> readString(od::value& v, std::string_view notString) {
  const std::string_view raw = v.raw_json_token();
  std::string_view unescaped;
  if (auto e = v.get_string().get(unescaped)) return kindOr(e, notString);
  std::string text(unescaped);
  if (raw.find('\\') != std::string_view::npos) restoreBadBytes(raw, text);
  return text;
}

constexpr std::uint8_t kNoDigit = 0xFF;
constexpr std::array<std::uint8_t, 256> kBase64Digits = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(kNoDigit);
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}();

// Base64 as the writer gives it: the standard alphabet, padded with "=" to whole groups of four,
// and the bits that padding leaves over all zero, so one text stands for one blob.
Result<Bytes> readBase64(std::string_view text) {
  const Error bad = fail("bad Base64");
  if (text.size() % 4 != 0) return bad;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const std::size_t count = last ? 4 - pad : 4;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t d = k < count ? kBase64Digits[static_cast<unsigned char>(text[i + k])] : 0;
      if (d == kNoDigit) return bad;
      v = (v << 6) | d;
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (count > 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (count > 3) out.push_back(static_cast<std::uint8_t>(v));
    // "AR==" would read as the same byte as "AQ==" but is not what the writer writes.
    if ((count == 2 && (v & 0xFFFF) != 0) || (count == 3 && (v & 0xFF) != 0)) return bad;
  }
  return out;
}

// An OSC string ends at its first zero byte, so a text holding one cannot be sent whole.
bool holdsZero(const std::string& text) { return text.find('\0') != std::string::npos; }

// The code of the one character a "c" value holds. The writer gives a code that is no character
// as \ufffd, which readString has turned into the byte 0xFF; any such code is written alike.
Result<std::uint32_t> readCharacter(std::string_view text) {
  constexpr std::uint32_t kNoCharacter = 0xFFFFFFFF;
  const Error notOne = fail("value for c is not one character");
  if (text == "\xFF") return kNoCharacter;
  if (text.empty()) return notOne;
  // simdjson checked the UTF-8, so the lead byte tells the length.
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (text.size() != length || lead == 0xFF) return notOne;
  if (length == 1) return std::uint32_t{lead};
  std::uint32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  }
  return code;
}

// A MIDI message from its four bytes as JSON integers: port, status, data 1, data 2.
Result<OSCValue> readMidi(od::value& v) {
  constexpr std::string_view kNotMidi = "value for m is not four integers from 0 to 255";
  od::array bytes;
  if (auto e = v.get_array().get(bytes)) return kindOr(e, kNotMidi);
  std::uint8_t b[4];
  std::size_t n = 0;
  for (auto item : bytes) {
    std::int64_t x;
    if (auto e = item.get_int64().get(x)) return kindOr(e, kNotMidi);
    if (n == 4 || x < 0 || x > 255) return fail(kNotMidi);
    b[n++] = static_cast<std::uint8_t>(x);
  }
  if (n != 4) return fail(kNotMidi);
  return OSCValue(OSCMidi{b[0], b[1], b[2], b[3]});
}

// The value of an argument of type `tag`, as the decoder would give it.
Result<OSCValue> readValue(od::object& arg, char tag) {
  // Tags without data take no value, nor look at one.
  switch (tag) {
    case 'T':
      return OSCValue(true);
    case 'F':
      return OSCValue(false);
    case 'N':
      return OSCValue(std::monostate{});
    case 'I':
      return OSCValue(OSCInt{std::numeric_limits<std::int32_t>::max()});
    case 'i':
    case 'h':
    case 'f':
    case 'd':
    case 's':
    case 'b':
    case 'r':
    case 'S':
    case 'c':
    case 'm':
    case 't':
      break;
    default:
      return Error{typed("unknown type: ", tag, "")};
  }
  od::value v;
  if (auto e = arg.find_field_unordered("value").get(v)) {
    return kindOr(e == simdjson::NO_SUCH_FIELD ? simdjson::INCORRECT_TYPE : e,
                  "argument has no value");
  }
  switch (tag) {
    case 'i': {
      Result<std::int64_t> x = readNumber<std::int64_t>(v, tag);
      if (!x) return x.error();
      if (*x < std::numeric_limits<std::int32_t>::min() ||
          *x > std::numeric_limits<std::int32_t>::max()) {
        return fail("value for i is out of range");
      }
      return OSCValue(static_cast<std::int32_t>(*x));
    }
    case 'h': {
      Result<std::int64_t> x = readNumber<std::int64_t>(v, tag);
      if (!x) return x.error();
      return OSCValue(*x);
    }
    case 'f': {
      Result<float> x = readNumber<float>(v, tag);
      if (!x) return x.error();
      return OSCValue(*x);
    }
    case 'd': {
      Result<double> x = readNumber<double>(v, tag);
      if (!x) return x.error();
      return OSCValue(*x);
    }
    case 's':
    case 'S': {
      Result<std::string> s =
          readString(v, tag == 's' ? "value for s is not a string" : "value for S is not a string");
      if (!s) return s.error();
      if (holdsZero(*s)) return fail("string holds a zero character");
      return OSCValue(std::move(*s));
    }
    case 'c': {
      Result<std::string> s = readString(v, "value for c is not a string");
      if (!s) return s.error();
      Result<std::uint32_t> code = readCharacter(*s);
      if (!code) return code.error();
      return OSCValue(OSCChar{*code});
    }
    case 'm':
      return readMidi(v);
    case 't': {
      std::string_view text;
      if (auto e = v.get_string().get(text)) return kindOr(e, "value for t is not a string");
      Result<OSCTimeTag> tag = TimeTagFromText(text);
      if (!tag) return tag.error();
      return OSCValue(*tag);
    }
    case 'b': {
      std::string_view text;
      if (auto e = v.get_string().get(text)) return kindOr(e, "value for b is not a string");
      Result<Bytes> bytes = readBase64(text);
      if (!bytes) return bytes.error();
      return OSCValue(std::move(*bytes));
    }
    default: {  // 'r': the JSON form carries no components, so the colour is all zeros.
      od::json_type type;
      if (auto e = v.type().get(type)) return kindOr(e, "value for r is not an object");
      if (type != od::json_type::object) return fail("value for r is not an object");
      return OSCValue(OSCColor{});
    }
  }
}

// One element of an argument list: an argument, or (nullopt) an array, whose list is then put
// in `nested` to be read next.
Result<std::optional<OSCArg>> readArg(od::value& element, od::array& nested) {
  od::object arg;
  if (auto e = element.get_object().get(arg)) return kindOr(e, "argument is not an object");
  od::value typeValue;
  if (auto e = arg.find_field_unordered("type").get(typeValue)) {
    return kindOr(e == simdjson::NO_SUCH_FIELD ? simdjson::INCORRECT_TYPE : e,
                  "argument has no type");
  }
  Result<std::string> type = readString(typeValue, "type is not a string");
  if (!type) return type.error();
  if (type->size() != 1) return Error{"unknown type: " + *type};
  if ((*type)[0] == '[') {
    od::value v;
    if (auto e = arg.find_field_unordered("value").get(v)) {
      return kindOr(e == simdjson::NO_SUCH_FIELD ? simdjson::INCORRECT_TYPE : e,
                    "argument has no value");
    }
    if (auto e = v.get_array().get(nested)) return kindOr(e, "value for [ is not an array");
    return std::optional<OSCArg>();
  }
  Result<OSCValue> value = readValue(arg, (*type)[0]);
  if (!value) return value.error();
  return std::optional<OSCArg>(OSCArg{std::move(*value), std::move(*type)});
}

// The arguments of the list `list`. Arrays nest as deep as the line says, so they are read with
// a stack of their own, bounded as the decoder bounds them, rather than by recursion.
Result<std::vector<OSCArg>> readArgs(od::value& list) {
  struct Level {
    od::array_iterator at;
    od::array_iterator end;
    std::vector<OSCArg> args;
  };
  std::vector<Level> levels;
  auto open = [&levels](od::array& array) {
    Level level;
    if (array.begin().get(level.at) || array.end().get(level.end)) return false;
    levels.push_back(std::move(level));
    return true;
  };
  od::array top;
  if (auto e = list.get_array().get(top)) return kindOr(e, "args is not an array");
  if (!open(top)) return fail(kNotJSON);
  for (;;) {
    Level& level = levels.back();
    if (!(level.at != level.end)) {
      if (levels.size() == 1) return std::move(level.args);
      OSCArg array{OSCArray(std::move(level.args)), "["};
      levels.pop_back();
      // The parent moves past the array only now that all of it has been read.
      levels.back().args.push_back(std::move(array));
      ++levels.back().at;
      continue;
    }
    od::value element;
    if ((*level.at).get(element) != simdjson::SUCCESS) return fail(kNotJSON);
    od::array nested;
    Result<std::optional<OSCArg>> arg = readArg(element, nested);
    if (!arg) return arg.error();
    if (*arg) {
      level.args.push_back(std::move(**arg));
      ++level.at;
      continue;
    }
    if (levels.size() > kMaxArrayDepth) return fail(detail::kArrayTooDeep);
    if (!open(nested)) return fail(kNotJSON);  // `level` is not used past this point
  }
}

Result<OSCMessage> readMessage(od::document& doc) {
  od::object object;
  if (auto e = doc.get_object().get(object)) return kindOr(e, "not a JSON object");
  OSCMessage message;
  bool address = false;
  bool args = false;
  // One pass in the line's own order; a member seen twice counts the first time.
  for (auto item : object) {
    od::field field;
    std::string_view key;
    if (std::move(item).get(field) || field.unescaped_key().get(key)) return fail(kNotJSON);
    if (key == "address" && !address) {
      Result<std::string> text = readString(field.value(), "address is not a string");
      if (!text) return text.error();
      if (text->empty() || (*text)[0] != '/') return fail("address does not begin with /");
      if (holdsZero(*text)) return fail("address holds a zero character");
      message.Address = std::move(*text);
      address = true;
    } else if (key == "args" && !args) {
      Result<std::vector<OSCArg>> list = readArgs(field.value());
      if (!list) return list.error();
      message.Args = std::move(*list);
      args = true;
    }
  }
  // Past the object the line must end: only then is there no place left to stand in.
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) return fail(kNotJSON);
  if (!address) return fail("no address");
  if (!args) return fail("no args");
  return message;
}

}  // namespace

Result<OSCMessage> MessageFromJSON(std::string_view line) {
  Reader& r = reader();
  // simdjson reads up to SIMDJSON_PADDING bytes past the end of its input.
  r.padded.resize(line.size() + simdjson::SIMDJSON_PADDING);
  std::memcpy(r.padded.data(), line.data(), line.size());
  std::memset(r.padded.data() + line.size(), ' ', simdjson::SIMDJSON_PADDING);
  od::document doc;
  Result<OSCMessage> message =
      r.parser.iterate(r.padded.data(), line.size(), r.padded.size()).get(doc)
          ? Result<OSCMessage>(fail(kNotJSON))
          : readMessage(doc);
  if (r.padded.size() > kKeptCapacity) {
    r.parser = od::parser();
    std::string().swap(r.padded);
  }
  return message;
}

}  // namespace osc
