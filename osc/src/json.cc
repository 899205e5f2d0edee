// The compact JSON form of messages and bundles.
#include "osc/json.h"

#include <algorithm>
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

// Every piece of a message is written into room made beforehand for its worst case, so the
// writers below store through a raw pointer with no capacity check per character; `out` is cut
// back to what was written at the end.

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
[[gnu::always_inline]] inline void CopyPlain(const unsigned char*& s, const unsigned char* end,
                                             char*& p) {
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
// double overload). Where its fixed form is ours it is used as it is; elsewhere its scientific
// form is written straight into the room and rearranged there.
template <typename Float>
char* PutFloat(char* p, Float x) {
  // From 1e-6 up to the power of two below which every integer is exact (2^24 for a float, 2^53
  // for a double), the fixed form of std::to_chars is ours: a shortest form that is a whole
  // number is then the very integer the value holds, and any other is placed around the point.
  constexpr Float kSmall = std::is_same_v<Float, float> ? 1e-6f : 1e-6;
  constexpr Float kExact = std::is_same_v<Float, float> ? 0x1p24f : 0x1p53;
  const Float magnitude = std::fabs(x);
  if (magnitude >= kSmall && magnitude < kExact) {
    return std::to_chars(p, p + kMaxNumber, x, std::chars_format::fixed).ptr;
  }
  char* end = std::to_chars(p, p + kMaxNumber, x, std::chars_format::scientific).ptr;
  // p holds [-]d[.ddd]e(+|-)XX[X]; a float's exponent has two digits (e-45 to e+38).
  char* const d = p + (*p == '-');
  char* const mark = std::is_same_v<Float, float> || end[-4] == 'e' ? end - 4 : end - 5;
  const bool negative = mark[1] == '-';
  const std::size_t e =
      end - mark == 5 ? 100 : static_cast<std::size_t>((mark[2] - '0') * 10 + (mark[3] - '0'));
  // What is left: zero, below 1e-6, or from kExact on. Exponent notation is due from 1e21 on
  // (1e21f for a float). That bound has the one digit 1 as its shortest form and rounding is
  // monotonic, so shortest digits never lie across it from their value: a decimal exponent above
  // 20 decides alike.
  if (negative || e > 20) {
    // 1e-07 becomes 1e-7; positive exponents are 21 and up and stay as they are.
    if (negative && e < 10) {
      mark[2] = mark[3];
      --end;
    }
    return end;
  }
  // A whole number (zero, or kExact and up, where no shortest form reaches past the point): the
  // digits without the point, then zeros up to it.
  const char* const rest = d + 2;
  const std::size_t tail = d[1] == '.' ? static_cast<std::size_t>(mark - rest) : 0;
  for (std::size_t i = 0; i < tail; ++i) d[1 + i] = rest[i];
  for (std::size_t i = tail; i < e; ++i) d[1 + i] = '0';
  return d + 1 + e;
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

constexpr std::string_view kNoJSONForm = "message has no JSON form: NaN or infinite float";

// {"address": ,"args": []} around a message, and ,{"value": ,"type": } around each argument.
constexpr std::size_t kMessageFrame = 11 + 8 + 3;
constexpr std::size_t kArgFrame = 1 + 9 + 8 + 1;
// What an argument can take whose value is no string or blob and whose type is one character,
// with the closing "]}" of the message.
constexpr std::size_t kFixedArg = kArgFrame + kMaxNumber + StringBound(1) + 2;

// The part of `out` from p to limit is room to write in.
struct Room {
  char* p;
  char* limit;
};

[[gnu::noinline]] Room Grow(std::string& out, char* p, std::size_t need) {
  const auto at = static_cast<std::size_t>(p - out.data());
  out.resize(std::max(at + need, 2 * out.size()));
  return {out.data() + at, out.data() + out.size()};
}

inline void EnsureRoom(std::string& out, Room& room, std::size_t need) {
  if (static_cast<std::size_t>(room.limit - room.p) < need) room = Grow(out, room.p, need);
}

}  // namespace

bool AppendJSON(const OSCMessage& message, std::string& out) {
  const std::size_t start = out.size();
  // One guess covers every message whose strings and blobs are short; a longer one grows the
  // room when it comes. Writers then store through a raw pointer with no check per character.
  out.resize(start + kMessageFrame + StringBound(message.Address.size()) +
             message.Args.size() * kFixedArg);
  Room room{out.data() + start, out.data() + out.size()};
  char*& p = room.p;
  p = Put(p, "{\"address\":");
  p = PutString(p, message.Address);
  p = Put(p, ",\"args\":");
  // Every argument starts with a comma; the first one's becomes the list's "[". An offset, as
  // the room may move.
  const auto list = static_cast<std::size_t>(p - out.data());
  // The room always holds kFixedArg for each argument still to come, so only strings and blobs,
  // and types longer than a character, have to ask for more.
  const OSCArg* const args_end = message.Args.data() + message.Args.size();
  for (const OSCArg& arg : message.Args) {
    auto later = [&arg, args_end] {
      return static_cast<std::size_t>(args_end - &arg - 1) * kFixedArg;
    };
    p = Put(p, ",{\"value\":");
    const OSCValue& value = arg.Value;
    switch (value.index()) {
      case kKind<bool>:
        p = *std::get_if<bool>(&value) ? Put(p, "true") : Put(p, "false");
        break;
      case kKind<std::int32_t>:
        p = PutInteger(p, *std::get_if<std::int32_t>(&value));
        break;
      case kKind<std::int64_t>:
        p = PutInteger(p, *std::get_if<std::int64_t>(&value));
        break;
      case kKind<OSCInt>:
        p = PutInteger(p, std::get_if<OSCInt>(&value)->value);
        break;
      case kKind<float>: {
        const float x = *std::get_if<float>(&value);
        if (!std::isfinite(x)) {
          out.resize(start);
          return false;
        }
        p = PutFloat(p, x);
        break;
      }
      case kKind<double>: {
        const double x = *std::get_if<double>(&value);
        if (!std::isfinite(x)) {
          out.resize(start);
          return false;
        }
        p = PutFloat(p, x);
        break;
      }
      case kKind<std::string>: {
        const std::string& text = *std::get_if<std::string>(&value);
        EnsureRoom(out, room, kFixedArg + StringBound(text.size()) + later());
        p = PutString(p, text);
        break;
      }
      case kKind<Bytes>: {
        const Bytes& bytes = *std::get_if<Bytes>(&value);
        EnsureRoom(out, room, kFixedArg + Base64Bound(bytes.size()) + later());
        p = PutBase64(p, bytes);
        break;
      }
      case kKind<OSCColor>:
        p = Put(p, "{}");
        break;
      default:
        p = Put(p, "null");  // none
        break;
    }
    p = Put(p, ",\"type\":");
    const std::string& type = arg.Type;
    if (type.size() == 1 && kByteClass[static_cast<unsigned char>(type[0])] == 0) {
      // The decoder's tags are one plain character each.
      const char quoted[4] = {'"', type[0], '"', '}'};
      std::memcpy(p, quoted, 4);
      p += 4;
    } else {
      EnsureRoom(out, room, StringBound(type.size()) + 1 + 2 + later());
      p = PutString(p, type);
      *p++ = '}';
    }
  }
  if (message.Args.empty()) {
    p = Put(p, "[]}");
  } else {
    out[list] = '[';
    p = Put(p, "]}");
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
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
