// Readers, writers and readOSCArg.
#include "osc/osc.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "test_util.h"

namespace osc {
namespace {

using namespace std::string_view_literals;
using test::B;
using test::ExpectError;
using test::SameValue;

// Checks a reader's result: on success the value and that the rest is the input's tail.
template <typename T>
void ExpectRead(const Result<Read<T>>& r, const Bytes& in, std::string_view error,
                std::size_t consumed) {
  // An expected error ends the check here, because a failed result has neither a value nor a rest.
  // The consumed column of an error row is therefore not looked at.
  if (!error.empty()) {
    ExpectError(r, error);
    return;
  }
  // A failed ASSERT returns from this helper alone, not from the test that called it. That is why
  // callers test r again before they touch r->value.
  ASSERT_TRUE(r.has_value()) << r.error().text;
  // Comparing addresses, not contents, proves that the rest is a view into the same buffer. For
  // "abcd\0\0\0\0xy" with 8 consumed, it must start at in.data() + 8 and hold 2 bytes.
  EXPECT_EQ(r->rest.data(), in.data() + consumed);
  EXPECT_EQ(r->rest.size(), in.size() - consumed);
}

// A string takes its text and one zero byte, rounded up to a multiple of four: "abc" takes 4 bytes
// and "abcd" takes 8. Data with no zero byte is no error but an empty text that consumes nothing.
TEST(ReadOSCString, Table) {
  struct Row {
    const char* name;
    // Inputs need the sv suffix, since a view built from a plain literal would stop at its first
    // zero byte and drop the padding under test.
    std::string_view in;
    std::string_view text;
    std::size_t consumed;
    std::string_view error;
  };
  const Row rows[] = {
      {"empty input", ""sv, "", 0, ""},
      {"no zero byte consumes nothing", "abc"sv, "", 0, ""},
      {"empty text is one word", "\0\0\0\0x"sv, "", 4, ""},
      {"three bytes and the terminator", "abc\0"sv, "abc", 4, ""},
      {"four bytes take a second word", "abcd\0\0\0\0xy"sv, "abcd", 8, ""},
      {"padding is skipped unread", "ab\0XYZ"sv, "ab", 4, ""},
      {"padding cut off", "ab\0"sv, "", 0, "string padding runs past the end of the data"},
      {"terminator last, off a word", "abcd\0"sv, "", 0,
       "string padding runs past the end of the data"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The input needs a name and must outlive r, whose rest points into it.
    const Bytes in = B(row.in);
    auto r = readOSCString(in);
    ExpectRead(r, in, row.error, row.consumed);
    if (r && row.error.empty()) {
      EXPECT_EQ(r->value, row.text);
    }
  }
}

// Chooses the reader that ReadAtom calls. The readers return different Read types, so a table row
// can't hold them directly in one column; a new enumerator also needs a case in that switch.
enum class Atom { kInt32, kInt64, kFloat32, kFloat64, kColor };

// One entry point for the fixed-width readers, so a single table covers them all.
Result<Read<OSCValue>> ReadAtom(Atom atom, ByteView in) {
  // Turns any reader's result into one over OSCValue. The error and the rest pass through
  // unchanged, so ExpectRead can still compare the rest with the original input.
  auto wrap = [](auto r) -> Result<Read<OSCValue>> {
    if (!r) return r.error();
    return Read<OSCValue>{OSCValue{r->value}, r->rest};
  };
  switch (atom) {
    case Atom::kInt32:
      return wrap(readOSCInt32(in));
    case Atom::kInt64:
      return wrap(readOSCInt64(in));
    case Atom::kFloat32:
      return wrap(readOSCFloat32(in));
    case Atom::kFloat64:
      return wrap(readOSCFloat64(in));
    case Atom::kColor:
      return wrap(readOSCColor(in));
  }
  // Reached only by a value that has no case above. There is no default label, so a compiler can
  // warn about a forgotten enumerator.
  return Error{"unreachable"};
}

TEST(ReadOSCFixedWidth, Table) {
  struct Row {
    const char* name;
    Atom atom;
    std::string_view in;
    OSCValue value;
    std::size_t consumed;
    std::string_view error;
  };
  // Bytes come most significant first: 00 00 01 02 is 1 * 256 + 2 = 258. A trailing z shows that a
  // reader stops at its own width. NaNs are built from their bits so that the payload is exact,
  // and the {} in error rows is a filler that is not compared.
  const Row rows[] = {
      {"int32 negative", Atom::kInt32, "\xFF\xFF\xFF\xFE"sv, std::int32_t{-2}, 4, ""},
      {"int32 leaves the rest", Atom::kInt32, "\x00\x00\x01\x02z"sv, std::int32_t{258}, 4, ""},
      {"int32 minimum", Atom::kInt32, "\x80\0\0\0"sv, std::numeric_limits<std::int32_t>::min(), 4,
       ""},
      {"int32 short", Atom::kInt32, "\0\0\0"sv, {}, 0, "int data must be at least 4 bytes large"},
      {"int64 byte order", Atom::kInt64, "\x01\x02\x03\x04\x05\x06\x07\x08"sv,
       std::int64_t{0x0102030405060708}, 8, ""},
      {"int64 negative", Atom::kInt64, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFEz"sv, std::int64_t{-2}, 8,
       ""},
      {"int64 short",
       Atom::kInt64,
       "\0\0\0\0\0\0\0"sv,
       {},
       0,
       "int64 data must be at least 8 bytes large"},
      {"float32 one", Atom::kFloat32, "\x3F\x80\0\0"sv, 1.0f, 4, ""},
      {"float32 negative zero", Atom::kFloat32, "\x80\0\0\0"sv, -0.0f, 4, ""},
      {"float32 quiet NaN payload", Atom::kFloat32, "\x7F\xC0\x12\x34"sv,
       std::bit_cast<float>(std::uint32_t{0x7FC01234}), 4, ""},
      {"float32 signalling NaN", Atom::kFloat32, "\xFF\x80\x00\x01"sv,
       std::bit_cast<float>(std::uint32_t{0xFF800001}), 4, ""},
      {"float32 short",
       Atom::kFloat32,
       "\x3F\x80"sv,
       {},
       0,
       "float data must be at least 4 bytes large"},
      {"float64 one and a half", Atom::kFloat64, "\x3F\xF8\0\0\0\0\0\0"sv, 1.5, 8, ""},
      {"float64 negative zero", Atom::kFloat64, "\x80\0\0\0\0\0\0\0"sv, -0.0, 8, ""},
      {"float64 NaN payload", Atom::kFloat64, "\x7F\xF8\0\0\0\0\x01\x23"sv,
       std::bit_cast<double>(std::uint64_t{0x7FF8000000000123}), 8, ""},
      {"float64 short",
       Atom::kFloat64,
       "\x3F\xF8\0\0"sv,
       {},
       0,
       "float64 data must be at least 8 bytes large"},
      {"color in wire order", Atom::kColor, "\x01\x02\x03\xFFz"sv, OSCColor(1, 2, 3, 255), 4, ""},
      {"color short",
       Atom::kColor,
       "\x01\x02\x03"sv,
       {},
       0,
       "color data must be at least 4 bytes large"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes in = B(row.in);
    auto r = ReadAtom(row.atom, in);
    ExpectRead(r, in, row.error, row.consumed);
    if (r && row.error.empty()) {
      // Floating-point == would reject the NaN rows, as a NaN is unequal to itself, and would
      // accept 0.0 where -0.0 is expected.
      EXPECT_TRUE(SameValue(r->value, row.value));
    }
  }
}

TEST(ReadOSCFixedWidth, EightByteAtomsNeedAllEight) {
  const Bytes eight = B("\x3F\xF0\0\0\0\0\0\0"sv);
  // Tries every length from 0 to 7, so a reader that is content with four bytes, or with seven, is
  // caught as well as one that fails only on empty input.
  for (std::size_t n = 0; n < 8; ++n) {
    SCOPED_TRACE(n);
    const ByteView in = ByteView(eight).first(n);
    ExpectError(readOSCInt64(in), "int64 data must be at least 8 bytes large");
    ExpectError(readOSCFloat64(in), "float64 data must be at least 8 bytes large");
  }
  // The same eight bytes serve both readers: as an integer they are 0x3FF0 moved up 48 bits, and
  // as a double they have a biased exponent of 1023 and a zero fraction, which is 1.0. 0x3FF0
  // fills 14 bits, so the shift leaves the sign bit clear.
  EXPECT_EQ(readOSCInt64(eight)->value, std::int64_t{0x3FF0} << 48);
  EXPECT_EQ(readOSCFloat64(eight)->value, 1.0);
}

// A blob is a four-byte size, that many bytes, then padding to a multiple of four. Size 5 takes 4
// + 5 + 3 = 12 bytes, while size 4 needs no padding and takes 8.
TEST(ReadOSCBlob, Table) {
  struct Row {
    const char* name;
    std::string_view in;
    std::string_view data;
    std::size_t consumed;
    std::string_view error;
  };
  // The literals are split after the size because a \x escape swallows every hex digit that
  // follows: "\x05abcde" would be a single oversized escape. The sv on the last piece covers the
  // whole joined literal. The error rows also tell the failures apart: with size 5, four data
  // bytes are too few, while five are enough and only the padding is missing.
  const Row rows[] = {
      {"data and padding",
       "\0\0\0\x05"
       "abcde\0\0\0"
       "z"sv,
       "abcde", 12, ""},
      {"size fills the rest exactly",
       "\0\0\0\x04"
       "abcd"sv,
       "abcd", 8, ""},
      {"empty blob is the size alone", "\0\0\0\0xyz"sv, "", 4, ""},
      {"padding bytes are not checked",
       "\0\0\0\x01"
       "aXYZ"sv,
       "a", 8, ""},
      {"padding cut off",
       "\0\0\0\x05"
       "abcde"sv,
       "", 0, "blob padding runs past the end of the data"},
      {"size past the end",
       "\0\0\0\x05"
       "abcd"sv,
       "", 0, "blob data specified a size larger than the remaining message data"},
      {"negative size",
       "\xFF\xFF\xFF\xFF"
       "abcd"sv,
       "", 0, "blob data size must not be negative"},
      {"most negative size", "\x80\0\0\0"sv, "", 0, "blob data size must not be negative"},
      {"size field short", "\0\0\0"sv, "", 0, "problem reading blob data size"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes in = B(row.in);
    auto r = readOSCBlob(in);
    ExpectRead(r, in, row.error, row.consumed);
    if (!r || !row.error.empty()) continue;
    // The view is copied into Bytes so that the contents are compared; the address is checked
    // separately.
    EXPECT_EQ(Bytes(r->value.begin(), r->value.end()), B(row.data));
    // The reader hands out a view into its input, not a copy.
    EXPECT_EQ(r->value.data(), in.data() + 4);
  }
}

// Both halves are read as signed 32-bit numbers: 80 00 00 01 is the minimum plus one, and FF FF FF
// FE is -2. Writing the tag back must give the same eight bytes, so the sign changes how the bits
// are read and loses none of them.
TEST(ReadOSCTimeTag, KeepsAllBitsAsSigned) {
  const Bytes in = B("\x80\0\0\x01\xFF\xFF\xFF\xFEz"sv);
  auto r = readOSCTimeTag(in);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->value.seconds(), std::numeric_limits<std::int32_t>::min() + 1);
  EXPECT_EQ(r->value.fraction(), -2);
  EXPECT_EQ(r->rest.data(), in.data() + 8);
  EXPECT_EQ(timeTagToOSCBytes(r->value), Bytes(in.begin(), in.begin() + 8));
}

TEST(ReadOSCTimeTag, EitherHalfShortFails) {
  // Lengths 0 and 3 fail in the first half; 4 and 7 get through it and fail in the second. Both
  // give the int reader's text, unlike readOSCArg, which reports a short time tag in words of its
  // own.
  for (std::size_t n : {0, 3, 4, 7}) {
    SCOPED_TRACE(n);
    ExpectError(readOSCTimeTag(B(std::string(n, '\x01'))),
                "int data must be at least 4 bytes large");
  }
}

TEST(Writers, Table) {
  struct Row {
    const char* name;
    Bytes got;
    std::string_view want;
  };
  // The writer does not stop at a zero byte within the text: "a\0b" is three bytes and gets one
  // more zero. The reader would give back just "a", so such a string can't be among the round
  // trips below.
  const Row rows[] = {
      {"empty string is one zero word", stringToOSCBytes(""), "\0\0\0\0"sv},
      {"three bytes get one zero", stringToOSCBytes("abc"), "abc\0"sv},
      {"four bytes get a zero word", stringToOSCBytes("abcd"), "abcd\0\0\0\0"sv},
      {"a zero byte is written as given", stringToOSCBytes("a\0b"sv), "a\0b\0"sv},
      {"int32", int32ToOSCBytes(-2), "\xFF\xFF\xFF\xFE"sv},
      {"int64", int64ToOSCBytes(0x0102030405060708), "\x01\x02\x03\x04\x05\x06\x07\x08"sv},
      {"float32", float32ToOSCBytes(-0.0f), "\x80\0\0\0"sv},
      {"float64", float64ToOSCBytes(1.5), "\x3F\xF8\0\0\0\0\0\0"sv},
      {"empty blob", byteArrayToOSCBytes({}), "\0\0\0\0"sv},
      {"blob padded", byteArrayToOSCBytes(B("abcde")),
       "\0\0\0\x05"
       "abcde\0\0\0"sv},
      {"blob of a word", byteArrayToOSCBytes(B("abcd")),
       "\0\0\0\x04"
       "abcd"sv},
      {"time tag", timeTagToOSCBytes(OSCTimeTag(-1, 0x01020304)),
       "\xFF\xFF\xFF\xFF\x01\x02\x03\x04"sv},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.got, B(row.want));
  }
}

// Every writer's output read back by its reader gives the value and consumes everything.
template <typename T, typename Write, typename ReadFn, typename Same>
void ExpectRoundTrips(const std::vector<T>& values, Write write, ReadFn read, Same same) {
  for (const T& v : values) {
    // The bytes are kept in a variable because the value read may be a view into them, as a blob's
    // is, and must stay valid through the comparison.
    const Bytes bytes = write(v);
    auto r = read(ByteView(bytes));
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_TRUE(same(r->value, v));
    EXPECT_TRUE(r->rest.empty());
  }
}

TEST(Writers, RoundTripThroughReaders) {
  auto eq = [](const auto& a, const auto& b) { return a == b; };
  // Compares bit patterns, so a NaN matches itself and the two zeros differ.
  auto bits = [](auto a, auto b) {
    return std::bit_cast<std::uint64_t>(double{a}) == std::bit_cast<std::uint64_t>(double{b});
  };
  using I32 = std::numeric_limits<std::int32_t>;
  using I64 = std::numeric_limits<std::int64_t>;
  // Lengths 0, 1, 3, 4 and 8 fall on both sides of a word's edge. T is spelled out here because it
  // can't be deduced from a braced list.
  ExpectRoundTrips<std::string>({"", "a", "abc", "abcd", "abcdefgh", "\xFF\x80 any bytes"},
                                stringToOSCBytes, readOSCString, eq);
  ExpectRoundTrips<std::int32_t>({I32::min(), -1, 0, 1, I32::max()}, int32ToOSCBytes, readOSCInt32,
                                 eq);
  ExpectRoundTrips<std::int64_t>({I64::min(), -1, 0, I64::max()}, int64ToOSCBytes, readOSCInt64,
                                 eq);
  std::vector<float> floats;
  // These patterns are both zeros, the smallest subnormal, the float nearest 0.1, both infinities,
  // a quiet NaN and a signalling NaN.
  for (std::uint32_t b : {0x00000000u, 0x80000000u, 0x00000001u, 0x3DCCCCCDu, 0x7F800000u,
                          0xFF800000u, 0x7FC01234u, 0xFFBFFFFFu}) {
    floats.push_back(std::bit_cast<float>(b));
  }
  // Floats are compared in their own 32 bits, not through the lambda for doubles. Widening may
  // turn a signalling NaN into a quiet one, and then 0xFFBFFFFF and 0xFFFFFFFF would look equal.
  ExpectRoundTrips(floats, float32ToOSCBytes, readOSCFloat32, [](float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
  });
  std::vector<double> doubles;
  for (std::uint64_t b : {0x0ull, 0x8000000000000000ull, 0x1ull, 0x3FB999999999999Aull,
                          0x7FF0000000000000ull, 0x7FF8000000000123ull, 0xFFF0000000000001ull}) {
    doubles.push_back(std::bit_cast<double>(b));
  }
  ExpectRoundTrips(doubles, float64ToOSCBytes, readOSCFloat64, bits);
  std::vector<Bytes> blobs;
  // Sizes 0 to 9 meet every padding length from 0 to 3. The parentheses in Bytes(n, ...) matter:
  // they ask for n copies of a byte, where braces would make a list of two.
  for (std::size_t n = 0; n < 10; ++n) blobs.push_back(Bytes(n, static_cast<std::uint8_t>(n)));
  ExpectRoundTrips(
      blobs, [](const Bytes& b) { return byteArrayToOSCBytes(b); }, readOSCBlob,
      [](ByteView a, const Bytes& b) { return Bytes(a.begin(), a.end()) == b; });
  ExpectRoundTrips<OSCTimeTag>(
      {OSCTimeTag(0, 1), OSCTimeTag(I32::min(), I32::max()), OSCTimeTag(-1, -1)}, timeTagToOSCBytes,
      readOSCTimeTag, eq);
}

using test::LineCapture;

using ReadOSCArgTest = LineCapture;

TEST_F(ReadOSCArgTest, Table) {
  struct Row {
    const char* name;
    std::string_view in;
    std::string_view tag;
    OSCValue value;
    std::size_t consumed;
    std::string_view error;
  };
  const Row rows[] = {
      {"int32", "\0\0\0\x07z"sv, "i", std::int32_t{7}, 4, ""},
      {"float32", "\x3F\x80\0\0"sv, "f", 1.0f, 4, ""},
      {"string", "hi\0\0z"sv, "s", std::string("hi"), 4, ""},
      {"string without a zero byte", "hi"sv, "s", std::string(), 0, ""},
      {"blob",
       "\0\0\0\x02"
       "ab\0\0"sv,
       "b", B("ab"), 8, ""},
      {"int64", "\0\0\0\0\0\0\0\x09"sv, "h", std::int64_t{9}, 8, ""},
      {"float64", "\x3F\xF8\0\0\0\0\0\0"sv, "d", 1.5, 8, ""},
      {"color", "\x0A\x0B\x0C\x0D"sv, "r", OSCColor(10, 11, 12, 13), 4, ""},
      {"true takes no bytes", "\0\0\0\x07"sv, "T", true, 0, ""},
      {"false takes no bytes", ""sv, "F", false, 0, ""},
      {"none takes no bytes", ""sv, "N", std::monostate{}, 0, ""},
      {"I is the int kind, not int32", ""sv, "I", OSCInt{2147483647}, 0, ""},
      {"int32 short", "\0\0"sv, "i", {}, 0, "int data must be at least 4 bytes large"},
      {"float32 short", ""sv, "f", {}, 0, "float data must be at least 4 bytes large"},
      {"string padding short",
       "hi\0"sv,
       "s",
       {},
       0,
       "string padding runs past the end of the data"},
      {"blob short", "\0\0"sv, "b", {}, 0, "problem reading blob data size"},
      {"int64 short", "\0\0\0\0"sv, "h", {}, 0, "int64 data must be at least 8 bytes large"},
      {"float64 short", "\0\0\0\0"sv, "d", {}, 0, "float64 data must be at least 8 bytes large"},
      {"color short", "\0"sv, "r", {}, 0, "color data must be at least 4 bytes large"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes in = B(row.in);
    auto r = readOSCArg(in, row.tag);
    ExpectRead(r, in, row.error, row.consumed);
    if (r && row.error.empty()) {
      EXPECT_TRUE(SameValue(r->value.Value, row.value));
      // The value alone does not identify the argument: an "s" and an "S" both hold a std::string,
      // and only Type tells them apart.
      EXPECT_EQ(r->value.Type, row.tag);
    }
  }
  // Short data under a supported tag is reported through the result alone; no line is written for
  // it.
  EXPECT_TRUE(lines().empty());
}

TEST_F(ReadOSCArgTest, UnsupportedTagWritesOneLineAndFails) {
  // S, c, t and m are refused here because the call names no type set; the next test reads them
  // with kAll. "ii" shows that the whole tag is matched, not its first character, and the sv on
  // "\0" makes it a tag of one zero byte instead of an empty one.
  const std::string_view tags[] = {"S", "c", "t", "m", "[", ",", "", "ii", "\xC3\xA9"sv, "\0"sv};
  for (std::string_view tag : tags) {
    SCOPED_TRACE(tag);
    // The captured lines pile up over the loop, so without this the second tag would already find
    // two.
    lines().clear();
    const std::string text = "unsupported osc type: " + std::string(tag);
    // Eight bytes are enough for any of the fixed-width types, so the failure can come only from
    // the tag.
    ExpectError(readOSCArg(B("\0\0\0\0\0\0\0\0"sv), tag), text);
    EXPECT_EQ(lines(), std::vector<std::string>{text + "\n"});
  }
}

TEST_F(ReadOSCArgTest, ReadsTheOptionalTagsWithAll) {
  struct Row {
    std::string_view tag;
    std::string_view in;
    OSCValue value;
    std::size_t consumed;
    std::string_view error;
  };
  // The char code is a four-byte number, so 00 01 F6 00 gives 0x1F600. The four midi bytes keep
  // their order, and a time tag of zero seconds and fraction 1 is the immediate one.
  const Row rows[] = {
      {"S", "sym\0z"sv, std::string("sym"), 4, ""},
      {"c", "\0\x01\xF6\0"sv, OSCChar{0x1F600}, 4, ""},
      {"m", "\x01\x90\x3C\x7F"sv, OSCMidi{1, 0x90, 0x3C, 0x7F}, 4, ""},
      {"t", "\0\0\0\0\0\0\0\x01"sv, OSCTimeTag::Immediately(), 8, ""},
      {"S", "ab\0"sv, {}, 0, "string padding runs past the end of the data"},
      {"c", "\0\0\0"sv, {}, 0, "char data must be at least 4 bytes large"},
      {"m", ""sv, {}, 0, "midi data must be at least 4 bytes large"},
      {"t", "\0\0\0\0\0\0\0"sv, {}, 0, "time tag data must be at least 8 bytes large"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.tag) + " " + std::string(row.error));
    const Bytes in = B(row.in);
    auto r = readOSCArg(in, row.tag, OSCTypeSet::kAll);
    ExpectRead(r, in, row.error, row.consumed);
    if (r && row.error.empty()) {
      // The inner parentheses are needed: the preprocessor does not treat braces as grouping, so
      // the comma inside them would split the macro's argument in two.
      EXPECT_TRUE(r->value == (OSCArg{row.value, std::string(row.tag)}));
    }
  }
  EXPECT_TRUE(lines().empty());
  // An array is no one argument.
  for (std::string_view tag : {"["sv, "]"sv}) {
    ExpectError(readOSCArg(B("\0\0\0\0"sv), tag, OSCTypeSet::kAll),
                "unsupported osc type: " + std::string(tag));
  }
  // The lines were empty just before the loop, so two means one for each bracket.
  EXPECT_EQ(lines().size(), 2u);
}

TEST(PacketFromBytes, Table) {
  struct Row {
    const char* name;
    std::string_view in;
    OSCPacketKind kind;
    std::string_view error;
  };
  // The first byte picks the decoder, and that decoder's error comes through unchanged: the
  // failing bundle is 8 + 4 = 12 bytes, short of 20. Bytes after a complete message are accepted
  // and dropped, so "junk" does not turn up in the rest.
  const Row rows[] = {
      {"message", "/a\0\0,i\0\0\0\0\0\x01"sv, OSCPacketKind::kMessage, ""},
      {"message with trailing bytes", "/a\0\0,\0\0\0junk"sv, OSCPacketKind::kMessage, ""},
      {"bundle", "#bundle\0\0\0\0\0\0\0\0\x01\0\0\0\x04/\0\0\0"sv, OSCPacketKind::kBundle, ""},
      {"empty", ""sv, {}, "cannot create OSC Packet from empty byte array"},
      {"zero first byte",
       "\0/a\0"sv,
       {},
       "OSC Packet must start with # for bundle or / for message"},
      {"letter first", "a\0\0\0"sv, {}, "OSC Packet must start with # for bundle or / for message"},
      {"failing message", "/a\0"sv, {}, "string padding runs past the end of the data"},
      {"failing bundle", "#bundle\0\0\0\0\0"sv, {}, "bundle has to be at least 20 bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes in = B(row.in);
    auto r = PacketFromBytes(in);
    if (!row.error.empty()) {
      ExpectError(r, row.error);
      continue;
    }
    // Here the ASSERT stands in the test body itself, so a failure ends the whole table, and the
    // pointer is not dereferenced below.
    ASSERT_TRUE(r.has_value()) << r.error().text;
    ASSERT_NE(r->value, nullptr);
    EXPECT_EQ(r->value->kind(), row.kind);
    // The rest is the empty tail of the input, not some unrelated empty view.
    EXPECT_EQ(r->rest.data(), in.data() + in.size());
    EXPECT_TRUE(r->rest.empty());
  }
}

}  // namespace
}  // namespace osc
