// The decoder: every check a packet passes, with every error text it can give, and the views
// of a checked packet. The owned tree is built from these views as they are checked (message.cc,
// bundle.cc), so the two ways of reading a packet cannot disagree.
#include "osc/view.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "big_endian.h"
#include "decode_detail.h"
#include "diagnostics_detail.h"
#include "errors.h"
#include "osc/bundle.h"
#include "osc/message.h"
#include "osc/utf8.h"

namespace osc {
namespace {

using detail::Failure;
using detail::loadBE32;
using detail::padTo4;

constexpr std::string_view kEmptyPacket = "cannot create OSC Packet from empty byte array";
constexpr std::string_view kNotAPacket = "OSC Packet must start with # for bundle or / for message";
constexpr std::string_view kEmptyMessage = "cannot create OSC Message from empty byte array";
constexpr std::string_view kBadAddress = "OSC Message address must start with /";
constexpr std::string_view kBadTypeTags = "type string is malformed";
constexpr std::string_view kUnsupportedType = "unsupported osc type: ";

constexpr std::string_view kStringPadding = "string padding runs past the end of the data";
constexpr std::string_view kShortInt32 = "int data must be at least 4 bytes large";
constexpr std::string_view kShortInt64 = "int64 data must be at least 8 bytes large";
constexpr std::string_view kShortFloat32 = "float data must be at least 4 bytes large";
constexpr std::string_view kShortFloat64 = "float64 data must be at least 8 bytes large";
constexpr std::string_view kShortColor = "color data must be at least 4 bytes large";
constexpr std::string_view kShortBlobSize = "problem reading blob data size";
constexpr std::string_view kLongBlob =
    "blob data specified a size larger than the remaining message data";
constexpr std::string_view kNegativeBlob = "blob data size must not be negative";
constexpr std::string_view kBlobPadding = "blob padding runs past the end of the data";
constexpr std::string_view kShortChar = "char data must be at least 4 bytes large";
constexpr std::string_view kShortMidi = "midi data must be at least 4 bytes large";
constexpr std::string_view kShortTimeTag = "time tag data must be at least 8 bytes large";
constexpr std::string_view kArrayNotOpened = "type tags close an array that was not opened";
constexpr std::string_view kArrayNotClosed = "type tags open an array that is not closed";

constexpr std::string_view kShortBundle = "bundle has to be at least 20 bytes";
constexpr std::string_view kNoHash = "bundle must start with a #";
constexpr std::string_view kBadBundleHeader = "bundle must start with #bundle string";
constexpr std::string_view kLongElement =
    "bundle doesn't have enough bytes for the content size it specifies";
constexpr std::string_view kNegativeElement = "bundle element size must not be negative";
constexpr std::string_view kBadElement = "bundle contents does not look a bundle or message";
constexpr std::string_view kTooDeep = "bundle nesting is deeper than 128 levels";

static_assert(kMaxArrayDepth == 128 && kMaxBundleDepth == 128, "the nesting errors name limits");

// U+FFFD, which names a tag byte that begins no UTF-8 character.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool fail(Failure& failure, std::string_view text, std::string_view tag = {}) {
  failure = {text, tag};
  return false;
}

enum class StringRead : std::uint8_t { kNoZero, kRead, kPaddingCut };

// A padded string: the text and the bytes after its padding. No zero byte at all is no failure
// of its own: a missing type tag string and an unterminated string argument read as empty.
[[gnu::always_inline]] inline StringRead readString(ByteView bytes, std::string_view& text,
                                                    ByteView& rest) {
  // An empty view may have no data pointer, which memchr must not see.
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

// The tag that begins at `tags[i]`, a byte of 128 or more, as the unsupported-tag error names
// it: the whole UTF-8 character, or U+FFFD for a byte that begins none.
std::string_view multiByteTag(std::string_view tags, std::size_t i) {
  const std::size_t length = DecodeUTF8(tags, i).size;
  return length == 0 ? kReplacementCharacter : tags.substr(i, length);
}

// The bytes the argument of one-byte tag `*tag` takes at the start of `bytes`; on failure why.
// The failure's tag points at `tag`, for the unsupported case. `arrays` counts the arrays open
// around the tag.
// Inlined into the message check, the one caller that every argument of every packet passes.
[[gnu::always_inline]] inline bool checkArg(const char* tag, ByteView bytes, std::size_t& size,
                                            Failure& failure, OSCTypeSet types,
                                            std::size_t& arrays) {
  switch (*tag) {
    case 'i':
      size = 4;
      return bytes.size() >= 4 || fail(failure, kShortInt32);
    case 'f':
      size = 4;
      return bytes.size() >= 4 || fail(failure, kShortFloat32);
    case 'r':
      size = 4;
      return bytes.size() >= 4 || fail(failure, kShortColor);
    case 'h':
      size = 8;
      return bytes.size() >= 8 || fail(failure, kShortInt64);
    case 'd':
      size = 8;
      return bytes.size() >= 8 || fail(failure, kShortFloat64);
    case '[':
      if (types != OSCTypeSet::kAll) break;
      if (arrays >= kMaxArrayDepth) return fail(failure, detail::kArrayTooDeep);
      ++arrays;
      size = 0;
      return true;
    case ']':
      if (types != OSCTypeSet::kAll) break;
      if (arrays == 0) return fail(failure, kArrayNotOpened);
      --arrays;
      size = 0;
      return true;
    case 'c':
      if (types != OSCTypeSet::kAll) break;
      size = 4;
      return bytes.size() >= 4 || fail(failure, kShortChar);
    case 'm':
      if (types != OSCTypeSet::kAll) break;
      size = 4;
      return bytes.size() >= 4 || fail(failure, kShortMidi);
    case 't':
      if (types != OSCTypeSet::kAll) break;
      size = 8;
      return bytes.size() >= 8 || fail(failure, kShortTimeTag);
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
          return fail(failure, kStringPadding);
        case StringRead::kRead:
          size = bytes.size() - rest.size();
          return true;
      }
      return true;
    }
    case 'b': {
      if (bytes.size() < 4) return fail(failure, kShortBlobSize);
      const auto length = static_cast<std::int32_t>(loadBE32(bytes.data()));
      if (std::int64_t{length} > static_cast<std::int64_t>(bytes.size() - 4)) {
        return fail(failure, kLongBlob);
      }
      if (length < 0) return fail(failure, kNegativeBlob);
      size = 4 + padTo4(static_cast<std::size_t>(length));
      return size <= bytes.size() || fail(failure, kBlobPadding);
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
  return fail(failure, kUnsupportedType, std::string_view(tag, 1));
}

// Where a message's parts are kept once checked: in a MessageView for the owned decoder, which
// then need not find them again, or nowhere for the views, which find them when asked.
void keep(std::nullptr_t, ByteView, std::string_view, std::string_view, const std::uint8_t*) {}
void keep(MessageView* view, ByteView bytes, std::string_view address, std::string_view tags,
          const std::uint8_t* args) {
  *view = detail::ViewAccess::message(bytes, address, tags, args);
}

template <typename Parts>
bool checkMessage(ByteView bytes, OSCTypeSet types, Failure& failure, Parts parts) {
  if (bytes.empty()) return fail(failure, kEmptyMessage);
  std::string_view address;
  ByteView rest;
  switch (readString(bytes, address, rest)) {
    case StringRead::kPaddingCut:
      return fail(failure, kStringPadding);
    case StringRead::kNoZero:
      return fail(failure, kBadAddress);
    case StringRead::kRead:
      break;
  }
  if (address.empty() || address[0] != '/') return fail(failure, kBadAddress);
  std::string_view tags;
  switch (readString(rest, tags, rest)) {
    case StringRead::kPaddingCut:
      return fail(failure, kStringPadding);
    case StringRead::kNoZero:
      keep(parts, bytes, address, {}, rest.data());
      return true;
    case StringRead::kRead:
      break;
  }
  if (tags.empty()) {
    keep(parts, bytes, address, {}, rest.data());
    return true;
  }
  if (tags[0] != ',') return fail(failure, kBadTypeTags);
  const std::uint8_t* const args = rest.data();
  std::size_t arrays = 0;
  for (std::size_t i = 1; i < tags.size(); ++i) {
    if (static_cast<std::uint8_t>(tags[i]) >= 0x80) {
      return fail(failure, kUnsupportedType, multiByteTag(tags, i));
    }
    std::size_t size = 0;
    if (!checkArg(&tags[i], rest, size, failure, types, arrays)) return false;
    rest = rest.subspan(size);
  }
  if (arrays != 0) return fail(failure, kArrayNotClosed);
  keep(parts, bytes, address, std::string_view(tags.data() + 1, tags.size() - 1), args);
  return true;
}

// The checks a bundle makes of itself before its elements.
bool checkBundleHeader(ByteView bytes, Failure& failure) {
  if (bytes.size() < 20) return fail(failure, kShortBundle);
  if (bytes[0] != '#') return fail(failure, kNoHash);
  std::string_view header;
  ByteView rest;
  if (readString(bytes, header, rest) != StringRead::kRead || header != "#bundle") {
    return fail(failure, kBadBundleHeader);
  }
  return true;
}

// What the views' own check hands on: nothing, since a view finds its parts when asked.
struct NoSink {
  void Begin(const BundleView&) {}
  void End() {}
};

// Depth first and in wire order, so the failure reported is the first on the wire; a loop over
// a fixed stack of the levels still open, so no nesting a peer sends can exhaust the call stack.
// Each bundle and each message goes to `sink` once it is checked.
template <typename Sink>
bool checkBundle(ByteView bytes, OSCTypeSet types, Failure& failure, Sink& sink) {
  if (!checkBundleHeader(bytes, failure)) return false;
  sink.Begin(BundleView(bytes));
  ByteView rests[kMaxBundleDepth];
  std::size_t depth = 1;
  // The header check leaves at least one size field after the header and time tag.
  rests[0] = bytes.subspan(16);
  while (depth > 0) {
    ByteView& rest = rests[depth - 1];
    if (rest.empty()) {
      sink.End();
      --depth;
      continue;
    }
    if (rest.size() < 4) return fail(failure, kShortInt32);
    const auto size = static_cast<std::int32_t>(loadBE32(rest.data()));
    if (std::int64_t{size} > static_cast<std::int64_t>(rest.size() - 4)) {
      return fail(failure, kLongElement);
    }
    if (size < 0) return fail(failure, kNegativeElement);
    const ByteView content = rest.subspan(4, static_cast<std::size_t>(size));
    rest = rest.subspan(4 + content.size());
    if (!content.empty() && content[0] == '#') {
      if (depth >= kMaxBundleDepth) return fail(failure, kTooDeep);
      if (!checkBundleHeader(content, failure)) return false;
      sink.Begin(BundleView(content));
      rests[depth++] = content.subspan(16);
    } else if (!content.empty() && content[0] == '/') {
      if constexpr (std::is_same_v<Sink, NoSink>) {
        if (!checkMessage(content, types, failure, nullptr)) return false;
      } else {
        MessageView message;
        if (!checkMessage(content, types, failure, &message)) return false;
        sink.Message(message);
      }
    } else {
      return fail(failure, kBadElement);
    }
  }
  return true;
}

}  // namespace

bool detail::checkArgument(ByteView bytes, std::string_view tag, OSCTypeSet types,
                           std::size_t& size, Failure& failure) {
  if (tag.size() != 1 || tag[0] == '[' || tag[0] == ']') {
    return fail(failure, kUnsupportedType, tag);
  }
  std::size_t arrays = 0;
  return checkArg(tag.data(), bytes, size, failure, types, arrays);
}

bool detail::checkMessage(ByteView bytes, OSCTypeSet types, Failure& failure,
                          MessageView& message) {
  return osc::checkMessage(bytes, types, failure, &message);
}

bool detail::checkBundle(ByteView bytes, OSCTypeSet types, Failure& failure, BundleSink& sink) {
  return osc::checkBundle(bytes, types, failure, sink);
}

Error detail::reportFailure(const Failure& failure) {
  Error error = failure.ToError();
  if (failure.text == kUnsupportedType) {
    // One call with the whole line, so lines from concurrent decoders never interleave.
    error.text.push_back('\n');
    writeLine(error.text);
    error.text.pop_back();
  }
  return error;
}

Error PacketView::Failure::ToError() const {
  std::string text_(text);
  text_.append(tag);
  return Error{std::move(text_)};
}

bool PacketView::Read(ByteView bytes, PacketView& packet, Failure& failure, OSCTypeSet types) {
  if (bytes.empty()) return fail(failure, kEmptyPacket);
  if (bytes[0] == '#') {
    NoSink sink;
    if (!checkBundle(bytes, types, failure, sink)) return false;
  } else if (bytes[0] == '/') {
    if (!checkMessage(bytes, types, failure, nullptr)) return false;
  } else {
    return fail(failure, kNotAPacket);
  }
  packet = PacketView(bytes);
  return true;
}

Result<PacketView> PacketView::FromBytes(ByteView bytes, OSCTypeSet types) {
  PacketView packet;
  Failure failure;
  if (Read(bytes, packet, failure, types)) return packet;
  return detail::reportFailure(failure);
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
