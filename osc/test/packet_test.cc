// The packet model's own behaviour: tearing down deep trees.
#include "osc/packet.h"

#include <gtest/gtest.h>

#include <memory>

namespace osc {
namespace {

TEST(OSCBundle, DestroysDeepNestingWithoutRecursion) {
  // Built in code, where no decoder limit applies; a recursive teardown would need far more
  // stack than a thread has.
  auto root = std::make_unique<OSCBundle>();
  OSCBundle* bottom = root.get();
  for (int i = 0; i < 1'000'000; ++i) {
    auto next = std::make_unique<OSCBundle>();
    OSCBundle* raw = next.get();
    bottom->Contents.push_back(std::move(next));
    bottom = raw;
  }
  bottom->Contents.push_back(std::make_unique<OSCMessage>("/leaf"));
  root.reset();
  EXPECT_EQ(root, nullptr);
}

}  // namespace
}  // namespace osc
