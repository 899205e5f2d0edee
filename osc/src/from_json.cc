// Messages from their JSON form. RapidJSON checks the whole line and parses it in place into a
// flat list of its values; the members are then looked up as the form needs them.
#include "osc/from_json.h"

#include <fast_float/fast_float.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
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
#include <vector>

#include "errors.h"
#include "osc/message.h"
#include "osc/packet.h"
#include "osc/result.h"
#include "osc/time_text.h"
#include "osc/utf8.h"

namespace osc {
namespace {

namespace rj = rapidjson;

// Strict JSON (comments, NaN and trailing commas stay off), strings unescaped where they stand,
// and numbers kept as their text: readNumber rounds that once, at the width of its type. The
// UTF-8 is checked before, by wellFormed, since the parser's own check would cost it its fast
// scan over plain string bytes.
constexpr unsigned kParseFlags = rj::kParseInsituFlag | rj::kParseNumbersAsStringsFlag;

// The parser recurses once for each level, so the levels are bounded: far deeper than any line
// the writer gives (arrays of arguments nest 128 deep, two levels each), and shallow enough for
// the stack of any thread.
constexpr std::size_t kMaxDepth = 1024;
constexpr std::string_view kTooDeep = "JSON nesting is deeper than 1024 levels";

constexpr std::string_view kNotJSON = "not JSON";

Error fail(std::string_view text) { return Error{std::string(text)}; }

bool isNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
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

// The text of the number that begins at `at`.
std::string_view numberAt(std::string_view line, std::size_t at) {
  std::size_t end = at;
  while (end < line.size() && isNumberChar(line[end])) ++end;
  return line.substr(at, end - at);
}

// RapidJSON refuses a number beyond a double's range outright, yet 1e400 is JSON and its type
// decides what is wrong with it (out of range for d, not an integer for i, not read at all for
// T). So from `from`, where it stopped at one, every number outside a string is checked here
// and stood in for by a 0 and spaces; numbers are read from `line` itself, never from the copy.
bool zeroNumbers(std::string_view line, std::size_t from, std::string& copy) {
  for (std::size_t i = from; i < line.size();) {
    if (line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\') ++i;
      }
      ++i;
    } else if (line[i] == '-' || (line[i] >= '0' && line[i] <= '9')) {
      const std::string_view number = numberAt(line, i);
      if (!numberForm(number).valid) return false;
      copy[i] = '0';
      std::fill_n(copy.begin() + static_cast<std::ptrdiff_t>(i + 1), number.size() - 1, ' ');
      i += number.size();
    } else {
      ++i;
    }
  }
  return true;
}

// One value of the line. The values follow each other as they stand in the line, an object's
// members as key and value, and each knows where the values it holds end.
struct Node {
  enum class Kind : std::uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };
  Kind kind;
  std::uint32_t at;    // a string's unescaped bytes in the copy, a number's text in the line
  std::uint32_t size;  // a string's length; an array's elements, an object's members
  std::uint32_t next;  // the node after this value and everything in it
};

// Puts the parser's values into `nodes`.
class Builder : public rj::BaseReaderHandler<rj::UTF8<>, Builder> {
 public:
  Builder(std::vector<Node>& nodes, std::vector<std::uint32_t>& open, const char* base)
      : nodes_(nodes), open_(open), base_(base) {}

  bool Null() { return scalar(Node::Kind::kNull, nullptr, 0); }
  bool Bool(bool b) { return scalar(b ? Node::Kind::kTrue : Node::Kind::kFalse, nullptr, 0); }
  bool RawNumber(const char* text, rj::SizeType size, bool) {
    return scalar(Node::Kind::kNumber, text, size);
  }
  bool String(const char* text, rj::SizeType size, bool) {
    return scalar(Node::Kind::kString, text, size);
  }
  bool Key(const char* text, rj::SizeType size, bool) {
    return scalar(Node::Kind::kString, text, size);
  }
  bool StartObject() { return start(Node::Kind::kObject); }
  bool EndObject(rj::SizeType members) { return end(members); }
  bool StartArray() { return start(Node::Kind::kArray); }
  bool EndArray(rj::SizeType elements) { return end(elements); }

