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
                                  {OSCColor{1, 2, 3, 4}, "r"},
                                  {OSCChar{0x41}, "c"},
                                  {OSCMidi{1, 2, 3, 4}, "m"},
                                  {OSCTimeTag(1, 2), "t"},
                                  {OSCArray({{OSCArray({{0.0f, "f"}}), "["}}), "["}}));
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
      {"char code", [](OSCBundle&, OSCMessage& m) { m.Args[4].Value = OSCChar{0x42}; }},
      {"midi byte",
       [](OSCBundle&, OSCMessage& m) {
         m.Args[5].Value = OSCMidi{1, 2, 3, 5};
       }},
      {"time tag argument", [](OSCBundle&, OSCMessage& m) { m.Args[6].Value = OSCTimeTag(1, 3); }},
      {"sign of zero deep in an array",
       [](OSCBundle&, OSCMessage& m) {
         auto& inner = std::get<OSCArray>(std::get<OSCArray>(m.Args[7].Value).Args[0].Value);
         inner.Args[0].Value = -0.0f;
       }},
      {"array length",
       [](OSCBundle&, OSCMessage& m) {
         std::get<OSCArray>(m.Args[7].Value).Args.push_back(OSCArg{});
       }},
      {"array against its arguments alone",
       [](OSCBundle&, OSCMessage& m) {
         m.Args[7].Value = std::get<OSCArray>(m.Args[7].Value).Args[0].Value;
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

TEST(OSCArray, CopiesComparesEncodesAndDestroysDeepNestingWithoutRecursion) {
  // Far deeper than the decoder admits, as code may build it; each of these walks would need
  // far more stack than a thread has if it recursed.
  constexpr int kDepth = 1'000'000;
  OSCArg root{OSCArray(), "["};
  OSCArg* bottom = &root;
  for (int i = 0; i < kDepth; ++i) {
    auto& args = std::get<OSCArray>(bottom->Value).Args;
    bottom = &args.emplace_back(OSCArg{OSCArray(), "["});
  }
  std::get<OSCArray>(bottom->Value).Args.push_back({std::int32_t{7}, "i"});

  const OSCMessage message("/deep", {root});
  OSCMessage copy = message;
  EXPECT_TRUE(copy == message);
  const Bytes bytes = message.ToBytes();
  // The address, the tags (a comma, the brackets, the i, a zero byte, padding), the one int32.
  EXPECT_EQ(bytes.size(), 8 + (2 + 2 * (kDepth + 1) + 1 + 3) / 4 * 4 + 4);
  EXPECT_EQ(bytes.back(), 7);

  OSCArg* copyBottom = &copy.Args[0];
  while (!std::get<OSCArray>(copyBottom->Value).Args.empty() &&
         std::holds_alternative<OSCArray>(std::get<OSCArray>(copyBottom->Value).Args[0].Value)) {
    copyBottom = &std::get<OSCArray>(copyBottom->Value).Args[0];
  }
  std::get<OSCArray>(copyBottom->Value).Args[0].Value = std::int32_t{8};
  EXPECT_FALSE(copy == message);
}

}  // namespace
}  // namespace osc
