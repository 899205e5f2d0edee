// The compact JSON form of messages and bundles.
#include "osc/json.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "osc/packet.h"
#include "osc/result.h"

namespace osc {
namespace {

// Every message is written into room sized in advance for its worst case (one pass over the
// arguments computes it), so the writers below store through a raw pointer with no capacity
// check per character; `out` is cut back to what was written at the end.

// The longest number any value kind can give: float64 in fixed notation tops out near 25
// characters ("-0.0000012345678901234567"), int64 at 20.
constexpr std::size_t kMaxNumber = 32;
// The longest escape of one input byte ("\u00XX", or "\ufffd" for a bad UTF-8 byte).
constexpr std::size_t kMaxEscape = 6;

template <std::size_t N>
char* Put(char* p, const char (&literal)[N]) {
  std::memcpy(p, literal, N - 1);
  return p + N - 1;
}

// What a byte of a JSON string needs: 0 is copied as it is, 1 is escaped, 2 leads a multi-byte
// UTF-8 sequence (or is no valid UTF-8 at all).
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  for (int c : {'"', '\\', '<', '>', '&'}) t[c] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

struct Escape {
  char text[kMaxEscape];
  std::uint8_t size;
};

constexpr std::array<Escape, 128> kEscapes = [] {
  std::array<Escape, 128> t{};
  constexpr char kHex[] = "0123456789abcdef";
  for (int c = 0; c < 0x20; ++c) {
    t[c] = {{'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]}, 6};
  }
  t['\b'] = {{'\\', 'b'}, 2};
  t['\t'] = {{'\\', 't'}, 2};
  t['\n'] = {{'\\', 'n'}, 2};
  t['\f'] = {{'\\', 'f'}, 2};
  t['\r'] = {{'\\', 'r'}, 2};
  t['"'] = {{'\\', '"'}, 2};
  t['\\'] = {{'\\', '\\'}, 2};
  t['<'] = {{'\\', 'u', '0', '0', '3', 'c'}, 6};
  t['>'] = {{'\\', 'u', '0', '0', '3', 'e'}, 6};
  t['&'] = {{'\\', 'u', '0', '0', '2', '6'}, 6};
  return t;
}();

// The length of the well-formed UTF-8 sequence at s[0] (which is >= 0x80), or 0. Overlong forms,
// encoded surrogates and code points above U+10FFFF are not well-formed.
std::size_t WellFormedLength(const unsigned char* s, std::size_t left) {
  auto in = [](unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; };
  const unsigned char c = s[0];
  if (in(c, 0xC2, 0xDF)) return left >= 2 && in(s[1], 0x80, 0xBF) ? 2 : 0;
  if (in(c, 0xE0, 0xEF)) {
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return left >= 3 && in(s[1], lo, hi) && in(s[2], 0x80, 0xBF) ? 3 : 0;
  }
  if (in(c, 0xF0, 0xF4)) {
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return left >= 4 && in(s[1], lo, hi) && in(s[2], 0x80, 0xBF) && in(s[3], 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// Non-zero when any of the eight bytes of `w` needs more than a copy: below 0x20, one of the five
// escaped characters, or 0x80 and above. The lowest flagged byte is always a real one.
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;
inline std::uint64_t ZeroBytes(std::uint64_t w) { return (w - kOnes) & ~w & kHighs; }
inline std::uint64_t NeedsWork(std::uint64_t w) {
  return (w & kHighs) | ((w - 0x20 * kOnes) & ~w & kHighs) | ZeroBytes(w ^ ('"' * kOnes)) |
         ZeroBytes(w ^ ('\\' * kOnes)) | ZeroBytes(w ^ ('<' * kOnes)) |
         ZeroBytes(w ^ ('>' * kOnes)) | ZeroBytes(w ^ ('&' * kOnes));
}

constexpr std::size_t StringBound(std::size_t size) { return 2 + kMaxEscape * size; }

// Copies bytes from s up to the first one that needs more than a copy (or the end). Plain runs go
// eight bytes at a time; the room reserved for escapes covers the overshoot of a word that is
// only partly plain.
inline void CopyPlain(const unsigned char*& s, const unsigned char* end, char*& p) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - s >= 8) {
      std::uint64_t w;
      std::memcpy(&w, s, 8);
      std::memcpy(p, &w, 8);
      const std::uint64_t flags = NeedsWork(w);
      if (flags != 0) {
        const std::size_t plain = static_cast<std::size_t>(std::countr_zero(flags)) / 8;
        s += plain;
        p += plain;
        return;
      }
      s += 8;
      p += 8;
    }
  }
  while (s < end && kByteClass[*s] == 0) *p++ = static_cast<char>(*s++);
}

// The rest of a string from its first byte that needs work; kept out of line so that the plain
// strings almost every message holds take only the inlined copy.
[[gnu::noinline]] char* PutStringRest(char* p, const unsigned char* s, const unsigned char* end) {
  while (s < end) {
    const unsigned char c = *s;
    if (kByteClass[c] == 1) {
      const Escape& e = kEscapes[c];
      std::memcpy(p, e.text, kMaxEscape);
      p += e.size;
      ++s;
    } else {
      const std::size_t n = WellFormedLength(s, static_cast<std::size_t>(end - s));
      if (n == 0) {
        p = Put(p, "\\ufffd");
        ++s;
      } else if (n == 3 && c == 0xE2 && s[1] == 0x80 && (s[2] == 0xA8 || s[2] == 0xA9)) {
        // U+2028 and U+2029 end lines in some JavaScript readers of the output.
        p = Put(p, s[2] == 0xA8 ? "\\u2028" : "\\u2029");
        s += 3;
      } else {
        std::memcpy(p, s, n);
        p += n;
        s += n;
      }
    }
    CopyPlain(s, end, p);
  }
  return p;
}

inline char* PutString(char* p, std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = s + text.size();
  *p++ = '"';
  CopyPlain(s, end, p);
  if (s != end) p = PutStringRest(p, s, end);
  *p++ = '"';
  return p;
}

constexpr std::size_t Base64Bound(std::size_t size) { return 2 + 4 * ((size + 2) / 3); }

char* PutBase64(char* p, const Bytes& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::uint8_t* s = bytes.data();
  std::size_t left = bytes.size();
  *p++ = '"';
  for (; left >= 3; left -= 3, s += 3) {
    const std::uint32_t v = (std::uint32_t{s[0]} << 16) | (std::uint32_t{s[1]} << 8) | s[2];
    p[0] = kAlphabet[v >> 18];
    p[1] = kAlphabet[(v >> 12) & 63];
    p[2] = kAlphabet[(v >> 6) & 63];
    p[3] = kAlphabet[v & 63];
    p += 4;
  }
  if (left != 0) {
    const std::uint32_t v =
        (std::uint32_t{s[0]} << 16) | (left == 2 ? std::uint32_t{s[1]} << 8 : 0);
    p[0] = kAlphabet[v >> 18];
    p[1] = kAlphabet[(v >> 12) & 63];
    p[2] = left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    p[3] = '=';
    p += 4;
  }
  *p++ = '"';
  return p;
}

template <typename Int>
char* PutInteger(char* p, Int value) {
  return std::to_chars(p, p + kMaxNumber, value).ptr;
}

// Shortest round-trip digits come from std::to_chars at the value's own width (the float or the
// double overload), in scientific form and straight into the room; the layout (fixed or exponent,
// and the exponent's digits) is then made in place, which keeps this to a handful of moves per
// float.
template <typename Float>
char* PutFloat(char* p, Float x) {
  char* end = std::to_chars(p, p + kMaxNumber, x, std::chars_format::scientific).ptr;
  // p holds [-]d[.ddd]e(+|-)XX[X].
  char* const d = p + (*p == '-');
  char* const mark = end[-4] == 'e' ? end - 4 : end - 5;
  const bool negative = mark[1] == '-';
  // Exponent notation is due when x is not zero and its magnitude is below 1e-6 or at least 1e21,
  // both bounds taken at x's own width (1e-6f and 1e21f for a float). Each bound has the one
  // digit 1 as its shortest form, and rounding is monotonic, so the shortest digits of a value
  // never lie across a bound from the value itself: their decimal exponent decides alike, below
  // -6 or above 20. Zero comes out with the exponent 0.
  const std::size_t e =
      end - mark == 5 ? 100 : static_cast<std::size_t>((mark[2] - '0') * 10 + (mark[3] - '0'));
  if (negative ? e > 6 : e > 20) {
    // 1e-07 becomes 1e-7. Positive exponents here are 21 and up, so they stay as they are.
    if (negative && e < 10) {
      mark[2] = mark[3];
      --end;
    }
    return end;
  }
  const char* const rest = d + 2;  // the digits after the first
  const std::size_t tail = d[1] == '.' ? static_cast<std::size_t>(mark - rest) : 0;
  if (!negative) {
    // The point moves e places right over the digits, zeros filling in where they run out.
    if (tail <= e) {
      for (std::size_t i = 0; i < tail; ++i) d[1 + i] = rest[i];
      for (std::size_t i = tail; i < e; ++i) d[1 + i] = '0';
      return d + 1 + e;
    }
    for (std::size_t i = 0; i < e; ++i) d[1 + i] = rest[i];
    d[1 + e] = '.';
    return mark;  // the fraction's digits are already in place
  }
  // 0.000ddd: the digits move e + 1 places right to make room for "0." and e - 1 zeros.
  const std::size_t shift = e + 1;
  for (std::size_t i = tail; i-- > 0;) d[shift + 1 + i] = rest[i];
  d[shift] = d[0];
  d[0] = '0';
  d[1] = '.';
  for (std::size_t i = 2; i < shift; ++i) d[i] = '0';
  return d + shift + 1 + tail;
}

// The position of T among the alternatives of OSCValue, for switching on index(): a switch
// inlines where std::visit would call through a table.
template <typename T, typename Variant>
struct KindOf;
template <typename T, typename... Ts>
struct KindOf<T, std::variant<Ts...>> {
  static constexpr std::size_t value = [] {
    std::size_t i = 0;
    (void)((std::is_same_v<T, Ts> ? false : (++i, true)) && ...);
    return i;
  }();
};
template <typename T>
constexpr std::size_t kKind = KindOf<T, OSCValue>::value;

// The room `value` can take, or 0 when the value has no JSON form.
std::size_t ValueBound(const OSCValue& value) {
  switch (value.index()) {
    case kKind<float>:
      return std::isfinite(*std::get_if<float>(&value)) ? kMaxNumber : 0;
    case kKind<double>:
      return std::isfinite(*std::get_if<double>(&value)) ? kMaxNumber : 0;
    case kKind<std::string>:
      return StringBound(std::get_if<std::string>(&value)->size());
    case kKind<Bytes>:
      return Base64Bound(std::get_if<Bytes>(&value)->size());
    default:
      return kMaxNumber;  // null, true, false, {} and every integer
  }
}

char* PutValue(char* p, const OSCValue& value) {
  switch (value.index()) {
    case kKind<bool>:
      return *std::get_if<bool>(&value) ? Put(p, "true") : Put(p, "false");
    case kKind<std::int32_t>:
      return PutInteger(p, *std::get_if<std::int32_t>(&value));
    case kKind<std::int64_t>:
      return PutInteger(p, *std::get_if<std::int64_t>(&value));
    case kKind<OSCInt>:
      return PutInteger(p, std::get_if<OSCInt>(&value)->value);
    case kKind<float>:
      return PutFloat(p, *std::get_if<float>(&value));
    case kKind<double>:
      return PutFloat(p, *std::get_if<double>(&value));
    case kKind<std::string>:
      return PutString(p, *std::get_if<std::string>(&value));
    case kKind<Bytes>:
      return PutBase64(p, *std::get_if<Bytes>(&value));
    case kKind<OSCColor>:
      return Put(p, "{}");
    default:
      return Put(p, "null");  // none
  }
}

constexpr std::string_view kNoJSONForm = "message has no JSON form: NaN or infinite float";

}  // namespace

bool AppendJSON(const OSCMessage& message, std::string& out) {
  // {"address":...,"args":[ ... ]}, and per argument ,{"value":...,"type":...}
  constexpr std::size_t kMessageFrame = 11 + 9 + 2;
  constexpr std::size_t kArgFrame = 1 + 9 + 8 + 1;
  std::size_t bound = kMessageFrame + StringBound(message.Address.size());
  for (const OSCArg& arg : message.Args) {
    const std::size_t value = ValueBound(arg.Value);
    if (value == 0) return false;
    bound += kArgFrame + value + StringBound(arg.Type.size());
  }

  const std::size_t start = out.size();
  out.resize(start + bound);
  char* const first = out.data() + start;
  char* p = Put(first, "{\"address\":");
  p = PutString(p, message.Address);
  p = Put(p, ",\"args\":[");
  bool later = false;
  for (const OSCArg& arg : message.Args) {
    if (later) *p++ = ',';
    later = true;
    p = Put(p, "{\"value\":");
    p = PutValue(p, arg.Value);
    p = Put(p, ",\"type\":");
    const std::string& type = arg.Type;
    if (type.size() == 1 && kByteClass[static_cast<unsigned char>(type[0])] == 0) {
      // The decoder's tags are one plain character each.
      *p++ = '"';
      *p++ = type[0];
      p = Put(p, "\"}");
    } else {
      p = PutString(p, type);
      *p++ = '}';
    }
  }
  p = Put(p, "]}");
  out.resize(start + static_cast<std::size_t>(p - first));
  return true;
}

Result<std::string> ToJSON(const OSCPacket& packet) {
  std::string out;
  // Bundles are walked with a stack of (bundle, next element) rather than by recursion: a tree
  // built in code may be nested deeper than any thread's stack.
  struct Level {
    const OSCBundle* bundle;
    std::size_t next;
  };
  std::vector<Level> stack;
  const OSCPacket* current = &packet;
  while (true) {
    if (current != nullptr) {
      if (const OSCMessage* m = AsMessage(*current)) {
        if (!AppendJSON(*m, out)) return Error{std::string(kNoJSONForm)};
      } else {
        out += "{\"contents\":[";
        stack.push_back({AsBundle(*current), 0});
      }
      current = nullptr;
    }
    if (stack.empty()) break;
    Level& top = stack.back();
    if (top.next == top.bundle->Contents.size()) {
      out += "],\"timeTag\":{}}";
      stack.pop_back();
      continue;
    }
    if (top.next != 0) out += ',';
    current = top.bundle->Contents[top.next++].get();
    // An element left empty by code that built the tree is no packet at all.
    if (current == nullptr) out += "null";
  }
  return out;
}

}  // namespace osc