 private:
  bool scalar(Node::Kind kind, const char* text, rj::SizeType size) {
    const auto at = static_cast<std::uint32_t>(text == nullptr ? 0 : text - base_);
    nodes_.push_back({kind, at, size, static_cast<std::uint32_t>(nodes_.size() + 1)});
    return true;
  }
  bool start(Node::Kind kind) {
    if (open_.size() == kMaxDepth) return false;
    open_.push_back(static_cast<std::uint32_t>(nodes_.size()));
    nodes_.push_back({kind, 0, 0, 0});
    return true;
  }
  bool end(rj::SizeType count) {
    Node& node = nodes_[open_.back()];
    open_.pop_back();
    node.size = count;
    node.next = static_cast<std::uint32_t>(nodes_.size());
    return true;
  }

  std::vector<Node>& nodes_;
  std::vector<std::uint32_t>& open_;
  const char* base_;
};

// A copy of the line to parse in place and the values it holds, kept per thread: once grown to
// fit, only the message itself allocates. Either is let go again once it has grown past this
// (the open levels are bounded by kMaxDepth).
constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;

struct Reader {
  std::string copy;
  std::vector<Node> nodes;
  std::vector<std::uint32_t> open;
};

Reader& reader() {
  thread_local Reader r;
  return r;
}

rj::ParseResult parseCopy(Reader& r) {
  r.nodes.clear();
  r.open.clear();
  Builder builder(r.nodes, r.open, r.copy.data());
  rj::Reader parser;
  rj::InsituStringStream in(r.copy.data());
  return parser.Parse<kParseFlags>(in, builder);
}

unsigned hex4(std::string_view hex) {
  unsigned code = 0;
  for (const char c : hex.substr(0, 4)) {
    const unsigned digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    code = code << 4 | digit;
  }
  return code;
}

// RapidJSON refuses a high surrogate escape without its low half, but passes a low one on its
// own as three bytes that are not UTF-8. Every escape wholly before `end` was read, so each one
// is well formed and its letter tells its length.
std::optional<std::size_t> loneLowSurrogate(std::string_view line, std::size_t end) {
  for (std::size_t i = line.find('\\'); i != std::string_view::npos && i + 1 < end;
       i = line.find('\\', i)) {
    if (line[i + 1] != 'u') {
      i += 2;
      continue;
    }
    if (i + 6 > end) break;
    const unsigned code = hex4(line.substr(i + 2));
    if (code >= 0xDC00 && code <= 0xDFFF) return i;
    i += code >= 0xD800 && code <= 0xDBFF ? 12 : 6;  // a pair is read whole
  }
  return std::nullopt;
}

Error loneSurrogate(std::string_view line, std::size_t at) {
  std::string text = "lone surrogate ";
  text.append(line.substr(at, 6)).append(" at position ").append(std::to_string(at + 1));
  return Error{std::move(text)};
}

// Whether `line` is UTF-8 throughout and holds no NUL, which would end the copy early. Outside
// strings the parser refuses any byte above 127 itself, so this checks the UTF-8 of every
// string; eight plain bytes at a time, as most lines have nothing else.
bool wellFormed(std::string_view line) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  std::size_t i = 0;
  while (i < line.size()) {
    if (i + 8 <= line.size()) {
      std::uint64_t word;
      std::memcpy(&word, line.data() + i, 8);
      // No byte above 127, and (with that) no zero byte.
      if (((word | (word - kOnes)) & kHighs) == 0) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    const std::size_t size = DecodeUTF8(line, i).size;
    if (size == 0) return false;
    i += size;
  }
  return true;
}

// Parses `line` into the reader's values: fails with "not JSON" unless it is one whole JSON
// text, or names the first lone surrogate escape and where it stands.
Result<void> parseLine(Reader& r, std::string_view line) {
  // Places in the line are kept in 32 bits, as the parser keeps lengths.
  if (line.size() > std::numeric_limits<std::uint32_t>::max() - 16 || !wellFormed(line)) {
    return fail(kNotJSON);
  }
  // Room past the end, so the parser's 16-byte loads stay within the copy's storage.
  r.copy.reserve(line.size() + 16);
  r.copy.assign(line);
  rj::ParseResult result = parseCopy(r);
  if (result.Code() == rj::kParseErrorNumberTooBig) {
    r.copy.assign(line);
    if (!zeroNumbers(line, result.Offset(), r.copy)) return fail(kNotJSON);
    result = parseCopy(r);
  }
  const std::size_t read = result.IsError() ? result.Offset() : line.size();
  if (const std::optional<std::size_t> low = loneLowSurrogate(line, read)) {
    return loneSurrogate(line, *low);
  }
  if (result.Code() == rj::kParseErrorStringUnicodeSurrogateInvalid) {
    return loneSurrogate(line, result.Offset());
  }
  // The builder stops the parser only at the bound on levels.
  if (result.Code() == rj::kParseErrorTermination) return fail(kTooDeep);
  if (result.IsError()) return fail(kNotJSON);
  return {};
}

