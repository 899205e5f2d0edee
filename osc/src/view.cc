// Checking a packet in its bytes, and walking the views of a checked one.
#include "osc/view.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "big_endian.h"
#include "errors.h"
#include "osc/message.h"
#include "osc/osc.h"
#include "read_detail.h"

namespace osc {
namespace {

using detail::loadBE32;
using detail::padTo4;
using Failure = PacketView::Failure;

bool fail(Failure& failure, std::string_view text, std::string_view tag = {}) {
  failure = {text, tag};
  return false;
}

enum class StringRead : std::uint8_t { kNoZero, kRead, kPaddingCut };

// readOSCStringView without an error value: the text and the bytes after its padding.
StringRead readString(ByteView bytes, std::string_view& text, ByteView& rest) {
  const void* zero = bytes.empty() ? nullptr : std::memchr(bytes.data(), 0, bytes.size());
  if (zero == nullptr) return StringRead::kNoZero;
  const auto length =
      static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes.data());
  const std::size_t consumed = padTo4(length + 1);
  if (consumed > bytes.size()) return StringRead::kPaddingCut;
  text = {reinterpret_cast<const char*>(bytes.data()), length};
  rest = bytes.subspan(consumed);
  return StringRead::kRead;
}

// The bytes the argument of one-byte tag `*tag` takes at the start of `bytes`, as readOSCArg
// reads it; on failure its error. The tag points into the type tags, for the unsupported case.
// `arrays` counts the arrays open around the tag.
bool checkArg(const char* tag, ByteView bytes, std::size_t& size, Failure& failure,
              OSCTypeSet types, std::size_t& arrays) {
  switch (*tag) {
    case 'i':
      size = 4;
      return bytes.size() >= 4 || fail(failure, detail::kShortInt32);
    case 'f':
      size = 4;
      return bytes.size() >= 4 || fail(failure, detail::kShortFloat32);
    case 'r':
      size = 4;
      return bytes.size() >= 4 || fail(failure, detail::kShortColor);
    case 'h':
      size = 8;
      return bytes.size() >= 8 || fail(failure, detail::kShortInt64);
    case 'd':
      size = 8;
      return bytes.size() >= 8 || fail(failure, detail::kShortFloat64);
    case '[':
      if (types != OSCTypeSet::kAll) break;
      if (arrays >= kMaxArrayDepth) return fail(failure, detail::kArrayTooDeep);
      ++arrays;
      size = 0;
      return true;
    case ']':
      if (types != OSCTypeSet::kAll) break;
      if (arrays == 0) return fail(failure, detail::kArrayNotOpened);
      --arrays;
      size = 0;
      return true;
    case 'c':
      if (types != OSCTypeSet::kAll) break;
      size = 4;
      return bytes.size() >= 4 || fail(failure, detail::kShortChar);
    case 'm':
      if (types != OSCTypeSet::kAll) break;
      size = 4;
      return bytes.size() >= 4 || fail(failure, detail::kShortMidi);
    case 't':
      if (types != OSCTypeSet::kAll) break;
      size = 8;
      return bytes.size() >= 8 || fail(failure, detail::kShortTimeTag);
    case 'S':
      if (types != OSCTypeSet::kAll) break;
      [[fallthrough]];
    case 's': {
      std::string_view text;
      ByteView rest;
      switch (readString(bytes, text, rest)) {
        case StringRead::kNoZero:
          size = 0;
          return true;
        case StringRead::kPaddingCut:
          return fail(failure, detail::kStringPadding);
        case StringRead::kRead:
          size = bytes.size() - rest.size();
          return true;
      }
      return true;
    }
    case 'b': {
      if (bytes.size() < 4) return fail(failure, detail::kShortBlobSize);
      const auto length = static_cast<std::int32_t>(loadBE32(bytes.data()));
      if (std::int64_t{length} > static_cast<std::int64_t>(bytes.size() - 4)) {
        return fail(failure, detail::kLongBlob);
      }
      if (length < 0) return fail(failure, detail::kNegativeBlob);
      size = 4 + padTo4(static_cast<std::size_t>(length));
      return size <= bytes.size() || fail(failure, detail::kBlobPadding);
    }
    case 'T':
    case 'F':
    case 'N':
    case 'I':
      size = 0;
      return true;
    default:
      break;
  }
  return fail(failure, detail::kUnsupportedType, std::string_view(tag, 1));
}

// MessageFromBytes's checks, in its order.
bool checkMessage(ByteView bytes, Failure& failure, OSCTypeSet types) {
  if (bytes.empty()) return fail(failure, detail::kEmptyMessage);
  std::string_view address;
  ByteView rest;
  switch (readString(bytes, address, rest)) {
    case StringRead::kPaddingCut:
      return fail(failure, detail::kStringPadding);
    case StringRead::kNoZero:
      return fail(failure, detail::kBadAddress);
    case StringRead::kRead:
      break;
  }
  if (address.empty() || address[0] != '/') return fail(failure, detail::kBadAddress);
  std::string_view tags;
  switch (readString(rest, tags, rest)) {
    case StringRead::kPaddingCut:
      return fail(failure, detail::kStringPadding);
    case StringRead::kNoZero:
      return true;
    case StringRead::kRead:
      break;
  }
  if (tags.empty()) return true;
  if (tags[0] != ',') return fail(failure, detail::kBadTypeTags);
  std::size_t arrays = 0;
  for (std::size_t i = 1; i < tags.size(); ++i) {
    if (static_cast<std::uint8_t>(tags[i]) >= 0x80) {
      return fail(failure, detail::kUnsupportedType, detail::multiByteTag(tags, i));
    }
    std::size_t size = 0;
    if (!checkArg(&tags[i], rest, size, failure, types, arrays)) return false;
    rest = rest.subspan(size);
  }
  return arrays == 0 || fail(failure, detail::kArrayNotClosed);
}

// The checks a bundle makes of itself before its elements.
bool checkBundleHeader(ByteView bytes, Failure& failure) {
  if (bytes.size() < 20) return fail(failure, detail::kShortBundle);
  if (bytes[0] != '#') return fail(failure, detail::kNoHash);
  std::string_view header;
  ByteView rest;
  if (readString(bytes, header, rest) != StringRead::kRead || header != "#bundle") {
    return fail(failure, detail::kBadBundleHeader);
  }
  return true;
}

// BundleFromBytes's checks, in its order: depth first, as its recursion meets them, but with a
// loop over the elements still to check at each level.
bool checkBundle(ByteView bytes, Failure& failure, OSCTypeSet types) {
  if (!checkBundleHeader(bytes, failure)) return false;
  ByteView rests[kMaxBundleDepth];
  std::size_t depth = 1;
  // The header check leaves at least one size field after the header and time tag.
  rests[0] = bytes.subspan(16);
  while (depth > 0) {
    ByteView& rest = rests[depth - 1];
    if (rest.empty()) {
      --depth;
      continue;
    }
    if (rest.size() < 4) return fail(failure, detail::kShortInt32);
    const auto size = static_cast<std::int32_t>(loadBE32(rest.data()));
    if (std::int64_t{size} > static_cast<std::int64_t>(rest.size() - 4)) {
      return fail(failure, detail::kLongElement);
    }
    if (size < 0) return fail(failure, detail::kNegativeElement);
    const ByteView content = rest.subspan(4, static_cast<std::size_t>(size));
    rest = rest.subspan(4 + content.size());
    if (!content.empty() && content[0] == '#') {
      if (depth >= kMaxBundleDepth) return fail(failure, detail::kTooDeep);
      if (!checkBundleHeader(content, failure)) return false;
      rests[depth++] = content.subspan(16);
    } else if (!content.empty() && content[0] == '/') {
      if (!checkMessage(content, failure, types)) return false;
    } else {
      return fail(failure, detail::kBadElement);
    }
  }
  return true;
}

}  // namespace

