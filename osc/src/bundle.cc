// Decoding OSC bundles into the owned tree, built from the views as the check passes them on.
#include "osc/bundle.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "big_endian.h"
#include "decode_detail.h"

namespace osc {
namespace {

// How many elements the sizes announce, as far as they can be followed: a bundle comes here
// before its elements are checked. One reservation then holds every element, instead of one per
// doubling.
std::size_t countElements(ByteView elements) {
  std::size_t count = 0;
  while (elements.size() >= 4) {
    // A negative size reads as more than any span holds.
    const std::uint32_t size = detail::loadBE32(elements.data());
    if (size == 0 || size > elements.size() - 4) break;
    elements = elements.subspan(4 + size);
    ++count;
  }
  return count;
}

// The bundles still open are kept on a stack of their own, as the check keeps its levels, so no
// nesting reaches the call stack.
class OwnedTree final : public detail::BundleSink {
 public:
  explicit OwnedTree(OSCTypeSet types) : types_(types) {}

  void Begin(const BundleView& view) override {
    auto bundle = std::make_unique<OSCBundle>();
    bundle->TimeTag = view.TimeTag();
    bundle->Contents.reserve(countElements(view.Data().subspan(16)));
    OSCBundle* const inner = bundle.get();
    if (depth_ == 0) {
      root_ = std::move(bundle);
    } else {
      open_[depth_ - 1]->Contents.push_back(std::move(bundle));
    }
    open_[depth_++] = inner;
  }
  void End() override { --depth_; }
  void Message(const MessageView& view) override {
    auto message = std::make_unique<OSCMessage>();
    detail::fillMessage(view, types_, *message);
    open_[depth_ - 1]->Contents.push_back(std::move(message));
  }

  std::unique_ptr<OSCBundle> Take() { return std::move(root_); }

 private:
  OSCTypeSet types_;
  std::unique_ptr<OSCBundle> root_;
  OSCBundle* open_[kMaxBundleDepth];
  std::size_t depth_ = 0;
};

}  // namespace

Result<Read<std::unique_ptr<OSCBundle>>> BundleFromBytes(ByteView bytes, OSCTypeSet types) {
  detail::Failure failure;
  OwnedTree tree(types);
  if (!detail::checkBundle(bytes, types, failure, tree)) return detail::reportFailure(failure);
  return Read<std::unique_ptr<OSCBundle>>{tree.Take(), bytes.subspan(bytes.size())};
}

}  // namespace osc
