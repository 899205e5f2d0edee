// Encoding messages and bundles: the bytes written and the diagnostic lines printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "osc/osc.h"
#include "osc/packet.h"
#include "src/encode_detail.h"
#include "test_util.h"

namespace osc {
namespace {

using namespace std::string_view_literals;
using test::B;

// Bytes from hexadecimal pairs; blanks between them are skipped.
Bytes Hex(std::string_view hex) {
  Bytes out;
  // Digits must be upper case and come in whole pairs, with blanks only between pairs: the loop
  // reads `hex[i + 1]` unchecked, and a lower-case letter would give a wrong value. "2F" becomes 2
  // << 4 | 15, which is 47.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (hex[i] == ' ') continue;
    out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    ++i;
  }
  return out;
}

// A padded string, built by the wire builder rather than by the writer under test.
Bytes Padded(std::string_view text) { return B(test::Padded(text)); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Every line the codec writes, one entry per call, so a line split over two calls shows.
std::vector<std::string> lines;
void CaptureLine(std::string_view line) { lines.emplace_back(line); }

// `lines` is at namespace scope and would carry over from one test to the next, so SetUp empties
// it before installing the capture. The rows of a table share one SetUp, which is why the loops
// that check lines clear it again themselves.
class Encode : public ::testing::Test {
 protected:
  void SetUp() override {
    lines.clear();
    SetLineWriter(CaptureLine);
  }
  void TearDown() override { SetLineWriter(nullptr); }
};

// Each text includes its closing newline, since captured entries are compared whole. The integer
// line serves both "i" and "h", and the float line both "f" and "d".
constexpr std::string_view kIntegerLine = "OSC arg had integer type but non-integer value.\n";
constexpr std::string_view kFloatLine = "OSC arg had float type but non-float value.\n";
constexpr std::string_view kStringLine = "OSC arg had string type but non-string value.\n";
constexpr std::string_view kBlobLine = "OSC arg had blob type but non-blob value.\n";
constexpr std::string_view kColorLine = "OSC arg had color type but non-color value.\n";
constexpr std::string_view kSymbolLine = "OSC arg had symbol type but non-string value.\n";
constexpr std::string_view kCharLine = "OSC arg had char type but non-char value.\n";
constexpr std::string_view kMidiLine = "OSC arg had midi type but non-midi value.\n";
constexpr std::string_view kTimeTagLine = "OSC arg had time tag type but non-time-tag value.\n";
constexpr std::string_view kArrayLine = "OSC arg had array type but non-array value.\n";

// The address has 10 characters and takes 12 bytes with its zero and padding; the comma and four
// tags take 8. The blob's count is 3 although four bytes follow, since padding is not counted. In
// the bundle, the size field of 8 covers "/a" and the lone comma, four bytes each.
TEST_F(Encode, WorkedExamples) {
  const OSCMessage message(
      "/mixer/ch1",
      {{std::int32_t{-7}, "i"}, {0.1f, "f"}, {std::string("a<b"), "s"}, {Bytes{1, 2, 3}, "b"}});
  EXPECT_EQ(message.ToBytes(),
            Hex("2F6D6978 65722F63 68310000 2C696673 62000000 FFFFFFF9 3DCCCCCD 613C6200 "
                "00000003 01020300"));

  OSCBundle bundle;
  bundle.TimeTag = OSCTimeTag(0, 1);
  bundle.Contents.push_back(std::make_unique<OSCMessage>("/a"));
  EXPECT_EQ(bundle.ToBytes(),
            Hex("2362756E 646C6500 00000000 00000001 00000008 2F610000 2C000000"));
  EXPECT_TRUE(lines.empty());
}

// One argument at a time: its data, and the lines it prints. The type tag string always holds
// the Type whole, whether or not data is written.
TEST_F(Encode, EachArgument) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // From 2^53 on, neighbouring doubles are 2 apart, so 2^53 + 1 is a tie and goes to 2^53, whose
  // last bit is even. 2^53 + 3 is a tie as well and goes up to 2^53 + 4, hence the final 2 in its
  // bytes.
  constexpr std::int64_t k2p53 = std::int64_t{1} << 53;
  constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
  // An empty `data` stands for an argument that writes no bytes, an empty `line` for one that
  // prints nothing. The two are independent: "T" writes no data and prints nothing, while a
  // refused value writes no data and prints a line.
  struct Row {
    const char* name;
    OSCArg arg;
    const char* data;  // hexadecimal
    std::string_view line;
  };
  // The Type picks the encoding and the value must suit it. Floats just above 1 are 2^-23 apart,
  // so 1 + 2^-24 lies halfway between 3F800000 and 3F800001 and goes down to the even one, while 1
  // + 3 * 2^-24 lies between 3F800001 and 3F800002 and goes up. Just past 2^24 floats are 2 apart,
  // so odd whole numbers tie in the same way. 2^32 + 5 under "i" loses its upper half and leaves
  // 5. 1e39 is beyond the largest float, about 3.4e38.
  const Row rows[] = {
      {"i int32", {std::int32_t{-7}, "i"}, "FFFFFFF9", ""},
      {"i int keeps its low 32 bits", {OSCInt{(std::int64_t{1} << 32) + 5}, "i"}, "00000005", ""},
      {"i int 2^31 wraps to the minimum", {OSCInt{std::int64_t{1} << 31}, "i"}, "80000000", ""},
      {"i int -1", {OSCInt{-1}, "i"}, "FFFFFFFF", ""},
      {"i refuses int64", {std::int64_t{1}, "i"}, "", kIntegerLine},
      {"i refuses float32", {1.0f, "i"}, "", kIntegerLine},
      {"h int64", {kMin64, "h"}, "80000000 00000000", ""},
      {"h int", {OSCInt{0x0102030405060708}, "h"}, "01020304 05060708", ""},
      {"h int32 widens with its sign", {std::int32_t{-1}, "h"}, "FFFFFFFF FFFFFFFF", ""},
      {"h refuses float64", {1.0, "h"}, "", kIntegerLine},
      {"h refuses bool", {true, "h"}, "", kIntegerLine},
      {"f float32", {0.1f, "f"}, "3DCCCCCD", ""},
      {"f float64 rounds", {0.1, "f"}, "3DCCCCCD", ""},
      {"f float64 tie goes down to even", {1.0 + 0x1p-24, "f"}, "3F800000", ""},
      {"f float64 tie goes up to even", {1.0 + 3 * 0x1p-24, "f"}, "3F800002", ""},
      {"f float64 overflows to infinity", {1e39, "f"}, "7F800000", ""},
      {"f float64 overflows to -infinity", {-1e39, "f"}, "FF800000", ""},
      {"f float64 NaN stays NaN", {kNaN, "f"}, "7FC00000", ""},
      {"f float64 -0", {-0.0, "f"}, "80000000", ""},
      {"f int 2^24+1 ties to even", {OSCInt{(1 << 24) + 1}, "f"}, "4B800000", ""},
      {"f int32 2^24+3 ties to even", {std::int32_t{(1 << 24) + 3}, "f"}, "4B800002", ""},
      // Through double first, 2^60 + 2^36 + 1 would lose its last bit, tie, and round down.
      {"f int64 rounds once",
       {(std::int64_t{1} << 60) + (std::int64_t{1} << 36) + 1, "f"},
       "5D800001",
       ""},
      {"f int minimum", {OSCInt{kMin64}, "f"}, "DF000000", ""},
      {"f refuses string", {std::string("1"), "f"}, "", kFloatLine},
      {"d float64", {-2.5, "d"}, "C0040000 00000000", ""},
      {"d float32 widens exactly", {0.1f, "d"}, "3FB99999 A0000000", ""},
      {"d int32 minimum", {std::numeric_limits<std::int32_t>::min(), "d"}, "C1E00000 00000000", ""},
      {"d int64 2^53+1 ties down", {k2p53 + 1, "d"}, "43400000 00000000", ""},
      {"d int64 2^53+3 ties up", {k2p53 + 3, "d"}, "43400000 00000002", ""},
      {"d int 2^53+1", {OSCInt{k2p53 + 1}, "d"}, "43400000 00000000", ""},
      {"d refuses bool", {false, "d"}, "", kFloatLine},
      {"d refuses none", {OSCValue{}, "d"}, "", kFloatLine},
      {"s three bytes", {std::string("abc"), "s"}, "61626300", ""},
      {"s four bytes take two words", {std::string("abcd"), "s"}, "61626364 00000000", ""},
      {"s empty", {std::string(), "s"}, "00000000", ""},
      {"s refuses bytes", {Bytes{0x61}, "s"}, "", kStringLine},
      {"b three bytes", {Bytes{1, 2, 3}, "b"}, "00000003 01020300", ""},
      {"b four bytes unpadded", {Bytes{1, 2, 3, 4}, "b"}, "00000004 01020304", ""},
      {"b empty", {Bytes{}, "b"}, "00000000", ""},
      {"b refuses string", {std::string("abc"), "b"}, "", kBlobLine},
      {"r colour in rgba order", {OSCColor(1, 2, 0xFE, 0xFF), "r"}, "0102FEFF", ""},
      {"r refuses int32", {std::int32_t{0x01020304}, "r"}, "", kColorLine},
      {"T ignores false", {false, "T"}, "", ""},
      {"F ignores int32", {std::int32_t{5}, "F"}, "", ""},
      {"N ignores string", {std::string("x"), "N"}, "", ""},
      {"I ignores none", {OSCValue{}, "I"}, "", ""},
      {"empty Type", {std::int32_t{1}, ""}, "", "unhandled osc type: .\n"},
      {"two characters", {std::int32_t{1}, "ii"}, "", "unhandled osc type: ii.\n"},
      {"S symbol", {std::string("sym"), "S"}, "73796D00", ""},
      {"S refuses bytes", {Bytes{0x61}, "S"}, "", kSymbolLine},
      {"c code", {OSCChar{0x1F600}, "c"}, "0001F600", ""},
      {"c refuses int32", {std::int32_t{0x41}, "c"}, "", kCharLine},
      {"m port, status, data", {OSCMidi{1, 0x90, 0x3C, 0x7F}, "m"}, "01903C7F", ""},
      {"m refuses colour", {OSCColor(1, 2, 3, 4), "m"}, "", kMidiLine},
      {"t both halves", {OSCTimeTag(-1, 1), "t"}, "FFFFFFFF 00000001", ""},
      {"t refuses int64", {std::int64_t{1}, "t"}, "", kTimeTagLine},
      {"tags are case-sensitive", {std::string("x"), "B"}, "", "unhandled osc type: B.\n"},
      {"an array's end alone", {OSCValue{}, "]"}, "", "unhandled osc type: ].\n"},
      {"multibyte Type", {std::int32_t{1}, "\xC3\xA9"}, "", "unhandled osc type: \xC3\xA9.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> want;
    if (!row.line.empty()) want.emplace_back(row.line);

    lines.clear();
    EXPECT_EQ(detail::argsToBuffer({row.arg}), Hex(row.data));
    EXPECT_EQ(lines, want);

    // The second encoding prints the same line again; without this, `lines` would hold two
    // entries.
    lines.clear();
    const OSCMessage message("/a", {row.arg});
    // The tag string is a comma and then the Type as it stands, so "ii" gives ",ii" with no data
    // after it, and an empty Type gives a lone comma.
    EXPECT_EQ(message.ToBytes(), Concat({Padded("/a"), Padded("," + row.arg.Type), Hex(row.data)}));
    EXPECT_EQ(lines, want);
  }
}

// Supplies only the opening tag as the Type; the closing one is the encoder's work, as `Array({})`
// alone encodes to ",[]".
OSCArg Array(std::vector<OSCArg> args) { return {OSCArray(std::move(args)), "["}; }

// The tags of an array stand between its brackets, and its data is that of its arguments.
TEST_F(Encode, Arrays) {
  struct Row {
    const char* name;
    std::vector<OSCArg> args;
    std::string_view tags;
    const char* data;
    std::vector<std::string> lines;
  };
  // Brackets follow the Type and not the value: an int32 under "[" gives an empty pair and the
  // array line, while an array under "i" gives a bare "i" and the integer line. A refused argument
  // inside an array loses its data but keeps its tag, so ",[si]" is followed by 00000004 only.
  const Row rows[] = {
      {"empty", {Array({})}, ",[]", "", {}},
      {"between arguments",
       {{std::int32_t{1}, "i"},
        Array({{std::string("x"), "s"}, {true, "T"}}),
        {std::int32_t{2}, "i"}},
       ",i[sT]i",
       "00000001 78000000 00000002",
       {}},
      {"nested", {Array({Array({{std::int32_t{3}, "i"}}), Array({})})}, ",[[i][]]", "00000003", {}},
      {"an array Type without an array value",
       {{std::int32_t{1}, "["}},
       ",[]",
       "",
       {std::string(kArrayLine)}},
      {"an array value under another Type",
       {{OSCArray({{std::int32_t{1}, "i"}}), "i"}},
       ",i",
       "",
       {std::string(kIntegerLine)}},
      {"a bad argument inside",
       {Array({{1.0, "s"}, {std::int32_t{4}, "i"}})},
       ",[si]",
       "00000004",
       {std::string(kStringLine)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    lines.clear();
    EXPECT_EQ(OSCMessage("/a", row.args).ToBytes(),
              Concat({Padded("/a"), Padded(row.tags), Hex(row.data)}));
    EXPECT_EQ(lines, row.lines);
    lines.clear();
    EXPECT_EQ(detail::argsToBuffer(row.args), Hex(row.data));
    EXPECT_EQ(lines, row.lines);
  }
}

// Padding is worked out with the closing zero included, so text of exactly four bytes takes eight:
// "/abc" and ",TFN" both do, and an empty address still takes four. Only the bytes are compared
// here; the lines printed along the way are not looked at.
TEST_F(Encode, MessageLayout) {
  struct Row {
    const char* name;
    OSCMessage message;
    Bytes bytes;
  };
  const Row rows[] = {
      {"no arguments end in a lone comma", OSCMessage("/a"), B("/a\0\0,\0\0\0"sv)},
      {"address of four bytes", OSCMessage("/abc"), B("/abc\0\0\0\0,\0\0\0"sv)},
      {"address is not checked", OSCMessage(""), B("\0\0\0\0,\0\0\0"sv)},
      {"three tags fill the word", OSCMessage("/a", {{true, "T"}, {true, "F"}, {true, "N"}}),
       B("/a\0\0,TFN\0\0\0\0"sv)},
      // Data that is left out leaves its neighbours in place, in list order.
      {"data in list order around a gap",
       OSCMessage("/a", {{std::int32_t{1}, "i"}, {1.0, "s"}, {std::string("x"), "s"}}),
       B("/a\0\0,iss\0\0\0\0\0\0\0\x01x\0\0\0"sv)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.message.ToBytes(), row.bytes);
  }
}

// Takes the arguments as a vector parameter so that callers can pass a braced list, which
// `std::make_unique` cannot deduce.
std::unique_ptr<OSCMessage> Message(std::string address, std::vector<OSCArg> args = {}) {
  return std::make_unique<OSCMessage>(std::move(address), std::move(args));
}

// The 16 bytes are below the 20 the decoder asks of a bundle, so a round trip could not stand in
// for comparing the bytes. Both halves of the time tag are signed: the minimum is written as
// 80000000 and -1 as FFFFFFFF.
TEST_F(Encode, EmptyBundleIsHeaderAndTimeTag) {
  OSCBundle bundle;
  bundle.TimeTag = OSCTimeTag(std::numeric_limits<std::int32_t>::min(), -1);
  EXPECT_EQ(bundle.ToBytes(), Hex("2362756E 646C6500 80000000 FFFFFFFF"));
}

// Each message holds one argument of the wrong kind, so it prints a line and writes no data, and
// the size fields must count only what is written. "/first" and "/last" take 8 bytes of address
// and 4 of tags, 0x0C; the inner bundle takes 16 of head, 4 of size field and 8 of message, 0x1C.
TEST_F(Encode, NestedBundleIsOneSizedElement) {
  auto inner = std::make_unique<OSCBundle>();
  inner->TimeTag = OSCTimeTag(2, 3);
  inner->Contents.push_back(Message("/in", {{std::int64_t{9}, "i"}}));
  auto outer = std::make_unique<OSCBundle>();
  outer->Contents.push_back(Message("/first", {{std::string(), "b"}}));
  outer->Contents.push_back(std::move(inner));
  outer->Contents.push_back(Message("/last", {{OSCValue{}, "r"}}));

  const Bytes innerBytes = Concat(
      {Padded("#bundle"), Hex("00000002 00000003"), Hex("00000008"), Padded("/in"), Padded(",i")});
  const Bytes want = Concat({Padded("#bundle"), Hex("00000000 00000000"), Hex("0000000C"),
                             Padded("/first"), Padded(",b"), Hex("0000001C"), innerBytes,
                             Hex("0000000C"), Padded("/last"), Padded(",r")});
  // Ties the hand-written 0x1C in `want` to the bytes it measures.
  ASSERT_EQ(innerBytes.size(), 0x1Cu);

  // Through the virtual, as any holder of a packet would call it.
  const OSCPacket& packet = *outer;
  EXPECT_EQ(packet.ToBytes(), want);
  // Each message's lines once, in element and argument order.
  EXPECT_EQ(lines, (std::vector<std::string>{std::string(kBlobLine), std::string(kIntegerLine),
                                             std::string(kColorLine)}));
}

// The null comes first, so the message's size field must follow the time tag directly: the null
// leaves no size field of zero behind. Encoding goes on after it and prints a single line.
TEST_F(Encode, NullBundleElementIsLeftOut) {
  OSCBundle bundle;
  bundle.Contents.push_back(nullptr);
  bundle.Contents.push_back(Message("/a"));
  EXPECT_EQ(bundle.ToBytes(),
            Hex("2362756E 646C6500 00000000 00000000 00000008 2F610000 2C000000"));
  EXPECT_EQ(lines, std::vector<std::string>{"OSC bundle element is null; left out.\n"});
  // The destructor meets the null element too, and must pass over it.
}

// A tree built in code may nest far deeper than any decoded one; encoding it must neither recurse
// per level nor copy each level's bytes into its parent.
TEST_F(Encode, DeeplyNestedBundleIsWrittenInOnePass) {
  constexpr std::size_t kDepth = 200000;
  auto root = std::make_unique<OSCBundle>();
  OSCBundle* level = root.get();
  for (std::size_t i = 1; i < kDepth; ++i) {
    auto inner = std::make_unique<OSCBundle>();
    // Taken before the move, which leaves `inner` null; the bundle itself stays where it is, so
    // the pointer remains good.
    OSCBundle* next = inner.get();
    level->Contents.push_back(std::move(inner));
    level = next;
  }
  level->Contents.push_back(Message("/a"));
  const Bytes bytes = root->ToBytes();
  // Each bundle adds 16 bytes of head and 4 of size field, and the message 8, which makes 4000008.
  // It has to stop the test on a mismatch, since the iterator arithmetic below needs the bytes to
  // be there.
  ASSERT_EQ(bytes.size(), kDepth * 20 + 8);
  // The innermost bundle is 28 bytes: its header, its one size field and the message.
  const Bytes tail(bytes.end() - 32, bytes.end());
  EXPECT_EQ(tail, Hex("0000001C 2362756E 646C6500 00000000 00000000 00000008 2F610000 2C000000"));
  // The outermost element spans everything after the outer header and its size field.
  EXPECT_EQ(Bytes(bytes.begin() + 16, bytes.begin() + 20), int32ToOSCBytes(kDepth * 20 + 8 - 20));
}

// A size field is a signed int32: what it cannot express is left out, decided on the size alone
// so the limit is tested without 2 GiB of data.
TEST_F(Encode, SizeFieldLimit) {
  constexpr std::size_t kLimit = std::numeric_limits<std::int32_t>::max();
  struct Row {
    const char* name;
    bool (*fits)(std::size_t);
    std::size_t size;
    std::string_view line;
  };
  // The limit is 2^31 - 1. The low 32 bits of 2^40 are all zero, so a check that narrowed the size
  // first would let the last row through.
  const Row rows[] = {
      {"blob at the limit", detail::blobFits, kLimit, ""},
      {"blob past the limit", detail::blobFits, kLimit + 1,
       "OSC blob of 2^31 bytes or more left out.\n"},
      {"element at the limit", detail::bundleElementFits, kLimit, ""},
      {"element past the limit", detail::bundleElementFits, kLimit + 1,
       "OSC bundle element of 2^31 bytes or more left out.\n"},
      {"element far past the limit", detail::bundleElementFits, std::size_t{1} << 40,
       "OSC bundle element of 2^31 bytes or more left out.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    lines.clear();
    // A size fits exactly when no line is expected, so `line` serves as the expected result as
    // well.
    EXPECT_EQ(row.fits(row.size), row.line.empty());
    std::vector<std::string> want;
    if (!row.line.empty()) want.emplace_back(row.line);
    EXPECT_EQ(lines, want);
  }
}

}  // namespace
}  // namespace osc
