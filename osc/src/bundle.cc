// Decoding OSC bundles into the owned tree: checked as the views check them, then converted.
#include "osc/bundle.h"

#include <cstddef>
#include <memory>
#include <utility>

#include "decode_detail.h"

namespace osc {

std::unique_ptr<OSCBundle> detail::ownedBundle(const PacketView& bundle) {
  // The walk keeps its own stack of the bundles open, and so does the building: no recursion,
  // whatever the nesting. open[d] is the bundle at depth d + 1.
  OSCBundle* open[kMaxBundleDepth];
  std::unique_ptr<OSCBundle> root;
  PacketWalk walk(bundle);
  for (PacketWalk::Step step; (step = walk.Next()) != PacketWalk::Step::kDone;) {
    if (step == PacketWalk::Step::kBundleEnd) continue;
    const std::size_t depth = walk.Depth();
    if (step == PacketWalk::Step::kMessage) {
      auto message = std::make_unique<OSCMessage>();
      fillMessage(walk.Message(), *message);
      open[depth - 1]->Contents.push_back(std::move(message));
      continue;
    }
    const BundleView view = walk.Bundle();
    auto inner = std::make_unique<OSCBundle>();
    inner->TimeTag = view.TimeTag();
    // One reservation holds every element, instead of one per doubling.
    std::size_t elements = 0;
    for (auto it = view.begin(); it != view.end(); ++it) ++elements;
    inner->Contents.reserve(elements);
    open[depth - 1] = inner.get();
    if (depth == 1) {
      root = std::move(inner);
    } else {
      open[depth - 2]->Contents.push_back(std::move(inner));
    }
  }
  return root;
}

Result<Read<std::unique_ptr<OSCBundle>>> BundleFromBytes(ByteView bytes, OSCTypeSet types) {
  detail::Failure failure;
  if (!detail::checkBundle(bytes, types, failure)) return detail::reportFailure(failure);
  return Read<std::unique_ptr<OSCBundle>>{detail::ownedBundle(detail::checkedView(bytes)),
                                          bytes.subspan(bytes.size())};
}

}  // namespace osc
