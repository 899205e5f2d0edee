// Comparing and tearing down packet trees.
#include "osc/packet.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace osc {

namespace {

// Two arguments that hold no array.
bool sameLeaf(const OSCArg& a, const OSCArg& b) {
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

// A list of pairs of argument lists still to compare instead of recursion, so no nesting of
// arrays exhausts the stack.
bool sameArgs(const std::vector<OSCArg>& a, const std::vector<OSCArg>& b) {
  std::vector<std::pair<const std::vector<OSCArg>*, const std::vector<OSCArg>*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x->size() != y->size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i) {
      const OSCArg& p = (*x)[i];
      const OSCArg& q = (*y)[i];
      const auto* inner = std::get_if<OSCArray>(&p.Value);
      if (inner == nullptr) {
        if (!sameLeaf(p, q)) return false;
        continue;
      }
      const auto* other = std::get_if<OSCArray>(&q.Value);
      if (other == nullptr || p.Type != q.Type) return false;
      pending.emplace_back(&inner->Args, &other->Args);
    }
  }
  return true;
}

}  // namespace

bool operator==(const OSCArg& a, const OSCArg& b) {
  const auto* x = std::get_if<OSCArray>(&a.Value);
  if (x == nullptr) return sameLeaf(a, b);
  const auto* y = std::get_if<OSCArray>(&b.Value);
  return y != nullptr && a.Type == b.Type && sameArgs(x->Args, y->Args);
}

bool operator==(const OSCArray& a, const OSCArray& b) { return sameArgs(a.Args, b.Args); }

OSCArray::OSCArray(const OSCArray& other) {
  // Each array still to fill, with the one it copies; only arrays of Args are ever on the list,
  // and each is reserved whole before its elements go in, so the pointers stay valid.
  std::vector<std::pair<const OSCArray*, OSCArray*>> pending{{&other, this}};
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    to->Args.reserve(from->Args.size());
    for (const OSCArg& arg : from->Args) {
      if (const auto* inner = std::get_if<OSCArray>(&arg.Value)) {
        OSCArg& copy = to->Args.emplace_back(OSCArg{OSCArray(), arg.Type});
        pending.emplace_back(inner, std::get_if<OSCArray>(&copy.Value));
      } else {
        to->Args.push_back(arg);
      }
    }
  }
}

OSCArray& OSCArray::operator=(const OSCArray& other) {
  if (this != &other) *this = OSCArray(other);
  return *this;
}

OSCArray::~OSCArray() {
  // As for bundles: nested arrays give their elements to one flat list before they die, so each
  // one dies empty.
  std::vector<OSCArg> pending = std::move(Args);
  while (!pending.empty()) {
    OSCArg arg = std::move(pending.back());
    pending.pop_back();
    if (auto* inner = std::get_if<OSCArray>(&arg.Value)) {
      for (OSCArg& child : inner->Args) pending.push_back(std::move(child));
      inner->Args.clear();
    }
  }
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
