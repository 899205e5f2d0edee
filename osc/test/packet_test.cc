// The packet model's own behaviour: deep equality, and tearing down deep trees.
#include "osc/packet.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace osc {
namespace {

TEST(PacketEquality, SeesEveryField) {
  auto base = [] {
    auto inner = std::make_unique<OSCBundle>();
    inner->Contents.push_back(std::make_unique<OSCMessage>(
        "/m", std::vector<OSCArg>{{std::numeric_limits<float>::quiet_NaN(), "f"},
                                  {0.0, "d"},
                                  {OSCInt{1}, "I"},
                                  {OSCColor{1, 2, 3, 4}, "r"}}));
    inner->Contents.push_back(nullptr);
    auto outer = std::make_unique<OSCBundle>();
    outer->Contents.push_back(std::move(inner));
    return outer;
  };
  auto message = [](OSCBundle& b) -> OSCMessage& {
    return static_cast<OSCMessage&>(*static_cast<OSCBundle&>(*b.Contents[0]).Contents[0]);
  };
  const auto same = base();
  // A NaN equals itself, bit for bit, so equality stays an equivalence.
  EXPECT_TRUE(*same == *base());
  EXPECT_TRUE(message(*same) == message(*base()));

  struct Row {
    const char* name;
    void (*change)(OSCBundle&, OSCMessage&);
  };
  const Row rows[] = {
      {"address", [](OSCBundle&, OSCMessage& m) { m.Address = "/n"; }},
      {"NaN payload",
       [](OSCBundle&, OSCMessage& m) { m.Args[0].Value = std::bit_cast<float>(0x7FC00001u); }},
      {"sign of zero", [](OSCBundle&, OSCMessage& m) { m.Args[1].Value = -0.0; }},
      {"int against int64", [](OSCBundle&, OSCMessage& m) { m.Args[2].Value = std::int64_t{1}; }},
      // A fresh string moved in: g++ 12 at -O3 sees a false overlap in assigning the literal.
      {"type", [](OSCBundle&, OSCMessage& m) { m.Args[2].Type = std::string("N"); }},
      {"colour",
       [](OSCBundle&, OSCMessage& m) {
         m.Args[3].Value = OSCColor{1, 2, 3, 5};
       }},
      {"argument count", [](OSCBundle&, OSCMessage& m) { m.Args.pop_back(); }},
      {"time tag", [](OSCBundle& b, OSCMessage&) { b.TimeTag = OSCTimeTag(0, 1); }},
      {"element count",
       [](OSCBundle& b, OSCMessage&) { b.Contents.push_back(std::make_unique<OSCMessage>("/")); }},
      {"null against a packet",
       [](OSCBundle& b, OSCMessage&) {
         static_cast<OSCBundle&>(*b.Contents[0]).Contents[1] = std::make_unique<OSCBundle>();
       }},
      {"message against bundle",
       [](OSCBundle& b, OSCMessage&) { b.Contents[0] = std::make_unique<OSCMessage>("/m"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto changed = base();
    row.change(*changed, message(*changed));
    EXPECT_FALSE(*same == *changed);
    EXPECT_TRUE(*same != *changed);
  }
}

// Bundles nested a million deep, built in code where no decoder limit applies: anything that
// recursed once per level would need far more stack than a thread has. Gives the innermost.
OSCBundle& NestDeep(OSCBundle& root) {
  OSCBundle* bottom = &root;
  for (int i = 0; i < 1'000'000; ++i) {
    auto next = std::make_unique<OSCBundle>();
    OSCBundle* raw = next.get();
    bottom->Contents.push_back(std::move(next));
    bottom = raw;
  }
  return *bottom;
}

TEST(PacketEquality, ComparesDeepNestingWithoutRecursion) {
  OSCBundle a;
  OSCBundle b;
  OSCBundle& aBottom = NestDeep(a);
  OSCBundle& bBottom = NestDeep(b);
  EXPECT_TRUE(a == b);
  aBottom.Contents.push_back(std::make_unique<OSCMessage>("/leaf"));
  bBottom.Contents.push_back(std::make_unique<OSCMessage>("/leaf", std::vector<OSCArg>{OSCArg{}}));
  EXPECT_FALSE(a == b);
}

TEST(OSCBundle, DestroysDeepNestingWithoutRecursion) {
  auto root = std::make_unique<OSCBundle>();
  NestDeep(*root).Contents.push_back(std::make_unique<OSCMessage>("/leaf"));
  root.reset();
  EXPECT_EQ(root, nullptr);
}

}  // namespace
}  // namespace osc