Error PacketView::Failure::ToError() const {
  std::string text_(text);
  text_.append(tag);
  return Error{std::move(text_)};
}

bool PacketView::Read(ByteView bytes, PacketView& packet, Failure& failure, OSCTypeSet types) {
  if (bytes.empty()) return fail(failure, detail::kEmptyPacket);
  if (bytes[0] == '#') {
    if (!checkBundle(bytes, failure, types)) return false;
  } else if (bytes[0] == '/') {
    if (!checkMessage(bytes, failure, types)) return false;
  } else {
    return fail(failure, detail::kNotAPacket);
  }
  packet = PacketView(bytes);
  return true;
}

Result<PacketView> PacketView::FromBytes(ByteView bytes, OSCTypeSet types) {
  PacketView packet;
  Failure failure;
  if (Read(bytes, packet, failure, types)) return packet;
  // The owned decoder writes this line when it meets the tag, which is where the check stopped.
  if (!failure.tag.empty()) return detail::unsupportedOSCType(failure.tag);
  return failure.ToError();
}

MessageView PacketView::Message() const {
  MessageView m;
  m.data_ = data_;
  const auto* begin = data_.data();
  const auto* end = begin + data_.size();
  // Checked: the address has its zero byte and its padding.
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(begin, 0, data_.size()));
  m.address_ = {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(zero - begin)};
  const std::uint8_t* p = begin + padTo4(m.address_.size() + 1);
  const void* tagsZero = p == end ? nullptr : std::memchr(p, 0, static_cast<std::size_t>(end - p));
  if (tagsZero == nullptr) {
    m.args_ = p;
    return m;
  }
  const auto length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(tagsZero) - p);
  if (length > 0) m.tags_ = {reinterpret_cast<const char*>(p) + 1, length - 1};
  m.args_ = p + padTo4(length + 1);
  return m;
}