// The values of the line, and the line itself, which holds the text of every number and every
// string as it was written.
struct Line {
  std::string_view text;
  const char* copy;
  const Node* nodes;

  const Node& operator[](std::uint32_t i) const { return nodes[i]; }
  std::string_view stringOf(const Node& s) const { return {copy + s.at, s.size}; }
  bool is(const Node& n, Node::Kind kind) const { return n.kind == kind; }
};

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
Result<T> readNumber(const Line& line, const Node& v, char tag) {
  constexpr bool kInteger = std::is_integral_v<T>;
  const std::string_view raw = v.kind == Node::Kind::kNumber ? numberAt(line.text, v.at) : "";
  if (raw.empty() || (kInteger && !numberForm(raw).integer)) {
    return Error{typed("value for ", tag, kInteger ? " is not an integer" : " is not a number")};
  }
  T x{};
  const auto [end, ec] = [&] {
    if constexpr (kInteger) {
      return std::from_chars(raw.data(), raw.data() + raw.size(), x);
    } else {
      // fast_float, since libc++ has no floating-point from_chars; it rounds what is out of
      // range to infinity or zero where from_chars refuses it. JSON has no inf or nan.
      const auto r = fast_float::from_chars(raw.data(), raw.data() + raw.size(), x);
      const bool zeroFromDigits =
          x == 0 && raw.substr(0, raw.find_first_of("eE")).find_first_of("123456789") !=
                        std::string_view::npos;
      const bool outOfRange = r.ec == std::errc() && (std::isinf(x) || zeroFromDigits);
      return std::from_chars_result{r.ptr, outOfRange ? std::errc::result_out_of_range : r.ec};
    }
  }();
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
// UTF-8; the parser unescapes both alike. So in `text`, the unescaped form of the raw string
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
Result<std::string> readString(const Line& line, const Node& v, std::string_view notString) {
  if (v.kind != Node::Kind::kString) return fail(notString);
  std::string text(line.stringOf(v));
  // The string was unescaped where it stood, just after its opening quote. Escapes make it
  // shorter than its raw text, so without any its closing quote comes right after it; with some,
  // a quote there is an escaped one, after a backslash.
  const std::size_t end = v.at + text.size();
  if (line.text[end] != '"' || (!text.empty() && line.text[end - 1] == '\\')) {
    restoreBadBytes(line.text.substr(v.at - 1), text);
  }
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
  // The line's UTF-8 was checked and its lone surrogates refused, so the lead byte tells the
  // length.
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
Result<OSCValue> readMidi(const Line& line, std::uint32_t at) {
  constexpr std::string_view kNotMidi = "value for m is not four integers from 0 to 255";
  const Node& v = line[at];
  if (v.kind != Node::Kind::kArray || v.size != 4) return fail(kNotMidi);
  std::uint8_t b[4];
  std::uint32_t i = at + 1;
  for (std::uint8_t& byte : b) {
    Result<std::int64_t> x = readNumber<std::int64_t>(line, line[i], 'm');
    if (!x || *x < 0 || *x > 255) return fail(kNotMidi);
    byte = static_cast<std::uint8_t>(*x);
    i = line[i].next;
  }
  return OSCValue(OSCMidi{b[0], b[1], b[2], b[3]});
}

// Whether the key or string `s` is `name`.
template <std::size_t N>
bool named(const Line& line, const Node& s, const char (&name)[N]) {
  return s.size == N - 1 && std::memcmp(line.copy + s.at, name, N - 1) == 0;
}

// The value of the first member of the object `at` named `name`, or 0 (the place of the line's
// own value, never a member's) when it has none.
template <std::size_t N>
std::uint32_t findMember(const Line& line, std::uint32_t at, const char (&name)[N]) {
  for (std::uint32_t key = at + 1; key < line[at].next; key = line[key + 1].next) {
    if (named(line, line[key], name)) return key + 1;
  }
  return 0;
}

// The value of an argument of type `tag`, whose "value" member is the node `at` (0: there is
// none), as the decoder would give it.
Result<OSCValue> readValue(const Line& line, std::uint32_t at, char tag) {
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
  if (at == 0) return fail("argument has no value");
  const Node& v = line[at];
  switch (tag) {
    case 'i': {
      Result<std::int64_t> x = readNumber<std::int64_t>(line, v, tag);
      if (!x) return x.error();
      if (*x < std::numeric_limits<std::int32_t>::min() ||
          *x > std::numeric_limits<std::int32_t>::max()) {
        return fail("value for i is out of range");
      }
      return OSCValue(static_cast<std::int32_t>(*x));
    }
    case 'h': {
      Result<std::int64_t> x = readNumber<std::int64_t>(line, v, tag);
      if (!x) return x.error();
      return OSCValue(*x);
    }
    case 'f': {
      Result<float> x = readNumber<float>(line, v, tag);
      if (!x) return x.error();
      return OSCValue(*x);
    }
    case 'd': {
      Result<double> x = readNumber<double>(line, v, tag);
      if (!x) return x.error();
      return OSCValue(*x);
    }
    case 's':
    case 'S': {
      Result<std::string> s = readString(
          line, v, tag == 's' ? "value for s is not a string" : "value for S is not a string");
      if (!s) return s.error();
      if (holdsZero(*s)) return fail("string holds a zero character");
      return OSCValue(std::move(*s));
    }
    case 'c': {
      Result<std::string> s = readString(line, v, "value for c is not a string");
      if (!s) return s.error();
      Result<std::uint32_t> code = readCharacter(*s);
      if (!code) return code.error();
      return OSCValue(OSCChar{*code});
    }
    case 'm':
      return readMidi(line, at);
    case 't': {
      if (v.kind != Node::Kind::kString) return fail("value for t is not a string");
      Result<OSCTimeTag> tag = TimeTagFromText(line.stringOf(v));
      if (!tag) return tag.error();
      return OSCValue(*tag);
    }
    case 'b': {
      if (v.kind != Node::Kind::kString) return fail("value for b is not a string");
      Result<Bytes> bytes = readBase64(line.stringOf(v));
      if (!bytes) return bytes.error();
      return OSCValue(std::move(*bytes));
    }
    default:  // 'r': the JSON form carries no components, so the colour is all zeros.
      if (v.kind != Node::Kind::kObject) return fail("value for r is not an object");
      return OSCValue(OSCColor{});
  }
}

// Reads the element `at` of an argument list onto `args`, or for an array gives the list to
// read next (0: the element was an argument and is read).
Result<std::uint32_t> readArg(const Line& line, std::uint32_t at, std::vector<OSCArg>& args) {
  const Node& element = line[at];
  if (element.kind != Node::Kind::kObject) return fail("argument is not an object");
  // Its "type", the first one; its "value" the first one after that, or failing that the first
  // one before it.
  std::uint32_t type = 0;
  std::uint32_t valueBefore = 0;
  std::uint32_t value = 0;
  for (std::uint32_t key = at + 1; key < element.next && value == 0; key = line[key + 1].next) {
    if (type == 0 && named(line, line[key], "type")) {
      type = key + 1;
    } else if (named(line, line[key], "value")) {
      if (type != 0) {
        value = key + 1;
      } else if (valueBefore == 0) {
        valueBefore = key + 1;
      }
    }
  }
  if (type == 0) return fail("argument has no type");
  if (value == 0) value = valueBefore;
  Result<std::string> tag = readString(line, line[type], "type is not a string");
  if (!tag) return tag.error();
  if (tag->size() != 1) return Error{"unknown type: " + *tag};
  if ((*tag)[0] == '[') {
    if (value == 0) return fail("argument has no value");
    if (line[value].kind != Node::Kind::kArray) return fail("value for [ is not an array");
    return value;
  }
  Result<OSCValue> read = readValue(line, value, (*tag)[0]);
  if (!read) return read.error();
  args.push_back(OSCArg{std::move(*read), std::move(*tag)});
  return 0u;
}

// The arguments of the list `list`. Arrays nest as deep as the line says, so they are read with
// a stack of their own, bounded as the decoder bounds them, rather than by recursion.
Result<std::vector<OSCArg>> readArgs(const Line& line, std::uint32_t list) {
  struct Level {
    std::uint32_t at;
    std::uint32_t end;
    std::vector<OSCArg> args;
  };
  if (line[list].kind != Node::Kind::kArray) return fail("args is not an array");
  std::vector<Level> levels;
  auto open = [&levels, &line](std::uint32_t array) {
    levels.push_back({array + 1, line[array].next, {}});
    levels.back().args.reserve(line[array].size);
  };
  open(list);
  for (;;) {
    Level& level = levels.back();
    if (level.at == level.end) {
      if (levels.size() == 1) return std::move(level.args);
      OSCArg array{OSCArray(std::move(level.args)), "["};
      levels.pop_back();
      // The parent moves past the array only now that all of it has been read.
      levels.back().args.push_back(std::move(array));
      levels.back().at = line[levels.back().at].next;
      continue;
    }
    Result<std::uint32_t> nested = readArg(line, level.at, level.args);
    if (!nested) return nested.error();
    if (*nested == 0) {
      level.at = line[level.at].next;
      continue;
    }
    if (levels.size() > kMaxArrayDepth) return fail(detail::kArrayTooDeep);
    open(*nested);  // `level` is not used past this point
  }
}

Result<OSCMessage> readMessage(const Line& line) {
  if (line[0].kind != Node::Kind::kObject) return fail("not a JSON object");
  OSCMessage message;
  bool address = false;
  bool args = false;
  // One pass in the line's own order; a member seen twice counts the first time.
  for (std::uint32_t key = 1; key < line[0].next; key = line[key + 1].next) {
    if (!address && named(line, line[key], "address")) {
      Result<std::string> text = readString(line, line[key + 1], "address is not a string");
      if (!text) return text.error();
      if (text->empty() || (*text)[0] != '/') return fail("address does not begin with /");
      if (holdsZero(*text)) return fail("address holds a zero character");
      message.Address = std::move(*text);
      address = true;
    } else if (!args && named(line, line[key], "args")) {
      Result<std::vector<OSCArg>> list = readArgs(line, key + 1);
      if (!list) return list.error();
      message.Args = std::move(*list);
      args = true;
    }
  }
  if (!address) return fail("no address");
  if (!args) return fail("no args");
  return message;
}

Result<TimedMessage> readTimedMessage(const Line& line) {
  if (line[0].kind != Node::Kind::kObject) return fail("not a JSON object");
  TimedMessage timed;
  if (const std::uint32_t at = findMember(line, 0, "time")) {
    if (line[at].kind != Node::Kind::kString) return fail("time is not an RFC 3339 UTC time");
    Result<std::int64_t> micros = UTCTimeFromText(line.stringOf(line[at]));
    if (!micros) return micros.error();
    timed.Time = *micros;
  }
  Result<OSCMessage> message = readMessage(line);
  if (!message) return message.error();
  timed.Message = std::move(*message);
  return timed;
}

// Parses `line`, reads its values with `read`, and lets the reader's storage go again.
template <typename T>
Result<T> readLine(std::string_view line, Result<T> (*read)(const Line&)) {
  Reader& r = reader();
  Result<void> parsed = parseLine(r, line);
  Result<T> result =
      parsed ? read(Line{line, r.copy.data(), r.nodes.data()}) : Result<T>(parsed.error());
  if (r.copy.capacity() > kKeptCapacity) std::string().swap(r.copy);
  if (r.nodes.capacity() * sizeof(Node) > kKeptCapacity) std::vector<Node>().swap(r.nodes);
  return result;
}

}  // namespace

Result<OSCMessage> MessageFromJSON(std::string_view line) { return readLine(line, readMessage); }

Result<TimedMessage> TimedMessageFromJSON(std::string_view line) {
  return readLine(line, readTimedMessage);
}

}  // namespace osc
