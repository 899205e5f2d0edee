// Encoding messages and bundles into OSC 1.0 bytes.
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "big_endian.h"
#include "diagnostics_detail.h"
#include "encode_detail.h"
#include "osc/osc.h"
#include "osc/packet.h"

namespace osc {
namespace {

using detail::padTo4;
using detail::storeBE32;
using detail::storeBE64;
using detail::writeLine;

// The atom writers give one new sequence per atom; inside a packet the atoms are appended to
// the one output instead, with the same bytes.
std::uint8_t* grow(Bytes& out, std::size_t n) {
  const std::size_t old = out.size();
  out.resize(old + n);  // value-initialised, so padding comes out as zero bytes
  return out.data() + old;
}

void appendInt32(Bytes& out, std::int32_t v) {
  storeBE32(grow(out, 4), static_cast<std::uint32_t>(v));
}

void appendInt64(Bytes& out, std::int64_t v) {
  storeBE64(grow(out, 8), static_cast<std::uint64_t>(v));
}

void appendBytes(Bytes& out, const void* data, std::size_t n, std::size_t padded) {
  std::uint8_t* p = grow(out, padded);
  // An empty string_view or span may hold a null pointer, which memcpy must not see.
  if (n != 0) std::memcpy(p, data, n);
}

void appendString(Bytes& out, std::string_view s) {
  appendBytes(out, s.data(), s.size(), padTo4(s.size() + 1));
}

constexpr std::size_t kMaxSizeField = std::numeric_limits<std::int32_t>::max();

// The decoder reads "i" and "h" as integers only, so neither accepts a float.
void appendInteger32(Bytes& out, const OSCValue& v) {
  if (const auto* x = std::get_if<std::int32_t>(&v)) {
    appendInt32(out, *x);
  } else if (const auto* x = std::get_if<OSCInt>(&v)) {
    // The machine integer is cut to its low 32 bits; the conversion wraps in C++20.
    appendInt32(out, static_cast<std::int32_t>(x->value));
  } else {
    writeLine("OSC arg had integer type but non-integer value.\n");
  }
}

void appendInteger64(Bytes& out, const OSCValue& v) {
  if (const auto* x = std::get_if<std::int64_t>(&v)) {
    appendInt64(out, *x);
  } else if (const auto* x = std::get_if<OSCInt>(&v)) {
    appendInt64(out, x->value);
  } else if (const auto* x = std::get_if<std::int32_t>(&v)) {
    appendInt64(out, *x);
  } else {
    writeLine("OSC arg had integer type but non-integer value.\n");
  }
}

// Every numeric kind converts in one step, so each is rounded once, to nearest, ties to even:
// int64 to float is a single instruction on the targets we build for, not a detour through
// double, and double to float overflows to an infinity and keeps NaN a NaN.
template <typename F>
std::optional<F> toFloat(const OSCValue& v) {
  if (const auto* x = std::get_if<float>(&v)) return static_cast<F>(*x);
  if (const auto* x = std::get_if<double>(&v)) return static_cast<F>(*x);
  if (const auto* x = std::get_if<std::int32_t>(&v)) return static_cast<F>(*x);
  if (const auto* x = std::get_if<std::int64_t>(&v)) return static_cast<F>(*x);
  if (const auto* x = std::get_if<OSCInt>(&v)) return static_cast<F>(x->value);
  return std::nullopt;
}

void unhandledType(std::string_view type) {
  std::string line = "unhandled osc type: ";
  line.append(type);
  line.append(".\n");
  writeLine(line);
}

// An argument typed "[" is an array: its tag stands with the tags of its arguments and a "]",
// and its data is theirs. Any other Type is written by its own rule, an OSCArray value too.
bool isArrayType(const std::string& type) { return type.size() == 1 && type[0] == '['; }

enum class ArrayStep : std::uint8_t { kOpen, kArgument, kClose };

// Calls step(arg, kOpen) for `array` and every array inside it before its arguments,
// step(arg, kArgument) for each argument that is no array, and step(arg, kClose) after the
// arguments of each array, in wire order. Nesting is a peer's choice once it reaches the encoder
// through a decoded packet, so the walk keeps its own stack. An array Type whose value is no
// OSCArray opens and closes with nothing between.
template <typename Step>
[[gnu::noinline]] void walkArray(const OSCArg& array, Step&& step) {
  struct Frame {
    const OSCArg* array;
    std::size_t next;
  };
  std::vector<Frame> stack{{&array, 0}};
  step(array, ArrayStep::kOpen);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const auto* value = std::get_if<OSCArray>(&top.array->Value);
    if (value == nullptr || top.next == value->Args.size()) {
      step(*top.array, ArrayStep::kClose);
      stack.pop_back();
      continue;
    }
    const OSCArg& arg = value->Args[top.next++];
    if (isArrayType(arg.Type)) {
      step(arg, ArrayStep::kOpen);
      stack.push_back({&arg, 0});  // `top` is not used past this point
    } else {
      step(arg, ArrayStep::kArgument);
    }
  }
}

void appendArg(Bytes& out, const OSCArg& arg);

void appendArrayData(Bytes& out, const OSCArg& array) {
  walkArray(array, [&out](const OSCArg& arg, ArrayStep step) {
    if (step == ArrayStep::kArgument) {
      appendArg(out, arg);
    } else if (step == ArrayStep::kOpen && !std::holds_alternative<OSCArray>(arg.Value)) {
      writeLine("OSC arg had array type but non-array value.\n");
    }
  });
}

// The type tags of `array`, brackets included.
std::size_t arrayTagsLength(const OSCArg& array) {
  std::size_t length = 0;
  walkArray(array, [&length](const OSCArg& arg, ArrayStep step) {
    length += step == ArrayStep::kArgument ? arg.Type.size() : 1;
  });
  return length;
}

std::uint8_t* putArrayTags(std::uint8_t* tags, const OSCArg& array) {
  walkArray(array, [&tags](const OSCArg& arg, ArrayStep step) {
    if (step == ArrayStep::kArgument) {
      if (!arg.Type.empty()) std::memcpy(tags, arg.Type.data(), arg.Type.size());
      tags += arg.Type.size();
    } else {
      *tags++ = step == ArrayStep::kOpen ? '[' : ']';
    }
  });
  return tags;
}

void appendArg(Bytes& out, const OSCArg& arg) {
  const OSCValue& v = arg.Value;
  if (arg.Type.size() != 1) return unhandledType(arg.Type);
  switch (arg.Type[0]) {
    case 'i':
      return appendInteger32(out, v);
    case 'h':
      return appendInteger64(out, v);
    case 'f':
      if (const auto f = toFloat<float>(v)) {
        storeBE32(grow(out, 4), std::bit_cast<std::uint32_t>(*f));
      } else {
        writeLine("OSC arg had float type but non-float value.\n");
      }
      return;
    case 'd':
      if (const auto d = toFloat<double>(v)) {
        storeBE64(grow(out, 8), std::bit_cast<std::uint64_t>(*d));
      } else {
        writeLine("OSC arg had float type but non-float value.\n");
      }
      return;
    case 's':
      if (const auto* s = std::get_if<std::string>(&v)) {
        appendString(out, *s);
      } else {
        writeLine("OSC arg had string type but non-string value.\n");
      }
      return;
    case 'b':
      if (const auto* b = std::get_if<Bytes>(&v)) {
        if (!detail::blobFits(b->size())) return;
        appendInt32(out, static_cast<std::int32_t>(b->size()));
        appendBytes(out, b->data(), b->size(), padTo4(b->size()));
      } else {
        writeLine("OSC arg had blob type but non-blob value.\n");
      }
      return;
    case 'r':
      if (const auto* c = std::get_if<OSCColor>(&v)) {
        std::uint8_t* p = grow(out, 4);
        p[0] = c->r();
        p[1] = c->g();
        p[2] = c->b();
        p[3] = c->a();
      } else {
        // Reported like the other tags that carry data, so no argument goes missing silently.
        writeLine("OSC arg had color type but non-color value.\n");
      }
      return;
    case 'T':
    case 'F':
    case 'N':
    case 'I':
      return;  // the tag is the whole argument, whatever the value
    case 'S':
      if (const auto* s = std::get_if<std::string>(&v)) {
        appendString(out, *s);
      } else {
        writeLine("OSC arg had symbol type but non-string value.\n");
      }
      return;
    case 'c':
      if (const auto* c = std::get_if<OSCChar>(&v)) {
        storeBE32(grow(out, 4), c->Code);
      } else {
        writeLine("OSC arg had char type but non-char value.\n");
      }
      return;
    case 'm':
      if (const auto* m = std::get_if<OSCMidi>(&v)) {
        std::uint8_t* p = grow(out, 4);
        p[0] = m->Port;
        p[1] = m->Status;
        p[2] = m->Data1;
        p[3] = m->Data2;
      } else {
        writeLine("OSC arg had midi type but non-midi value.\n");
      }
      return;
    case 't':
      if (const auto* t = std::get_if<OSCTimeTag>(&v)) {
        appendInt32(out, t->seconds());
        appendInt32(out, t->fraction());
      } else {
        writeLine("OSC arg had time tag type but non-time-tag value.\n");
      }
      return;
    case '[':
      return appendArrayData(out, arg);
    default:
      return unhandledType(arg.Type);
  }
}

void appendArgs(Bytes& out, const std::vector<OSCArg>& args) {
  for (const OSCArg& arg : args) appendArg(out, arg);
}

}  // namespace

