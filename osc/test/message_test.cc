// Decoding messages: address, type tag string and arguments.
#include "osc/message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "osc/osc.h"
#include "test_util.h"

namespace osc {
namespace {

using namespace std::string_view_literals;
using test::B;
using test::ExpectError;

// Builds an expected argument with the value before its type tag. The exact alternative matters:
// the rows spell out std::int32_t{5} for i and OSCInt{2147483647} for I, so that an integer of the
// wrong kind does not pass as equal.
OSCArg Arg(OSCValue value, std::string type) { return OSCArg{std::move(value), std::move(type)}; }

using MessageFromBytesTest = test::LineCapture;

// A string with no zero byte before the end of the data reads as empty and takes no bytes. In the
// row with tags ssi, the remaining bytes are 01 02 03 04: both strings come out empty at the same
// position, and the int32 then reads all four bytes as 0x01020304.
TEST_F(MessageFromBytesTest, Decodes) {
  struct Row {
    const char* name;
    // The sv suffix keeps zero bytes inside the literal. "/ab\0"sv is four bytes long, where a
    // view made from a plain char pointer would stop after three and lose the terminator under
    // test.
    std::string_view in;
    std::string_view address;
    std::vector<OSCArg> args;
  };
  const Row rows[] = {
      {"address alone", "/ab\0"sv, "/ab", {}},
      {"address and a bare comma", "/abcd\0\0\0,\0\0\0"sv, "/abcd", {}},
      {"root address", "/\0\0\0"sv, "/", {}},
      {"type tag string without a zero byte reads as empty", "/a\0\0,ii"sv, "/a", {}},
      {"empty type tag string", "/a\0\0\0\0\0\0\0\0\0\x01"sv, "/a", {}},
      {"int32 then true",
       "/a\0\0,iT\0\0\0\0\x05"sv,
       "/a",
       {Arg(std::int32_t{5}, "i"), Arg(true, "T")}},
      {"I and N take no bytes",
       "/a\0\0,IN\0"sv,
       "/a",
       {Arg(OSCInt{2147483647}, "I"), Arg(std::monostate{}, "N")}},
      {"two unterminated strings read from the same bytes",
       "/a\0\0,ssi\0\0\0\0\x01\x02\x03\x04"sv,
       "/a",
       {Arg(std::string(), "s"), Arg(std::string(), "s"), Arg(std::int32_t{0x01020304}, "i")}},
      {"every kind in wire order",
       "/x\0\0,ifsbhdrTFNI\0\0\0\0"
       "\0\0\0\x01"
       "\x3F\x80\0\0"
       "str\0"
       "\0\0\0\x01\xAB\0\0\0"
       "\0\0\0\0\0\0\0\x02"
       "\x3F\xF8\0\0\0\0\0\0"
       "\x01\x02\x03\x04"sv,
       "/x",
       {Arg(std::int32_t{1}, "i"), Arg(1.0f, "f"), Arg(std::string("str"), "s"),
        Arg(Bytes{0xAB}, "b"), Arg(std::int64_t{2}, "h"), Arg(1.5, "d"),
        Arg(OSCColor(1, 2, 3, 4), "r"), Arg(true, "T"), Arg(false, "F"), Arg(std::monostate{}, "N"),
        Arg(OSCInt{2147483647}, "I")}},
      {"bytes after the last argument are ignored",
       "/a\0\0,i\0\0\0\0\0\x03junk"sv,
       "/a",
       {Arg(std::int32_t{3}, "i")}},
      {"address bytes are copied unchecked", "/\xFF&\0"sv, "/\xFF&", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = MessageFromBytes(B(row.in));
    ASSERT_TRUE(r.has_value()) << r.error().text;
    // The first star opens the result and the second follows the pointer it holds, so the
    // assertion on has_value must come before this line.
    const OSCMessage& m = **r;
    EXPECT_EQ(m.Address, row.address);
    // Asserted rather than expected, because the loop below indexes both lists by the size of the
    // expected one.
    ASSERT_EQ(m.Args.size(), row.args.size());
    for (std::size_t i = 0; i < row.args.size(); ++i) {
      EXPECT_EQ(m.Args[i].Type, row.args[i].Type) << i;
      EXPECT_EQ(m.Args[i].Value, row.args[i].Value) << i;
    }
  }
  EXPECT_TRUE(lines().empty());
}

// Checks that a decoded message owns its address, blob and string instead of pointing into the
// input.
TEST_F(MessageFromBytesTest, ValuesOutliveTheInput) {
  // After the tags come a blob length of 2, the bytes xy with two bytes of padding, then hi with
  // its terminator and one byte of padding.
  Bytes in = B("/a\0\0,bs\0\0\0\0\x02xy\0\0hi\0\0"sv);
  auto r = MessageFromBytes(in);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  // Overwriting comes before the buffer is replaced, so a value that still pointed into it would
  // show exclamation marks even if the freed memory were left untouched.
  std::fill(in.begin(), in.end(), std::uint8_t{'!'});
  in = Bytes();
  EXPECT_EQ((*r)->Address, "/a");
  EXPECT_EQ(std::get<Bytes>((*r)->Args[0].Value), B("xy"));
  EXPECT_EQ(std::get<std::string>((*r)->Args[1].Value), "hi");
}

// The rule that an unterminated string reads as empty also decides an error here: "/abc" has its
// slash but no zero byte, so its address is empty and the message about the missing slash is the
// one returned.
TEST_F(MessageFromBytesTest, Fails) {
  struct Row {
    const char* name;
    std::string_view in;
    std::string_view error;
  };
  const Row rows[] = {
      {"empty", ""sv, "cannot create OSC Message from empty byte array"},
      {"no zero byte anywhere", "/abc"sv, "OSC Message address must start with /"},
      {"empty address", "\0\0\0\0,\0\0\0"sv, "OSC Message address must start with /"},
      {"address without a slash", "ab\0\0"sv, "OSC Message address must start with /"},
      {"address padding cut off", "/a\0"sv, "string padding runs past the end of the data"},
      {"type tag padding cut off", "/a\0\0,i\0"sv, "string padding runs past the end of the data"},
      {"type tag string without a comma", "/a\0\0i\0\0\0"sv, "type string is malformed"},
      {"type tag string opening with a high byte", "/a\0\0\xC3\xA9\0\0"sv,
       "type string is malformed"},
      {"int32 without its bytes", "/a\0\0,i\0\0"sv, "int data must be at least 4 bytes large"},
      {"int64 with four bytes", "/a\0\0,h\0\0\0\0\0\x01"sv,
       "int64 data must be at least 8 bytes large"},
      {"float64 with seven bytes", "/a\0\0,d\0\0\0\0\0\0\0\0\0"sv,
       "float64 data must be at least 8 bytes large"},
      {"an argument fails after good ones", "/a\0\0,ib\0\0\0\0\0\x01\0\0\0\x09"sv,
       "blob data specified a size larger than the remaining message data"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectError(MessageFromBytes(B(row.in)), row.error);
  }
  // Malformed data is reported through the returned error alone. Writing a line is kept for
  // unsupported tags, which the next test covers.
  EXPECT_TRUE(lines().empty());
}

// The tag is reported as a whole character, not as its first byte: C3 A9 comes back as both bytes.
// Bytes that do not form valid UTF-8, such as a stray 80 or the overlong C0 AF, are reported as
// U+FFFD, which is EF BF BD in the expected text.
TEST_F(MessageFromBytesTest, UnsupportedTagWritesOneLineAndFailsTheMessage) {
  struct Row {
    const char* name;
    std::string_view in;
    std::string_view tag;
  };
  const Row rows[] = {
      {"letter after a good argument", "/a\0\0,iS\0\0\0\0\x01"sv, "S"},
      {"a second comma", "/a\0\0,T,\0"sv, ","},
      {"two-byte character", "/a\0\0,\xC3\xA9\0"sv, "\xC3\xA9"sv},
      {"three-byte character", "/a\0\0,\xE2\x82\xAC\0\0\0\0"sv, "\xE2\x82\xAC"sv},
      {"four-byte character, the highest", "/a\0\0,\xF4\x8F\xBF\xBF\0\0\0"sv, "\xF4\x8F\xBF\xBF"sv},
      {"stray continuation byte", "/a\0\0,\x80\0\0"sv, "\xEF\xBF\xBD"sv},
      {"overlong two-byte form", "/a\0\0,\xC0\xAF\0"sv, "\xEF\xBF\xBD"sv},
      {"overlong three-byte form", "/a\0\0,\xE0\x80\xAF\0\0\0\0"sv, "\xEF\xBF\xBD"sv},
      {"encoded surrogate", "/a\0\0,\xED\xA0\x80\0\0\0\0"sv, "\xEF\xBF\xBD"sv},
      {"above U+10FFFF", "/a\0\0,\xF4\x90\x80\x80\0\0\0"sv, "\xEF\xBF\xBD"sv},
      {"truncated sequence", "/a\0\0,\xE2\x82\0"sv, "\xEF\xBF\xBD"sv},
      {"byte UTF-8 never uses", "/a\0\0,\xFF\0\0"sv, "\xEF\xBF\xBD"sv},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The captured lines last for the whole test, so they are cleared per row to let the check
    // below demand exactly one.
    lines().clear();
    const std::string text = "unsupported osc type: " + std::string(row.tag);
    ExpectError(MessageFromBytes(B(row.in)), text);
    EXPECT_EQ(lines(), std::vector<std::string>{text + "\n"});
  }
}

TEST_F(MessageFromBytesTest, OptionalTagsStayUnsupportedWithoutAll) {
  // With each tag, enough bytes after it that a reader of any of them would succeed.
  for (const char tag : {'S', 'c', 'm', 't', '[', ']'}) {
    SCOPED_TRACE(std::string(1, tag));
    // The tag and two zeros complete the type tag string, leaving eight bytes: a, then seven
    // zeros. That is a padded string for S, four bytes or more for c and m, and eight for t, so a
    // failure comes from the tag and not from short data. The string is built from a view because
    // a char pointer would end at the first zero.
    const Bytes in = B(std::string("/a\0\0,"sv) + tag + std::string("\0\0a\0\0\0\0\0\0\0"sv));
    const std::string text = std::string("unsupported osc type: ") + tag;
    lines().clear();
    ExpectError(MessageFromBytes(in), text);
    ExpectError(MessageFromBytes(in, OSCTypeSet::kCore), text);
    // One line from the call with the default type set and one from the call with kCore, which
    // must behave alike.
    EXPECT_EQ(lines(), std::vector<std::string>(2, text + "\n"));
  }
}

TEST_F(MessageFromBytesTest, OptionalTagsFailWithAll) {
  struct Row {
    const char* name;
    // Owns its bytes, unlike the views in the other tables, because the last row is joined at run
    // time and a view of that temporary would dangle.
    std::string in;
    std::string_view error;
  };
  // The last row opens 129 arrays and closes them all, so the depth is what fails and not an array
  // left open.
  const Row rows[] = {
      {"symbol padding cut off", std::string("/a\0\0,S\0\0ab\0"sv),
       "string padding runs past the end of the data"},
      {"char with three bytes", std::string("/a\0\0,c\0\0\0\0\0"sv),
       "char data must be at least 4 bytes large"},
      {"midi with no bytes", std::string("/a\0\0,m\0\0"sv),
       "midi data must be at least 4 bytes large"},
      {"time tag with seven bytes", std::string("/a\0\0,t\0\0\0\0\0\0\0\0\0"sv),
       "time tag data must be at least 8 bytes large"},
      {"an array closed twice", std::string("/a\0\0,[]]\0\0\0\0"sv),
       "type tags close an array that was not opened"},
      {"an end before any array", std::string("/a\0\0,i]\0\0\0\0\0\x01"sv),
       "type tags close an array that was not opened"},
      {"an array left open", std::string("/a\0\0,[[]\0\0\0\0"sv),
       "type tags open an array that is not closed"},
      {"a core argument fails inside an array", std::string("/a\0\0,[i]\0\0\0\0"sv),
       "int data must be at least 4 bytes large"},
      {"128 levels are too many by one",
       std::string("/a\0\0,"sv) + std::string(129, '[') + std::string(129, ']') +
           std::string(4 - (1 + 258 + 1) % 4, '\0'),
       "array nesting is deeper than 128 levels"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectError(MessageFromBytes(B(row.in), OSCTypeSet::kAll), row.error);
  }
  // Checked before the unknown tag below, so that the single line expected at the end can only
  // come from that tag.
  EXPECT_TRUE(lines().empty());

  // An unknown tag inside an array is reported as anywhere else.
  ExpectError(MessageFromBytes(B("/a\0\0,[x]\0\0\0\0"sv), OSCTypeSet::kAll),
              "unsupported osc type: x");
  EXPECT_EQ(lines(), std::vector<std::string>{"unsupported osc type: x\n"});
}

TEST_F(MessageFromBytesTest, ArraysNestAsDeepAsTheLimit) {
  const std::string tags =
      "," + std::string(kMaxArrayDepth, '[') + std::string(kMaxArrayDepth, ']');
  std::string in = std::string("/a\0\0"sv) + tags;
  // Adds one to four zeros, so there is a terminator even when the length is already a multiple of
  // four. With a limit of 128 the length is 4 + 1 + 256 = 261, and three zeros bring it to 264.
  in.resize(in.size() + 4 - in.size() % 4, '\0');
  auto r = MessageFromBytes(B(in), OSCTypeSet::kAll);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  std::size_t depth = 0;
  // Walks down through the only element at each level and stops at the innermost array, which is
  // empty. The pointers stay valid because r holds the whole tree during the loop.
  for (const std::vector<OSCArg>* args = &(*r)->Args; !args->empty();
       args = &std::get<OSCArray>(args->front().Value).Args) {
    ASSERT_EQ(args->size(), 1u);
    ++depth;
  }
  EXPECT_EQ(depth, kMaxArrayDepth);
}

TEST_F(MessageFromBytesTest, ReadsOptionalTagsWithAll) {
  struct Row {
    const char* name;
    std::string_view in;
    std::vector<OSCArg> args;
  };
  // Brackets take no argument bytes. For i[si]T the data is just 1, x and 2 in order, and the tags
  // alone decide that the last two belong to the array. The array argument carries "[" as its
  // type, with no trace of the closing tag. The time tag row reads 80 00 00 00 as the lowest int32
  // and FF FF FF FF as -1, since both halves are signed.
  const Row rows[] = {
      {"symbol", "/a\0\0,S\0\0sym\0"sv, {Arg(std::string("sym"), "S")}},
      {"char", "/a\0\0,c\0\0\0\x01\xF6\x00"sv, {Arg(OSCChar{0x1F600}, "c")}},
      {"midi", "/a\0\0,m\0\0\x01\x90\x3C\x7F"sv, {Arg(OSCMidi{1, 0x90, 0x3C, 0x7F}, "m")}},
      {"time tag with its top bits set",
       "/a\0\0,t\0\0\x80\0\0\0\xFF\xFF\xFF\xFF"sv,
       {Arg(OSCTimeTag(std::numeric_limits<std::int32_t>::min(), -1), "t")}},
      {"empty array", "/a\0\0,[]\0"sv, {Arg(OSCArray(), "[")}},
      {"array between arguments",
       "/a\0\0,i[si]T\0\0\0\0\x01x\0\0\0\0\0\0\x02"sv,
       {Arg(std::int32_t{1}, "i"),
        Arg(OSCArray({Arg(std::string("x"), "s"), Arg(std::int32_t{2}, "i")}), "["),
        Arg(true, "T")}},
      {"nested arrays",
       "/a\0\0,[[c][]]\0\0\0\0\0\0\0\x41"sv,
       {Arg(OSCArray({Arg(OSCArray({Arg(OSCChar{0x41}, "c")}), "["), Arg(OSCArray(), "[")}), "[")}},
      {"core tags around a symbol",
       "/a\0\0,iSi\0\0\0\0\0\0\0\x01xy\0\0\0\0\0\x02"sv,
       {Arg(std::int32_t{1}, "i"), Arg(std::string("xy"), "S"), Arg(std::int32_t{2}, "i")}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = MessageFromBytes(B(row.in), OSCTypeSet::kAll);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    ASSERT_EQ((*r)->Args.size(), row.args.size());
    for (std::size_t i = 0; i < row.args.size(); ++i) {
      // The type has to be compared as well as the value: s and S both hold a std::string, so the
      // value alone could not tell a symbol from a string.
      EXPECT_EQ((*r)->Args[i].Type, row.args[i].Type) << i;
      EXPECT_EQ((*r)->Args[i].Value, row.args[i].Value) << i;
    }
  }
  EXPECT_TRUE(lines().empty());
}

}  // namespace
}  // namespace osc
