// Comparing and tearing down packet trees.
#include "osc/packet.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace osc {

bool operator==(const OSCArg& a, const OSCArg& b) {
  if (a.Type != b.Type || a.Value.index() != b.Value.index()) return false;
  if (const auto* x = std::get_if<float>(&a.Value)) {
    return std::bit_cast<std::uint32_t>(*x) ==
           std::bit_cast<std::uint32_t>(std::get<float>(b.Value));
  }
  if (const auto* x = std::get_if<double>(&a.Value)) {
    return std::bit_cast<std::uint64_t>(*x) ==
           std::bit_cast<std::uint64_t>(std::get<double>(b.Value));
  }
  return a.Value == b.Value;
}

bool operator==(const OSCMessage& a, const OSCMessage& b) {
  return a.Address == b.Address && a.Args == b.Args;
}

bool operator==(const OSCBundle& a, const OSCBundle& b) {
  return static_cast<const OSCPacket&>(a) == static_cast<const OSCPacket&>(b);
}

bool operator==(const OSCPacket& a, const OSCPacket& b) {
  // A list of pairs still to compare instead of recursion, so no nesting exhausts the stack.
  std::vector<std::pair<const OSCPacket*, const OSCPacket*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x == nullptr || y == nullptr) {
      if (x != y) return false;
      continue;
    }
    if (x->kind() != y->kind()) return false;
    if (const OSCMessage* m = AsMessage(*x)) {
      if (!(*m == *AsMessage(*y))) return false;
      continue;
    }
    const OSCBundle& bx = *AsBundle(*x);
    const OSCBundle& by = *AsBundle(*y);
    if (!(bx.TimeTag == by.TimeTag) || bx.Contents.size() != by.Contents.size()) return false;
    for (std::size_t i = 0; i < bx.Contents.size(); ++i) {
      pending.emplace_back(bx.Contents[i].get(), by.Contents[i].get());
    }
  }
  return true;
}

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
