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

#include "dragonbox/dragonbox.h"
#include "json_detail.h"
#include "osc/packet.h"
#include "osc/result.h"
#include "osc/time_text.h"
#include "osc/utf8.h"
#include "osc/view.h"

namespace osc {
namespace {

// Every piece of a message is written into room made beforehand for its worst case, so the
// writers below store through a raw pointer with no capacity check per character; `out` is cut
// back to what was written at the end.

// The room a number may take: float64 in fixed notation tops out near 25 characters
// ("-0.0000012345678901234567"), int64 at 20, but the float writer's copies of a fixed size
// may store up to 55 characters on the way.
constexpr std::size_t kMaxNumber = 64;
// The longest escape of one input byte ("\u00XX", or "\ufffd" for a bad UTF-8 byte).
constexpr std::size_t kMaxEscape = 6;

template <std::size_t N>
char* put(char* p, const char (&literal)[N]) {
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

// Non-zero when any of the eight bytes of `w` needs more than a copy: below 0x20, one of the five
// escaped characters, or 0x80 and above. The lowest flagged byte is always a real one.
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;
inline std::uint64_t zeroBytes(std::uint64_t w) { return (w - kOnes) & ~w & kHighs; }
inline std::uint64_t needsWork(std::uint64_t w) {
  return (w & kHighs) | ((w - 0x20 * kOnes) & ~w & kHighs) | zeroBytes(w ^ ('"' * kOnes)) |
         zeroBytes(w ^ ('\\' * kOnes)) | zeroBytes(w ^ ('<' * kOnes)) |
         zeroBytes(w ^ ('>' * kOnes)) | zeroBytes(w ^ ('&' * kOnes));
}

constexpr std::size_t stringBound(std::size_t size) { return 2 + kMaxEscape * size; }

// Copies bytes from s up to the first one that needs more than a copy (or the end). Plain runs go
// eight bytes at a time; the room reserved for escapes covers the overshoot of a word that is
// only partly plain.
[[gnu::always_inline]] inline void copyPlain(const unsigned char*& s, const unsigned char* end,
                                             char*& p) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - s >= 8) {
      std::uint64_t w;
      std::memcpy(&w, s, 8);
      std::memcpy(p, &w, 8);
      const std::uint64_t flags = needsWork(w);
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
[[gnu::noinline]] char* putStringRest(char* p, const unsigned char* s, const unsigned char* end) {
  while (s < end) {
    const unsigned char c = *s;
    if (kByteClass[c] == 1) {
      const Escape& e = kEscapes[c];
      std::memcpy(p, e.text, kMaxEscape);
      p += e.size;
      ++s;
    } else {
      const std::size_t n =
          DecodeUTF8({reinterpret_cast<const char*>(s), static_cast<std::size_t>(end - s)}, 0).size;
      if (n == 0) {
        p = put(p, "\\ufffd");
        ++s;
      } else if (n == 3 && c == 0xE2 && s[1] == 0x80 && (s[2] == 0xA8 || s[2] == 0xA9)) {
        // U+2028 and U+2029 end lines in some JavaScript readers of the output.
        p = put(p, s[2] == 0xA8 ? "\\u2028" : "\\u2029");
        s += 3;
      } else {
        std::memcpy(p, s, n);
        p += n;
        s += n;
      }
    }
    copyPlain(s, end, p);
  }
  return p;
}

// A string's bytes from s to end, escaped, without the quotes.
inline char* putStringBody(char* p, const unsigned char* s, const unsigned char* end) {
  copyPlain(s, end, p);
  if (s != end) p = putStringRest(p, s, end);
  return p;
}

inline char* putString(char* p, std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  *p++ = '"';
  p = putStringBody(p, s, s + text.size());
  *p++ = '"';
  return p;
}

// Where a string may be cut at or below `cut` so that its two parts escape to the text of the
// whole: before a byte that continues no UTF-8 sequence, or where the three bytes before are all
// continuation bytes, so that no sequence can span the cut.
const unsigned char* safeCut(const unsigned char* cut) {
  auto continues = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  for (int back = 0; back < 4; ++back) {
    if (!continues(cut[-back])) return cut - back;
  }
  return cut;
}

constexpr std::size_t base64Bound(std::size_t size) { return 2 + 4 * ((size + 2) / 3); }

// The Base64 text of `bytes`, without the quotes: a run whose length is a multiple of three
// continues where the run before it ended.
char* putBase64Body(char* p, ByteView bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::uint8_t* s = bytes.data();
  std::size_t left = bytes.size();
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
  return p;
}

char* putBase64(char* p, ByteView bytes) {
  *p++ = '"';
  p = putBase64Body(p, bytes);
  *p++ = '"';
  return p;
}

template <typename Int>
char* putInteger(char* p, Int value) {
  return std::to_chars(p, p + kMaxNumber, value).ptr;
}

// "00" to "99", for writing digits two at a time.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// The decimal digits of `v` (which is not 0), ending at `end`; gives where they begin.
template <typename UInt>
char* putDigitsBackwards(char* end, UInt v) {
  while (v >= 100) {
    end -= 2;
    std::memcpy(end, &kDigitPairs[2 * (v % 100)], 2);
    v /= 100;
  }
  if (v >= 10) {
    end -= 2;
    std::memcpy(end, &kDigitPairs[2 * v], 2);
  } else {
    *--end = static_cast<char>('0' + v);
  }
  return end;
}

// The shortest digits that read back to x at its own width, and the power of ten of their
// last one, come from Dragonbox (nearest to x among the shortest; trailing zeros removed); the
// layout is ours. Exponent notation from 1e21 on and below 1e-6: the bounds' shortest forms
// are a single 1, and rounding is monotonic, so shortest digits never lie across a bound from
// their value, and the decimal exponent of the first digit decides alike.
template <typename Float>
char* putFloat(char* p, Float x) {
  if (std::signbit(x)) *p++ = '-';
  if (x == 0) {
    *p++ = '0';
    return p;
  }
  const auto decimal = jkj::dragonbox::to_decimal(x, jkj::dragonbox::policy::sign::ignore,
                                                  jkj::dragonbox::policy::trailing_zero::remove);
  // Copies of a fixed size, larger than any run of digits (9 for a float, 17 for a double),
  // compile to a few moves where a copy of the exact length would call memcpy; the digits'
  // buffer and the room after a number (kMaxNumber) hold what they carry past the end.
  constexpr std::size_t kCopy = sizeof(Float) == 4 ? 16 : 32;
  char buffer[24 + kCopy];
  char* const digitsEnd = buffer + 24;
  const char* const first = putDigitsBackwards(digitsEnd, decimal.significand);
  const int n = static_cast<int>(digitsEnd - first);
  // The power of ten of the first digit.
  const int e = decimal.exponent + n - 1;
  if (e >= 21 || e < -6) {
    p[0] = first[0];
    if (n > 1) {
      p[1] = '.';
      std::memcpy(p + 2, first + 1, kCopy);
      p += n + 1;
    } else {
      p += 1;
    }
    *p++ = 'e';
    *p++ = e < 0 ? '-' : '+';
    const int magnitude = e < 0 ? -e : e;
    if (magnitude >= 100) {
      *p++ = static_cast<char>('0' + magnitude / 100);
      std::memcpy(p, &kDigitPairs[2 * (magnitude % 100)], 2);
      p += 2;
    } else if (magnitude >= 10 || e > 0) {
      std::memcpy(p, &kDigitPairs[2 * magnitude], 2);
      p += 2;
    } else {
      *p++ = static_cast<char>('0' + magnitude);  // 1e-7, not 1e-07
    }
    return p;
  }
  if (e < 0) {
    // 0.000ddd: up to five zeros after the point.
    std::memcpy(p, "0.00000", 8);
    p += 1 - e;
    std::memcpy(p, first, kCopy);
    return p + n;
  }
  std::memcpy(p, first, kCopy);
  if (e >= n - 1) {
    // A whole number: the digits, then zeros up to the point (21 characters at most).
    std::memset(p + n, '0', 24);
    return p + e + 1;
  }
  p[e + 1] = '.';
  std::memcpy(p + e + 2, first + e + 1, kCopy);
  return p + n + 1;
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

// {"address": ,"args": []} around a message, and ,{"value": ,"type": } around each argument.
constexpr std::size_t kMessageFrame = 11 + 8 + 3;
constexpr std::size_t kArgFrame = 1 + 9 + 8 + 1;
// What an argument can take whose value is no string or blob and whose type is one character,
// with the closing "]}" of the message.
constexpr std::size_t kFixedArg = kArgFrame + kMaxNumber + stringBound(1) + 2;
// Room made at once for the arguments of a message: enough for most, and never more than this,
// whatever number of arguments a peer announces. Kept below 2 KiB in all, where the C library
// zero-fills with vector stores rather than a string instruction.
constexpr std::size_t kArgsAhead = 16;

// The part of `out` from p to limit is room to write in.
struct Room {
  char* p;
  char* limit;
};

[[gnu::noinline]] Room grow(std::string& out, char* p, std::size_t need) {
  const auto at = static_cast<std::size_t>(p - out.data());
  std::size_t size = std::max(at + need, 2 * out.size());
  // Room that was reserved is used before any is allocated (see PiecedJSONRoom).
  if (at + need <= out.capacity()) size = std::min(size, out.capacity());
  out.resize(size);
  return {out.data() + at, out.data() + out.size()};
}

inline void ensureRoom(std::string& out, Room& room, std::size_t need) {
  if (static_cast<std::size_t>(room.limit - room.p) < need) room = grow(out, room.p, need);
}

// The optional kinds are rare and kept out of line, so that the value switches they join stay
// small enough to inline.

// A character code as a one-character JSON string; a code that is no Unicode scalar value (a
// surrogate, or above U+10FFFF) has no character and is written as U+FFFD.
[[gnu::noinline]] char* putChar(char* p, std::uint32_t code) {
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return put(p, "\"\\ufffd\"");
  char utf8[4];
  std::size_t n = 0;
  if (code < 0x80) {
    utf8[n++] = static_cast<char>(code);
  } else if (code < 0x800) {
    utf8[n++] = static_cast<char>(0xC0 | code >> 6);
    utf8[n++] = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    utf8[n++] = static_cast<char>(0xE0 | code >> 12);
    utf8[n++] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
    utf8[n++] = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    utf8[n++] = static_cast<char>(0xF0 | code >> 18);
    utf8[n++] = static_cast<char>(0x80 | (code >> 12 & 0x3F));
    utf8[n++] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
    utf8[n++] = static_cast<char>(0x80 | (code & 0x3F));
  }
  // Escaped as any string is: a quote, a control character or U+2028 in the same way.
  return putString(p, std::string_view(utf8, n));
}

[[gnu::noinline]] char* putMidi(char* p, const OSCMidi& midi) {
  *p++ = '[';
  for (const std::uint8_t b : {midi.Port, midi.Status, midi.Data1, midi.Data2}) {
    p = putInteger(p, unsigned{b});
    *p++ = ',';
  }
  p[-1] = ']';
  return p;
}

// The text that --timetag writes, "immediately" or RFC 3339 UTC, as a JSON string: at most 29
// characters, within kMaxNumber.
[[gnu::noinline]] char* putTimeTag(char* p, const OSCTimeTag& tag) {
  // Kept per thread, so that after the first time tag no other needs the heap.
  thread_local std::string text;
  text.clear();
  AppendTimeTagText(tag, text);
  *p++ = '"';
  std::memcpy(p, text.data(), text.size());
  p += text.size();
  *p++ = '"';
  return p;
}

// Where an array's arguments begin and end, as the writer meets them in wire order: an array is
// one argument, {"value":[...],"type":...}, whose value is opened and closed around them.
struct ArrayOpen {};
struct ArrayClose {
  std::string_view type;  // of the array's own argument
};

// The two kinds of message the writer takes, each as the same few questions.

// The owned model: any Type a program put there, and any value kind.
std::string_view typeOf(const OSCArg& arg) { return arg.Type; }
std::size_t valueRoom(const OSCArg& arg) {
  if (const auto* text = std::get_if<std::string>(&arg.Value)) return stringBound(text->size());
  if (const auto* bytes = std::get_if<Bytes>(&arg.Value)) return base64Bound(bytes->size());
  return 0;
}
// Writes the value, or gives null for a NaN or infinite float.
inline char* putValue(char* p, const OSCArg& arg) {
  const OSCValue& value = arg.Value;
  switch (value.index()) {
    case kKind<bool>:
      return *std::get_if<bool>(&value) ? put(p, "true") : put(p, "false");
    case kKind<std::int32_t>:
      return putInteger(p, *std::get_if<std::int32_t>(&value));
    case kKind<std::int64_t>:
      return putInteger(p, *std::get_if<std::int64_t>(&value));
    case kKind<OSCInt>:
      return putInteger(p, std::get_if<OSCInt>(&value)->value);
    case kKind<float>: {
      const float x = *std::get_if<float>(&value);
      return std::isfinite(x) ? putFloat(p, x) : nullptr;
    }
    case kKind<double>: {
      const double x = *std::get_if<double>(&value);
      return std::isfinite(x) ? putFloat(p, x) : nullptr;
    }
    case kKind<std::string>:
      return putString(p, *std::get_if<std::string>(&value));
    case kKind<Bytes>:
      return putBase64(p, *std::get_if<Bytes>(&value));
    case kKind<OSCColor>:
      return put(p, "{}");
    case kKind<OSCChar>:
      return putChar(p, std::get_if<OSCChar>(&value)->Code);
    case kKind<OSCMidi>:
      return putMidi(p, *std::get_if<OSCMidi>(&value));
    case kKind<OSCTimeTag>:
      return putTimeTag(p, *std::get_if<OSCTimeTag>(&value));
    default:
      return put(p, "null");  // none; arrays are walked by OwnedArgs
  }
}

// A view: one-character tags, each with the one value kind the decoder gives it.
struct ViewArg {
  ArgView arg;
  char type;
};
std::string_view typeOf(const ViewArg& a) { return {&a.type, 1}; }
std::size_t valueRoom(const ViewArg& a) {
  // Strings and blobs take at least their length on the wire.
  return a.type == 's' || a.type == 'S' || a.type == 'b' ? stringBound(a.arg.Data().size()) : 0;
}
inline char* putValue(char* p, const ViewArg& a) {
  switch (a.type) {
    case 'i':
      return putInteger(p, a.arg.Int32());
    case 'h':
      return putInteger(p, a.arg.Int64());
    case 'f': {
      const float x = a.arg.Float32();
      return std::isfinite(x) ? putFloat(p, x) : nullptr;
    }
    case 'd': {
      const double x = a.arg.Float64();
      return std::isfinite(x) ? putFloat(p, x) : nullptr;
    }
    case 's':
    case 'S':
      return putString(p, a.arg.String());
    case 'b':
      return putBase64(p, a.arg.Blob());
    case 'r':
      return put(p, "{}");
    case 'c':
      return putChar(p, a.arg.Char());
    case 'm':
      return putMidi(p, a.arg.Midi());
    case 't':
      return putTimeTag(p, a.arg.TimeTag());
    case 'T':
      return put(p, "true");
    case 'F':
      return put(p, "false");
    case 'I':
      return put(p, "2147483647");
    default:
      return put(p, "null");  // N
  }
}

// Gives f every argument that holds no array, and ArrayOpen and ArrayClose around the arguments
// of each array. Arrays nest as deep as a program likes, so they are walked with a stack per
// thread rather than by recursion.
// Inlined like the rest of the walk: were `f` handed to a call, the writer's state that it holds
// by reference would have to live in memory for every argument, not only for arrays.
template <typename F>
inline bool eachInArray(const OSCArg& array, F& f) {
  struct Level {
    const OSCArg* array;
    std::size_t next;
  };
  thread_local std::vector<Level> stack;
  stack.assign(1, {&array, 0});
  if (!f(ArrayOpen{})) return false;
  while (!stack.empty()) {
    Level& top = stack.back();
    const std::vector<OSCArg>& args = std::get_if<OSCArray>(&top.array->Value)->Args;
    if (top.next == args.size()) {
      const std::string_view type = top.array->Type;
      stack.pop_back();
      if (!f(ArrayClose{type})) return false;
      continue;
    }
    const OSCArg& arg = args[top.next++];
    if (std::holds_alternative<OSCArray>(arg.Value)) {
      stack.push_back({&arg, 0});  // `top` is not used past this point
      if (!f(ArrayOpen{})) return false;
    } else if (!f(arg)) {
      return false;
    }
  }
  return true;
}

struct OwnedArgs {
  const OSCMessage& m;
  std::size_t size() const { return m.Args.size(); }
  template <typename F>
  bool each(F&& f) const {
    for (const OSCArg& arg : m.Args) {
      if (std::holds_alternative<OSCArray>(arg.Value) ? !eachInArray(arg, f) : !f(arg)) {
        return false;
      }
    }
    return true;
  }
};
struct ViewArgs {
  const MessageView& m;
  std::size_t size() const { return m.ArgCount(); }
  template <typename F>
  bool each(F&& f) const {
    for (const ArgView arg : m) {
      // The checked tags are balanced; every array of the decoder's is typed "[".
      const char type = arg.Type();
      if (type == '[') {
        if (!f(ArrayOpen{})) return false;
      } else if (type == ']') {
        if (!f(ArrayClose{"["})) return false;
      } else if (!f(ViewArg{arg, type})) {
        return false;
      }
    }
    return true;
  }
};

// The piece of `out` up to the room's pointer goes to `pieces` once it reaches `pieceSize`.
inline void maybeFlush(std::string& out, Room& room, JSONPieces& pieces, std::size_t pieceSize) {
  const auto size = static_cast<std::size_t>(room.p - out.data());
  if (size >= pieceSize) {
    pieces.Write(std::string_view(out.data(), size));
    room.p = out.data();
  }
}

// Strings and blobs longer than this go out in runs of about this size, so that the room for a
// value never grows with it.
constexpr std::size_t kRun = 3 * 21845;

// putValue for the pieced form: a long string or blob is written a run at a time, handing
// pieces over between runs. Gives the room's pointer, or null as putValue does.
char* putValuePieced(const ViewArg& a, std::string& out, Room& room, JSONPieces& pieces,
                     std::size_t pieceSize) {
  const bool text = a.type == 's' || a.type == 'S';
  if ((!text && a.type != 'b') || a.arg.Data().size() <= kRun) return putValue(room.p, a);
  *room.p++ = '"';
  if (text) {
    const std::string_view value = a.arg.String();
    const auto* s = reinterpret_cast<const unsigned char*>(value.data());
    const auto* const end = s + value.size();
    while (s != end) {
      const auto* cut = static_cast<std::size_t>(end - s) > kRun ? safeCut(s + kRun) : end;
      ensureRoom(out, room, kFixedArg + stringBound(static_cast<std::size_t>(cut - s)));
      room.p = putStringBody(room.p, s, cut);
      s = cut;
      maybeFlush(out, room, pieces, pieceSize);
    }
  } else {
    ByteView blob = a.arg.Blob();
    while (!blob.empty()) {
      const ByteView run = blob.first(std::min(blob.size(), kRun));
      ensureRoom(out, room, kFixedArg + base64Bound(run.size()));
      room.p = putBase64Body(room.p, run);
      blob = blob.subspan(run.size());
      maybeFlush(out, room, pieces, pieceSize);
    }
  }
  ensureRoom(out, room, kFixedArg);
  *room.p++ = '"';
  return room.p;
}

[[gnu::noinline]] char* putLongTypeEnd(char* p, std::string_view type) {
  p = putString(p, type);
  *p++ = '}';
  return p;
}

// The type member and the "}" that end an argument.
[[gnu::always_inline]] inline char* putTypeEnd(char* p, std::string_view type) {
  p = put(p, ",\"type\":");
  if (type.size() == 1 && kByteClass[static_cast<unsigned char>(type[0])] == 0) {
    // The decoder's tags are one plain character each.
    const char quoted[4] = {'"', type[0], '"', '}'};
    std::memcpy(p, quoted, 4);
    return p + 4;
  }
  return putLongTypeEnd(p, type);
}

// Appends the JSON form to `out`. With `pieces`, whenever `out` holds `pieceSize` bytes or more
// between two arguments, all of it goes to `pieces` and it starts again empty, so a line far
// longer than its message never has to be held whole. A NaN or infinite float gives false and
// leaves `out` as it was (the caller of the pieced form has checked that there is none).
template <bool kPieced = false, typename Args>
bool appendMessage(std::string_view address, const Args& args, std::string& out,
                   JSONPieces* pieces = nullptr, std::size_t pieceSize = 0) {
  const std::size_t start = out.size();
  // One guess covers every message whose strings and blobs are short and whose arguments are
  // few; the room grows for the others as they come. Writers then store through a raw pointer
  // with no check per character.
  out.resize(start + kMessageFrame + stringBound(address.size()) +
             std::min(args.size(), kArgsAhead) * kFixedArg);
  Room room{out.data() + start, out.data() + out.size()};
  char*& p = room.p;
  p = put(p, "{\"address\":");
  p = putString(p, address);
  p = put(p, ",\"args\":");
  // The first argument opens the list, every later one follows a comma.
  char separator = '[';
  // Inlined at each of its calls, with no state of its own in memory.
  const bool written = args.each([&](const auto& arg) __attribute__((always_inline)) {
    using Step = std::decay_t<decltype(arg)>;
    if constexpr (std::is_same_v<Step, ArrayOpen>) {
      // The array's first argument, or its close, writes the "[".
      ensureRoom(out, room, kFixedArg);
      *p++ = separator;
      separator = '[';
      p = put(p, "{\"value\":");
    } else if constexpr (std::is_same_v<Step, ArrayClose>) {
      ensureRoom(out, room, kFixedArg + stringBound(arg.type.size()));
      if (separator == '[') *p++ = '[';
      *p++ = ']';
      separator = ',';
      p = putTypeEnd(p, arg.type);
    } else {
      const std::string_view type = typeOf(arg);
      // In pieces, a long value asks for its room a run at a time.
      const std::size_t value = valueRoom(arg);
      ensureRoom(out, room,
                 kFixedArg + (kPieced && value > stringBound(kRun) ? 0 : value) +
                     stringBound(type.size()));
      *p++ = separator;
      separator = ',';
      p = put(p, "{\"value\":");
      if constexpr (kPieced) {
        p = putValuePieced(arg, out, room, *pieces, pieceSize);
      } else {
        p = putValue(p, arg);
      }
      if (p == nullptr) return false;
      p = putTypeEnd(p, type);
    }
    if constexpr (kPieced) maybeFlush(out, room, *pieces, pieceSize);
    return true;
  });
  if (!written) {
    out.resize(start);
    return false;
  }
  if (separator == '[') {
    p = put(p, "[]}");
  } else {
    p = put(p, "]}");
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
  return true;
}

}  // namespace

bool AppendJSON(const OSCMessage& message, std::string& out) {
  return appendMessage(message.Address, OwnedArgs{message}, out);
}

bool AppendJSON(const MessageView& message, std::string& out) {
  return appendMessage(message.Address(), ViewArgs{message}, out);
}

std::size_t JSONSizeBound(const MessageView& message) {
  // Every argument's value takes at most six characters for each of its bytes on the wire, or
  // kMaxNumber, or a fixed word, within kFixedArg.
  return kMessageFrame + stringBound(message.Address().size()) + message.ArgCount() * kFixedArg +
         6 * message.Data().size();
}

std::size_t PiecedJSONRoom(const MessageView& message, std::size_t pieceSize) {
  // Before each argument, and each run of a long one, `out` holds less than a piece, or the
  // start of the message written at once; one argument or run then asks for its room.
  const std::size_t start = kMessageFrame + stringBound(message.Address().size()) +
                            std::min(message.ArgCount(), kArgsAhead) * kFixedArg;
  return std::max(pieceSize, start) + 2 * kFixedArg + stringBound(kRun);
}

void AppendJSONString(std::string_view text, std::string& out) {
  const std::size_t mark = out.size();
  out.resize(mark + stringBound(text.size()));
  char* end = putString(out.data() + mark, text);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

bool HasJSONForm(const MessageView& message) {
  for (const ArgView arg : message) {
    if (arg.Type() == 'f' && !std::isfinite(arg.Float32())) return false;
    if (arg.Type() == 'd' && !std::isfinite(arg.Float64())) return false;
  }
  return true;
}

bool AppendJSON(const MessageView& message, std::string& out, JSONPieces& pieces,
                std::size_t pieceSize) {
  if (!HasJSONForm(message)) return false;
  return appendMessage<true>(message.Address(), ViewArgs{message}, out, &pieces, pieceSize);
}

std::size_t JSONSize(const MessageView& message) {
  if (!HasJSONForm(message)) return 0;
  // The text is formed in pieces and only counted: the size is exact by construction, and the
  // storage stays bounded however long the text is.
  struct Counter final : JSONPieces {
    void Write(std::string_view piece) override { size += piece.size(); }
    std::size_t size = 0;
  } counter;
  constexpr std::size_t kPiece = 64 * 1024;
  std::string out;
  out.reserve(PiecedJSONRoom(message, kPiece));
  (void)appendMessage<true>(message.Address(), ViewArgs{message}, out, &counter, kPiece);
  return counter.size + out.size();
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

Result<std::string> ToJSON(const PacketView& packet) {
  std::string out;
  PacketWalk walk(packet);
  // Whether the next element of the bundle being written follows another.
  bool after = false;
  for (PacketWalk::Step step; (step = walk.Next()) != PacketWalk::Step::kDone;) {
    switch (step) {
      case PacketWalk::Step::kMessage:
        if (after) out += ',';
        if (!AppendJSON(walk.Message(), out)) return Error{std::string(kNoJSONForm)};
        after = true;
        break;
      case PacketWalk::Step::kBundleBegin:
        out += after ? ",{\"contents\":[" : "{\"contents\":[";
        after = false;
        break;
      default:
        out += "],\"timeTag\":{}}";
        after = true;
        break;
    }
  }
  return out;
}

namespace detail {
char* putJSONNumber(char* p, float x) { return putFloat(p, x); }
char* putJSONNumber(char* p, double x) { return putFloat(p, x); }
}  // namespace detail

}  // namespace osc
