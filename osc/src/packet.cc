// Tearing down packet trees.
#include "osc/packet.h"

#include <memory>
#include <utility>
#include <vector>

namespace osc {

OSCBundle::~OSCBundle() {
  // Destroying Contents directly would recurse once per level of nesting. Instead, move every
  // nested bundle's elements into one flat list first, so each bundle dies with no children.
  std::vector<std::unique_ptr<OSCPacket>> pending = std::move(Contents);
  while (!pending.empty()) {
    std::unique_ptr<OSCPacket> p = std::move(pending.back());
    pending.pop_back();
    if (p != nullptr && p->kind() == OSCPacketKind::kBundle) {
      auto& inner = static_cast<OSCBundle&>(*p).Contents;
      for (auto& child : inner) pending.push_back(std::move(child));
      inner.clear();
    }
  }
}

}  // namespace osc
