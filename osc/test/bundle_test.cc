// Decoding bundles: header, time tag, elements and nesting.
#include "osc/bundle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "test_util.h"

namespace osc {
namespace {

using namespace std::string_view_literals;
using test::B;
using test::ExpectError;

// The tree's shape as text: a message is its address, a bundle its elements in brackets.
std::string Shape(const OSCPacket& packet) {
  if (const OSCMessage* m = AsMessage(packet)) return m->Address;
  std::string out = "[";
  for (const auto& element : AsBundle(packet)->Contents) {
    // Before the first element only the opening bracket is there, so the comma goes in front of
    // the second and later ones. This relies on no element giving an empty text, which holds
    // because a decoded address starts with "/".
    if (out.size() > 1) out += ",";
    out += Shape(*element);
  }
  return out + "]";
}

// Header and time tag (-2^31 + 1, 2).
const std::string kHead = test::BundleHead(0x80000001, 2);

// `kHead` is 16 bytes, so `elements` must supply at least four more to reach the 20-byte minimum.
// The view carries its own length, so the zero bytes in an `sv` literal survive.
std::string Bundle(std::string_view elements) { return kHead + std::string(elements); }

// An element's size counts only what follows the size field: 0x18 is 24, made of 16 bytes of inner
// head, 4 of size field and 4 for the padded "/b". In the last row 0x10 covers 12 bytes of message
// and then "junk", which no type tag claims.
TEST(BundleFromBytes, Decodes) {
  struct Row {
    const char* name;
    std::string in;
    std::string shape;
  };
  const Row rows[] = {
      {"smallest bundle", Bundle("\0\0\0\x04/\0\0\0"sv), "[/]"},
      {"two messages in wire order", Bundle("\0\0\0\x04/a\0\0\0\0\0\x04/b\0\0"sv), "[/a,/b]"},
      {"message, then a bundle holding a message",
       Bundle("\0\0\0\x04/a\0\0\0\0\0\x18"sv) + Bundle("\0\0\0\x04/b\0\0"sv), "[/a,[/b]]"},
      {"bytes a message leaves unread in its element",
       Bundle("\0\0\0\x10/a\0\0,i\0\0\0\0\0\x01junk"sv), "[/a]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Kept in a variable because `rest` is compared with a pointer into it below.
    const Bytes in = B(row.in);
    auto r = BundleFromBytes(in);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(Shape(*r->value), row.shape);
    EXPECT_EQ(r->value->TimeTag.seconds(), std::int32_t{-0x7FFFFFFF});
    EXPECT_EQ(r->value->TimeTag.fraction(), 2);
    EXPECT_EQ(r->rest.data(), in.data() + in.size());
    EXPECT_TRUE(r->rest.empty());
  }
}

// Which error a row gets depends on the order of the checks. The 21 bytes whose only zero comes
// last would need padding to 24, yet the header check reports its own text for that. The size
// 0xFFFFFFFC is -4, which is not larger than the bytes left, so it gets past the length check to
// the negative one. Stray bytes at the end are taken for a size field cut short, hence the int
// error.
TEST(BundleFromBytes, Fails) {
  struct Row {
    const char* name;
    std::string in;
    std::string_view error;
  };
  const Row rows[] = {
      {"header and time tag alone", Bundle(""), "bundle has to be at least 20 bytes"},
      {"one byte short of a size field", Bundle("\0\0\0"sv), "bundle has to be at least 20 bytes"},
      {"no hash", "xbundle\0" + Bundle("\0\0\0\x04/\0\0\0"sv).substr(8),
       "bundle must start with a #"},
      {"longer header text", "#bundles\0\0\0\0" + Bundle("\0\0\0\x04/\0\0\0"sv).substr(8),
       "bundle must start with #bundle string"},
      {"shorter header text", "#bundl\0\0" + Bundle("\0\0\0\x04/\0\0\0"sv).substr(8),
       "bundle must start with #bundle string"},
      {"header without a zero byte", std::string(24, '#'), "bundle must start with #bundle string"},
      {"header padding past the end", std::string(20, '#') + std::string(1, '\0'),
       "bundle must start with #bundle string"},
      {"empty element", Bundle("\0\0\0\0"sv), "bundle contents does not look a bundle or message"},
      {"element of neither kind", Bundle("\0\0\0\x04x\0\0\0"sv),
       "bundle contents does not look a bundle or message"},
      {"size past the end", Bundle("\0\0\0\x05/\0\0\0"sv),
       "bundle doesn't have enough bytes for the content size it specifies"},
      {"negative size", Bundle("\xFF\xFF\xFF\xFC/\0\0\0"sv),
       "bundle element size must not be negative"},
      {"three bytes after the last element", Bundle("\0\0\0\x04/\0\0\0\0\0\0"sv),
       "int data must be at least 4 bytes large"},
      {"one byte after the last element", Bundle("\0\0\0\x04/\0\0\0\0"sv),
       "int data must be at least 4 bytes large"},
      {"a message deep inside fails the whole",
       Bundle("\0\0\0\x04/a\0\0\0\0\0\x1C"sv) + Bundle("\0\0\0\x08/b\0\0x\0\0\0"sv),
       "type string is malformed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectError(BundleFromBytes(B(row.in)), row.error);
  }
}

// `depth` bundles, each the only element of the one around it, with "/" at the bottom. Built
// front to back, since every element's size is known in advance.
Bytes Nested(std::size_t depth) {
  const Bytes head = B(kHead);
  Bytes out;
  out.reserve(depth * 20 + 4);
  for (std::size_t level = 0; level < depth; ++level) {
    // What remains below this level: 20 bytes for each deeper bundle and 4 for the leaf. With a
    // depth of 2 the sizes are 24 and then 4, and the whole is 44 bytes.
    const std::size_t inner = (depth - level - 1) * 20 + 4;
    out.insert(out.end(), head.begin(), head.end());
    for (int shift = 24; shift >= 0; shift -= 8) {
      out.push_back(static_cast<std::uint8_t>(inner >> shift));
    }
  }
  const Bytes leaf = B("/\0\0\0"sv);
  out.insert(out.end(), leaf.begin(), leaf.end());
  return out;
}

TEST(BundleFromBytes, DecodesNestingUpToTheLimit) {
  auto r = BundleFromBytes(Nested(kMaxBundleDepth));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  std::size_t depth = 1;
  const OSCPacket* p = r->value.get();
  // AsBundle gives null at the message, which ends the walk. The size assertion comes before the
  // step to `front()`, which is undefined on an empty vector.
  for (const OSCBundle* b; (b = AsBundle(*p)) != nullptr; p = b->Contents.front().get()) {
    ASSERT_EQ(b->Contents.size(), 1u);
    ++depth;
  }
  EXPECT_EQ(depth - 1, kMaxBundleDepth);
  EXPECT_EQ(AsMessage(*p)->Address, "/");
}

// The depths are 129, one too many, and 209715, which is 4 MiB at 20 bytes a level. Both are
// refused on meeting the 129th bundle.
TEST(BundleFromBytes, RefusesNestingPastTheLimit) {
  // Several MiB nested as deep as the bytes allow: the decoder must stop, not run out of stack.
  for (std::size_t depth : {kMaxBundleDepth + 1, std::size_t{(4 << 20) / 20}}) {
    SCOPED_TRACE(depth);
    ExpectError(BundleFromBytes(Nested(depth)), "bundle nesting is deeper than 128 levels");
  }
}

}  // namespace
}  // namespace osc
