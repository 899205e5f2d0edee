// Decoding OSC messages.
#include "osc/message.h"

#include <optional>
#include <string_view>
#include <utility>

#include "errors.h"
#include "read_detail.h"

namespace osc {
namespace {

static_assert(kMaxArrayDepth == 128, "the nesting error names the limit");

// The arguments of `tags`, from the first optional one on, appended to `args`; the failure, if
// any. Arrays nest, so the lists still open are kept on a stack of their own, not the call stack.
[[gnu::cold]] std::optional<Error> readOptionalArgs(std::string_view tags, ByteView rest,
                                                    std::vector<OSCArg>& args) {
  // Only the innermost list ever grows, so the pointers to the lists around it stay valid.
  std::vector<std::vector<OSCArg>*> open{&args};
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const char tag = tags[i];
    if (static_cast<std::uint8_t>(tag) >= 0x80) {
      return detail::unsupportedOSCType(detail::multiByteTag(tags, i));
    }
    std::vector<OSCArg>& into = *open.back();
    if (tag == '[') {
      if (open.size() > kMaxArrayDepth) return Error{std::string(detail::kArrayTooDeep)};
      OSCArg& array = into.emplace_back(OSCArg{OSCArray(), "["});
      open.push_back(&std::get_if<OSCArray>(&array.Value)->Args);
      continue;
    }
    if (tag == ']') {
      if (open.size() == 1) return Error{std::string(detail::kArrayNotOpened)};
      open.pop_back();
      continue;
    }
    OSCArg& arg = into.emplace_back();
    std::size_t size = detail::readOSCArgInto(rest, tag, arg);
    if (size == detail::kArgumentFails) size = detail::readOptionalArgInto(rest, tag, arg);
    if (size == detail::kArgumentFails) {
      return detail::isOptionalTag(tag) ? detail::optionalArgumentError(rest, tag)
                                        : detail::argumentError(rest, tag);
    }
    rest = rest.subspan(size);
  }
  if (open.size() != 1) return Error{std::string(detail::kArrayNotClosed)};
  return std::nullopt;
}

}  // namespace

Result<std::unique_ptr<OSCMessage>> MessageFromBytes(ByteView bytes, OSCTypeSet types) {
  if (bytes.empty()) return Error{std::string(detail::kEmptyMessage)};
  auto address = detail::readOSCStringView(bytes);
  if (!address) return address.error();
  if (address->value.empty() || address->value[0] != '/') {
    return Error{std::string(detail::kBadAddress)};
  }
  // Assigned in place: a short address is then copied once, not again by each move.
  auto message = std::make_unique<OSCMessage>();
  message->Address.assign(address->value);

  // A missing type tag string (no bytes, or no zero byte) reads as empty: no arguments.
  auto typeTags = detail::readOSCStringView(address->rest);
  if (!typeTags) return typeTags.error();
  const std::string_view tags = typeTags->value;
  if (tags.empty()) return message;
  if (tags[0] != ',') return Error{std::string(detail::kBadTypeTags)};

  // Every tag of a message that decodes is one byte: the first byte of 128 or more begins an
  // unsupported tag and fails the message. So there is one argument per byte after the comma.
  std::vector<OSCArg>& args = message->Args;
  args = std::vector<OSCArg>(tags.size() - 1);  // built whole: leaner than a resize
  ByteView rest = typeTags->rest;
  for (std::size_t i = 1; i < tags.size(); ++i) {
    if (static_cast<std::uint8_t>(tags[i]) >= 0x80) {
      return detail::unsupportedOSCType(detail::multiByteTag(tags, i));
    }
    const std::size_t size = detail::readOSCArgInto(rest, tags[i], args[i - 1]);
    if (size == detail::kArgumentFails) {
      // The optional tags leave the core loop, so that it stays as lean as it is without them.
      if (types == OSCTypeSet::kAll && detail::isOptionalTag(tags[i])) {
        args.resize(i - 1);
        if (auto failure = readOptionalArgs(tags.substr(i), rest, args)) return *failure;
        return message;
      }
      return detail::argumentError(rest, tags[i]);
    }
    rest = rest.subspan(size);
  }
  return message;
}

}  // namespace osc