namespace detail {

Bytes argsToBuffer(const std::vector<OSCArg>& args) {
  Bytes out;
  appendArgs(out, args);
  return out;
}

bool blobFits(std::size_t size) {
  if (size <= kMaxSizeField) return true;
  writeLine("OSC blob of 2^31 bytes or more left out.\n");
  return false;
}

bool bundleElementFits(std::size_t size) {
  if (size <= kMaxSizeField) return true;
  writeLine("OSC bundle element of 2^31 bytes or more left out.\n");
  return false;
}

}  // namespace detail

namespace {

void appendMessage(Bytes& out, const OSCMessage& message) {
  std::size_t tagsLength = 1;
  for (const OSCArg& arg : message.Args) {
    tagsLength += isArrayType(arg.Type) ? arrayTagsLength(arg) : arg.Type.size();
  }
  appendString(out, message.Address);

  // Every Type goes in whole, also where its argument writes no data, so the tags say exactly
  // what the caller asked for.
  std::uint8_t* tags = grow(out, padTo4(tagsLength + 1));
  *tags++ = ',';
  for (const OSCArg& arg : message.Args) {
    if (isArrayType(arg.Type)) {
      tags = putArrayTags(tags, arg);
      continue;
    }
    if (arg.Type.empty()) continue;
    std::memcpy(tags, arg.Type.data(), arg.Type.size());
    tags += arg.Type.size();
  }

  appendArgs(out, message.Args);
}

void appendBundleHeader(Bytes& out, const OSCBundle& bundle) {
  appendString(out, "#bundle");
  appendInt32(out, bundle.TimeTag.seconds());
  appendInt32(out, bundle.TimeTag.fraction());
}

// Fills in the size field at `sizeAt` for the element written after it, or takes the element
// back out when the field cannot hold its length.
void finishElement(Bytes& out, std::size_t sizeAt) {
  const std::size_t size = out.size() - sizeAt - 4;
  if (!detail::bundleElementFits(size)) {
    out.resize(sizeAt);
    return;
  }
  storeBE32(out.data() + sizeAt, static_cast<std::uint32_t>(size));
}

}  // namespace