OSCTimeTag BundleView::TimeTag() const {
  return OSCTimeTag(static_cast<std::int32_t>(loadBE32(data_.data() + 8)),
                    static_cast<std::int32_t>(loadBE32(data_.data() + 12)));
}

OSCColor ArgView::Color() const { return OSCColor(data_[0], data_[1], data_[2], data_[3]); }

OSCArg ArgView::ToOSCArg() const {
  OSCArg arg;
  arg.Type.push_back(type_);
  switch (type_) {
    case 'i':
      arg.Value = Int32();
      break;
    case 'f':
      arg.Value = Float32();
      break;
    case 'h':
      arg.Value = Int64();
      break;
    case 'd':
      arg.Value = Float64();
      break;
    case 'r':
      arg.Value = Color();
      break;
    case 's':
    case 'S':
      arg.Value = std::string(String());
      break;
    case 'b': {
      const ByteView blob = Blob();
      arg.Value = Bytes(blob.begin(), blob.end());
      break;
    }
    case 'T':
    case 'F':
      arg.Value = Bool();
      break;
    case 'I':
      arg.Value = OSCInt{2147483647};
      break;
    case 'c':
      arg.Value = OSCChar{Char()};
      break;
    case 'm':
      arg.Value = Midi();
      break;
    case 't':
      arg.Value = TimeTag();
      break;
    case '[':
      arg.Value = OSCArray();
      break;
    default:
      break;  // N and ]
  }
  return arg;
}

OSCMessage MessageView::ToOSCMessage() const {
  OSCMessage message{std::string(address_)};
  // As the decoder builds arrays: only the innermost open list grows.
  std::vector<std::vector<OSCArg>*> open{&message.Args};
  for (const ArgView arg : *this) {
    if (arg.Type() == ']') {
      open.pop_back();
      continue;
    }
    OSCArg& added = open.back()->emplace_back(arg.ToOSCArg());
    if (arg.Type() == '[') open.push_back(&std::get_if<OSCArray>(&added.Value)->Args);
  }
  return message;
}

PacketWalk::Step PacketWalk::Next() {
  if (!started_) {
    started_ = true;
    if (packet_.IsMessage()) {
      message_ = packet_.Message();
      return Step::kMessage;
    }
    const ByteView bundle = packet_.Data();
    stack_[0] = {bundle.data(), bundle.data() + 16, bundle.data() + bundle.size()};
    depth_ = 1;
    return Step::kBundleBegin;
  }
  if (ended_) {
    ended_ = false;
    --depth_;
  }
  if (depth_ == 0) return Step::kDone;
  Level& top = stack_[depth_ - 1];
  if (top.next == top.end) {
    ended_ = true;
    return Step::kBundleEnd;
  }
  const std::uint8_t* element = top.next + 4;
  const std::size_t size = loadBE32(top.next);
  top.next = element + size;
  if (element[0] == '#') {
    stack_[depth_++] = {element, element + 16, element + size};
    return Step::kBundleBegin;
  }
  message_ = PacketView(ByteView(element, size)).Message();
  return Step::kMessage;
}

void Messages::Iterator::advance() {
  if (walk_ == nullptr) return;
  for (;;) {
    const PacketWalk::Step step = walk_->Next();
    if (step == PacketWalk::Step::kMessage) return;
    if (step == PacketWalk::Step::kDone) {
      walk_ = nullptr;
      return;
    }
  }
}

}  // namespace osc
