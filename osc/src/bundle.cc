// Decoding OSC bundles.
#include "osc/bundle.h"

#include <string_view>
#include <utility>

#include "big_endian.h"
#include "errors.h"
#include "osc/message.h"
#include "osc/osc.h"
#include "read_detail.h"

namespace osc {
namespace {

static_assert(kMaxBundleDepth == 128, "the nesting error names the limit");

// How many elements the sizes announce, as far as they can be followed; the loop below checks
// them. One reservation then holds every element, instead of one per doubling.
std::size_t countElements(ByteView elements) {
  std::size_t count = 0;
  while (elements.size() >= 4) {
    const auto size = static_cast<std::int32_t>(detail::loadBE32(elements.data()));
    if (size <= 0 || static_cast<std::size_t>(size) > elements.size() - 4) break;
    elements = elements.subspan(4 + static_cast<std::size_t>(size));
    ++count;
  }
  return count;
}

// `depth` counts this bundle: the outermost one is at depth 1. The recursion is bounded by
// kMaxBundleDepth, so a peer's nesting cannot reach the end of the stack.
Result<Read<std::unique_ptr<OSCBundle>>> bundleFromBytes(ByteView bytes, OSCTypeSet types,
                                                         std::size_t depth) {
  if (bytes.size() < 20) return Error{std::string(detail::kShortBundle)};
  if (bytes[0] != '#') return Error{std::string(detail::kNoHash)};
  auto header = detail::readOSCStringView(bytes);
  if (!header || header->value != "#bundle") {
    return Error{std::string(detail::kBadBundleHeader)};
  }
  auto timeTag = readOSCTimeTag(header->rest);
  if (!timeTag) return timeTag.error();

  auto bundle = std::make_unique<OSCBundle>();
  bundle->TimeTag = timeTag->value;
  // The size check above leaves at least one size field after the time tag.
  ByteView rest = timeTag->rest;
  bundle->Contents.reserve(countElements(rest));
  do {
    auto size = readOSCInt32(rest);
    if (!size) return size.error();
    const std::int32_t contentSize = size->value;
    if (std::int64_t{contentSize} > static_cast<std::int64_t>(size->rest.size())) {
      return Error{std::string(detail::kLongElement)};
    }
    if (contentSize < 0) return Error{std::string(detail::kNegativeElement)};
    const ByteView content = size->rest.first(static_cast<std::size_t>(contentSize));
    if (!content.empty() && content[0] == '#') {
      if (depth >= kMaxBundleDepth) return Error{std::string(detail::kTooDeep)};
      auto inner = bundleFromBytes(content, types, depth + 1);
      if (!inner) return inner.error();
      bundle->Contents.push_back(std::move(inner->value));
    } else if (!content.empty() && content[0] == '/') {
      auto inner = MessageFromBytes(content, types);
      if (!inner) return inner.error();
      bundle->Contents.push_back(std::move(*inner));
    } else {
      return Error{std::string(detail::kBadElement)};
    }
    // The element's size alone says where the next one begins.
    rest = size->rest.subspan(content.size());
  } while (!rest.empty());
  return Read<std::unique_ptr<OSCBundle>>{std::move(bundle), rest};
}

}  // namespace

Result<Read<std::unique_ptr<OSCBundle>>> BundleFromBytes(ByteView bytes, OSCTypeSet types) {
  return bundleFromBytes(bytes, types, 1);
}

}  // namespace osc