Bytes OSCMessage::ToBytes() const {
  std::size_t dataHint = padTo4(Address.size() + 1) + 8;
  for (const OSCArg& arg : Args) {
    dataHint += arg.Type.size() + 8;
    if (const auto* s = std::get_if<std::string>(&arg.Value)) dataHint += s->size();
    if (const auto* b = std::get_if<Bytes>(&arg.Value)) dataHint += b->size();
  }
  Bytes out;
  out.reserve(dataHint);
  appendMessage(out, *this);
  return out;
}

Bytes OSCBundle::ToBytes() const {
  // Every element is written once, straight into the one output, and its size field is filled
  // in when the element is complete; so the work is linear in the output however deep the
  // nesting, and an explicit stack keeps deep trees built in code off the call stack.
  struct Frame {
    const OSCBundle* bundle;
    std::size_t next;
    std::size_t sizeAt;  // where this bundle's own size field stands in its parent
  };
  constexpr std::size_t kRoot = static_cast<std::size_t>(-1);
  Bytes out;
  appendBundleHeader(out, *this);
  std::vector<Frame> stack{{this, 0, kRoot}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.bundle->Contents.size()) {
      const std::size_t sizeAt = top.sizeAt;
      stack.pop_back();
      if (sizeAt != kRoot) finishElement(out, sizeAt);
      continue;
    }
    const OSCPacket* element = top.bundle->Contents[top.next++].get();
    if (element == nullptr) {
      writeLine("OSC bundle element is null; left out.\n");
      continue;
    }
    const std::size_t sizeAt = out.size();
    grow(out, 4);
    if (const OSCMessage* message = AsMessage(*element)) {
      appendMessage(out, *message);
      finishElement(out, sizeAt);
    } else {
      const OSCBundle& inner = *AsBundle(*element);
      appendBundleHeader(out, inner);
      stack.push_back({&inner, 0, sizeAt});  // `top` is not used past this point
    }
  }
  return out;
}

}  // namespace osc
