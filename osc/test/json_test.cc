/*
 * Pins down the exact JSON text that AppendJSON, ToJSON and AppendJSONString give for messages,
 * bundles and lone strings. Table-driven cases wrap one value in a message at "/x" through OneArg
 * and compare the whole output with the frame that OneArgForm builds, so a stray byte anywhere
 * fails the row. Other cases put long, deeply nested or non-finite values into larger packets, to
 * check growth of the output, stack use and what a failed call leaves behind. Packets are built in
 * memory, so the decoder's nesting limits play no part here.
 */
#include "osc/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "osc/packet.h"
#include "test/test_util.h"

namespace osc {
namespace {

using namespace std::string_literals;
using test::ExpectError;

// Expected for a bare message and also for a bad float inside nested bundles, so the text says
// "message" in both cases.
constexpr std::string_view kNoJSONForm = "message has no JSON form: NaN or infinite float";

// EXPECT rather than ASSERT, since ASSERT macros need a function returning void. After a failed
// append the caller still gets `out` and goes on to its own comparison.
std::string JSONOf(const OSCMessage& message) {
  std::string out;
  EXPECT_TRUE(AppendJSON(message, out));
  return out;
}

// The JSON form of a message "/x" with the one argument `value` tagged `type`.
std::string OneArg(OSCValue value, std::string type) {
  return JSONOf(OSCMessage("/x", {{std::move(value), std::move(type)}}));
}
// Both parts go in verbatim: `value` must be finished JSON, with its own quotes if it is a string,
// while `type` gets its quotes here and must already be escaped. For example, ("1", "i") gives
// {"address":"/x","args":[{"value":1,"type":"i"}]}.
std::string OneArgForm(std::string_view value, std::string_view type) {
  return R"({"address":"/x","args":[{"value":)" + std::string(value) + R"(,"type":")" +
         std::string(type) + R"("}]})";
}

TEST(JSON, WorkedExample) {
  // The blob 01 02 03 is 24 bits, cut into the sextets 0, 16, 8 and 3, which base64 writes as
  // AQID. The float is written as 0.1, the shortest digits that identify it as a float32.
  OSCMessage m(
      "/mixer/ch1",
      {{std::int32_t{-7}, "i"}, {0.1f, "f"}, {"a<b"s, "s"}, {Bytes{0x01, 0x02, 0x03}, "b"}});
  EXPECT_EQ(JSONOf(m),
            R"({"address":"/mixer/ch1","args":[{"value":-7,"type":"i"},{"value":0.1,"type":"f"},)"
            R"({"value":"a\u003cb","type":"s"},{"value":"AQID","type":"b"}]})");
}

// The "args" key must stay, holding [], rather than being dropped or written as null.
TEST(JSON, NoArgumentsIsAnEmptyList) {
  EXPECT_EQ(JSONOf(OSCMessage("/a")), R"({"address":"/a","args":[]})");
}

TEST(JSON, ValueKinds) {
  struct Case {
    const char* name;
    OSCValue value;
    const char* type;
    const char* json;
    // Null in all rows but the last, where the loop would otherwise expect the raw type text
    // inside the JSON quotes.
    const char* typeJSON = nullptr;  // when the type needs escaping
  };
  const Case cases[] = {
      {"none", std::monostate{}, "N", "null"},
      {"true", true, "T", "true"},
      {"false", false, "F", "false"},
      {"machine int", OSCInt{2147483647}, "I", "2147483647"},
      {"machine int min", OSCInt{std::numeric_limits<std::int64_t>::min()}, "I",
       "-9223372036854775808"},
      {"int32 zero", std::int32_t{0}, "i", "0"},
      {"int32 min", std::numeric_limits<std::int32_t>::min(), "i", "-2147483648"},
      {"int32 max", std::numeric_limits<std::int32_t>::max(), "i", "2147483647"},
      {"int64 min", std::numeric_limits<std::int64_t>::min(), "h", "-9223372036854775808"},
      {"int64 max", std::numeric_limits<std::int64_t>::max(), "h", "9223372036854775807"},
      {"colour", OSCColor(1, 2, 3, 4), "r", "{}"},
      {"empty string", ""s, "s", R"("")"},
      {"empty blob", Bytes{}, "b", R"("")"},
      {"blob of one zero", Bytes{0x00}, "b", R"("AA==")"},
      {"blob of two", Bytes{0x01, 0x02}, "b", R"("AQI=")"},
      {"blob of four", Bytes{0xFF, 0xFE, 0xFD, 0xFC}, "b", R"("//79/A==")"},
      {"blob of six", Bytes{0xFB, 0xEF, 0xBE, 0x00, 0x10, 0x83}, "b", R"("++++ABCD")"},
      {"symbol, as a string", "a<b"s, "S", R"("a\u003cb")"},
      {"char", OSCChar{'A'}, "c", R"("A")"},
      {"char zero", OSCChar{0}, "c", R"("\u0000")"},
      {"char quote", OSCChar{'"'}, "c", R"("\"")"},
      {"char escaped like strings", OSCChar{'<'}, "c", R"("\u003c")"},
      {"char two bytes of UTF-8", OSCChar{0xE9}, "c", "\"\xC3\xA9\""},
      {"char line separator", OSCChar{0x2028}, "c", R"("\u2028")"},
      {"char beyond the BMP", OSCChar{0x1F600}, "c", "\"\xF0\x9F\x98\x80\""},
      {"char highest", OSCChar{0x10FFFF}, "c", "\"\xF4\x8F\xBF\xBF\""},
      {"char surrogate", OSCChar{0xD800}, "c", R"("\ufffd")"},
      {"char past U+10FFFF", OSCChar{0x110000}, "c", R"("\ufffd")"},
      {"char of a negative int32", OSCChar{0xFFFFFFFF}, "c", R"("\ufffd")"},
      {"midi", OSCMidi{0, 0x90, 60, 127}, "m", "[0,144,60,127]"},
      {"midi highest bytes", OSCMidi{255, 255, 255, 255}, "m", "[255,255,255,255]"},
      {"time tag immediately", OSCTimeTag::Immediately(), "t", R"("immediately")"},
      {"time tag zero", OSCTimeTag(0, 0), "t", R"("1900-01-01T00:00:00.000000Z")"},
      // 2026-12-21T10:47:24.5Z: 4,006,838,844 seconds after 1900, half of 2^32 as the fraction.
      {"time tag", OSCTimeTag(static_cast<std::int32_t>(4006838844u), INT32_MIN), "t",
       R"("2026-12-21T10:47:24.500000Z")"},
      {"empty array", OSCArray(), "[", "[]"},
      {"array", OSCArray({{std::int32_t{1}, "i"}, {"x"s, "s"}, {OSCChar{'y'}, "c"}}), "[",
       R"([{"value":1,"type":"i"},{"value":"x","type":"s"},{"value":"y","type":"c"}])"},
      {"nested arrays", OSCArray({{OSCArray({{OSCArray(), "["}}), "["}, {std::monostate{}, "N"}}),
       "[", R"([{"value":[{"value":[],"type":"["}],"type":"["},{"value":null,"type":"N"}])"},
      // The type is written by the string rules too, whatever the value.
      {"odd type", std::int32_t{1}, "<\"", "1", R"(\u003c\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `c.value` is copied, because OneArg takes its value by value and the table is const.
    EXPECT_EQ(OneArg(c.value, c.type), OneArgForm(c.json, c.typeJSON ? c.typeJSON : c.type));
  }
}

TEST(JSON, Floats) {
  struct Case {
    // The literal's suffix decides which alternative is held: 0.1f is a float, 0.1 a double. The
    // loop derives the type tag from that.
    OSCValue value;
    const char* json;
  };
  // Fixed notation covers zero and magnitudes from 1e-6 up to but not including 1e21; the
  // nextafter rows sit just outside or inside those edges. Digits are the shortest that read back
  // to the same value at its own width: 123456789.0f is stored as 123456792, for which 1.2345679e8
  // is enough, so the fixed form is 123456790. Negative zero keeps its sign.
  const Case cases[] = {
      {1.0, "1"},
      {0.5, "0.5"},
      {-0.5, "-0.5"},
      {0.0, "0"},
      {-0.0, "-0"},
      {123.456, "123.456"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.000001, "0.000001"},
      {std::nextafter(0.000001, 0.0), "9.999999999999997e-7"},
      {1e-7, "1e-7"},
      {-1e-7, "-1e-7"},
      {2.5e-8, "2.5e-8"},
      {1.5e-10, "1.5e-10"},
      {5e-324, "5e-324"},
      {4503599627370495.5, "4503599627370495.5"},
      {9007199254740991.0, "9007199254740991"},
      {9007199254740992.0, "9007199254740992"},
      {1e20, "100000000000000000000"},
      // Fixed notation pads the shortest digits with zeros, not the exact binary expansion.
      {1.2345678901234567e20, "123456789012345670000"},
      {std::nextafter(1e21, 0.0), "999999999999999900000"},
      {1e21, "1e+21"},
      {-1e-300, "-1e-300"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      // A float32 widened to float64 is written with the digits float64 needs.
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {0.1f, "0.1"},
      {-0.0f, "-0"},
      {1.5f, "1.5"},
      {16777215.0f, "16777215"},
      {16777216.0f, "16777216"},
      {123456789.0f, "123456790"},
      {-1.5e9f, "-1500000000"},
      {1e-6f, "0.000001"},
      {std::nextafter(1e-6f, 0.0f), "9.999999e-7"},
      {1e21f, "1e+21"},
      {std::nextafter(1e21f, 0.0f), "999999950000000000000"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
  };
  for (const Case& c : cases) {
    // Rows hold only floats and doubles, so whatever is not a float is a double.
    const char* type = std::holds_alternative<float>(c.value) ? "f" : "d";
    SCOPED_TRACE(std::string(type) + " " + c.json);
    EXPECT_EQ(OneArg(c.value, type), OneArgForm(c.json, type));
  }
}

TEST(JSON, Strings) {
  struct Case {
    const char* name;
    std::string text;
    std::string json;  // without the quotes
  };
  const Case cases[] = {
      {"plain", "hello world /~", "hello world /~"},
      {"every escape in one", "\"\\<>&\n\t\x01\x7f\u2028\xff"s,
       R"(\"\\\u003c\u003e\u0026\n\t\u0001)"
       "\x7f"
       R"(\u2028\ufffd)"},
      {"short escapes", "\b\t\n\f\r", R"(\b\t\n\f\r)"},
      {"other control bytes", "\x00\x1f\x0b"s, R"(\u0000\u001f\u000b)"},
      {"two, three and four byte characters", "\u00e9\u20ac\U0001F600\U0010FFFF",
       "\u00e9\u20ac\U0001F600\U0010FFFF"},
      {"line and paragraph separators", "\u2028\u2029", R"(\u2028\u2029)"},
      {"replacement character is copied", "\ufffd", "\ufffd"},
      {"stray continuation", "a\x80z", R"(a\ufffdz)"},
      {"truncated, then a plain byte", "\xe2\x82z", R"(\ufffd\ufffdz)"},
      {"truncated at the end", "\xf0\x9f\x98", R"(\ufffd\ufffd\ufffd)"},
      {"overlong two bytes", "\xc0\xaf", R"(\ufffd\ufffd)"},
      {"overlong C1", "\xc1\xbf", R"(\ufffd\ufffd)"},
      {"overlong three bytes", "\xe0\x80\xaf", R"(\ufffd\ufffd\ufffd)"},
      {"overlong four bytes", "\xf0\x80\x80\xaf", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {"encoded surrogate", "\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {"bytes UTF-8 never uses", "\xf5\x80\x80\x80\xfe\xff",
       R"(\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd)"},
      {"bad lead then a good character", "\xff\u00e9",
       R"(\ufffd)"
       "\u00e9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OneArg(c.text, "s"), OneArgForm("\"" + c.json + "\"", "s"));
    // Starting from "[" shows that AppendJSONString adds to its output instead of replacing it,
    // and that it writes both quotes itself.
    std::string alone = "[";
    AppendJSONString(c.text, alone);
    EXPECT_EQ(alone, "[\"" + c.json + "\"");
  }
}

// Long plain runs are copied in words; an escape, a multi-byte character or a bad byte must be
// caught at every offset within and across them.
TEST(JSON, StringSpecialsAtEveryOffset) {
  const std::pair<std::string, std::string> specials[] = {
      {"&", R"(\u0026)"},
      {"\x1f", R"(\u001f)"},
      {"\"", R"(\")"},
      {"\x7f", "\x7f"},
      {"\u00e9", "\u00e9"},
      {"\x80", R"(\ufffd)"},
      {"\xe2\x80\xa9", R"(\u2029)"},
  };
  for (const auto& [raw, escaped] : specials) {
    // With 19 plain bytes around it, the special takes 20 positions, from the very first to the
    // very last, which spans two full runs of 8 bytes and part of a third.
    for (std::size_t at = 0; at <= 19; ++at) {
      SCOPED_TRACE(escaped + " at " + std::to_string(at));
      const std::string text = std::string(at, 'x') + raw + std::string(19 - at, 'y');
      const std::string json = std::string(at, 'x') + escaped + std::string(19 - at, 'y');
      EXPECT_EQ(OneArg(text, "s"), OneArgForm("\"" + json + "\"", "s"));
    }
  }
}

// Escapes can make a string six times its length; the room must keep up wherever a long value
// or type sits among short ones.
TEST(JSON, LongValuesAmongShortOnes) {
  // The address grows from 300 bytes to 1800 and the first string from 1000 to 6000, with short
  // values between them. The type of 200 ampersands checks that types get room as values do.
  OSCMessage m(std::string(300, '>'), {{std::int32_t{1}, "i"},
                                       {std::string(1000, '<'), "s"},
                                       {2.5, "d"},
                                       {Bytes(3000, 0xFF), "b"},
                                       {std::monostate{}, std::string(200, '&')},
                                       {std::string(700, 'x'), "s"}});
  std::string expected = R"({"address":")";
  for (int i = 0; i < 300; ++i) expected += R"(\u003e)";
  expected += R"(","args":[{"value":1,"type":"i"},{"value":")";
  for (int i = 0; i < 1000; ++i) expected += R"(\u003c)";
  expected += R"(","type":"s"},{"value":2.5,"type":"d"},{"value":")";
  // 3000 bytes of 0xFF are 1000 groups of three, each four sextets of 63, hence 4000 slashes and
  // no padding.
  expected += std::string(4000, '/');
  expected += R"(","type":"b"},{"value":null,"type":")";
  for (int i = 0; i < 200; ++i) expected += R"(\u0026)";
  expected += R"("},{"value":")" + std::string(700, 'x') + R"(","type":"s"}]})";
  EXPECT_EQ(JSONOf(m), expected);
}

TEST(JSON, AddressFollowsStringRules) {
  EXPECT_EQ(JSONOf(OSCMessage("/a&b")), R"({"address":"/a\u0026b","args":[]})");
}

TEST(JSON, AppendKeepsWhatIsThere) {
  std::string out = "line\n";
  // ASSERT, because the next append builds on this one. The two objects end up back to back: no
  // separator is written, so a caller that wants one must add it.
  ASSERT_TRUE(AppendJSON(OSCMessage("/a"), out));
  ASSERT_TRUE(AppendJSON(OSCMessage("/b", {{true, "T"}}), out));
  EXPECT_EQ(out,
            R"(line
{"address":"/a","args":[]}{"address":"/b","args":[{"value":true,"type":"T"}]})");
}

TEST(JSON, NonFiniteFloatHasNoJSONForm) {
  const std::pair<const char*, OSCArg> cases[] = {
      {"float32 NaN", {std::numeric_limits<float>::quiet_NaN(), "f"}},
      {"float32 infinity", {std::numeric_limits<float>::infinity(), "f"}},
      {"float32 minus infinity", {-std::numeric_limits<float>::infinity(), "f"}},
      {"float64 NaN", {std::numeric_limits<double>::quiet_NaN(), "d"}},
      {"float64 infinity", {std::numeric_limits<double>::infinity(), "d"}},
      {"float64 minus infinity", {-std::numeric_limits<double>::infinity(), "d"}},
  };
  for (const auto& [name, bad] : cases) {
    SCOPED_TRACE(name);
    // The bad float comes after arguments that would already have been written.
    OSCMessage m("/long/address/here", {{std::string(100, 'x'), "s"}, {1.5, "d"}, bad});
    // A failed append must leave the output as it was, without the address or the good arguments
    // that precede the bad float.
    std::string out = "kept";
    EXPECT_FALSE(AppendJSON(m, out));
    EXPECT_EQ(out, "kept");
    ExpectError(ToJSON(m), kNoJSONForm);
  }
}

TEST(JSON, ArraysMakeRoomForLongValues) {
  // Long strings and blobs deep inside, among short arguments, each one written whole.
  const std::string text(5000, 'x');
  // This array ends up three levels deep: the message's second argument holds an array that holds
  // `inner`, followed by `text` again one level further out.
  OSCArray inner({{text, "s"}, {Bytes(3000, 0xFF), "b"}});
  OSCMessage m("/a", {{std::int32_t{1}, "i"},
                      {OSCArray({{OSCArray({{inner, "["}}), "["}, {text, "s"}}), "["},
                      {std::int32_t{2}, "i"}});
  const std::string b64(4000, '/');
  const std::string innerJSON = R"({"value":[{"value":")" + text + R"(","type":"s"},{"value":")" +
                                b64 + R"(","type":"b"}],"type":"["})";
  EXPECT_EQ(JSONOf(m), R"({"address":"/a","args":[{"value":1,"type":"i"},{"value":[{"value":[)" +
                           innerJSON + R"(],"type":"["},{"value":")" + text +
                           R"(","type":"s"}],"type":"["},{"value":2,"type":"i"}]})");
}

TEST(JSON, DeepArrayWithoutRecursion) {
  // Far beyond the 128 levels the decoder accepts. A writer that called itself for each level
  // would need 200000 nested calls; destroying the message passes through the same depth.
  constexpr int kDepth = 200000;
  auto build = [](OSCArg leaf) {
    OSCArg root{OSCArray(), "["};
    OSCArg* bottom = &root;
    // Starts at 1 because `root` is the first level, so exactly kDepth arrays exist, matching the
    // two loops that build `expected`.
    for (int i = 1; i < kDepth; ++i) {
      // `bottom` points into the vector of the level above. It stays valid because that vector
      // never gets a second element, and `root` is moved only after the leaf is in place.
      bottom = &std::get<OSCArray>(bottom->Value).Args.emplace_back(OSCArg{OSCArray(), "["});
    }
    std::get<OSCArray>(bottom->Value).Args.push_back(std::move(leaf));
    return OSCMessage("/m", {std::move(root)});
  };
  std::string expected = R"({"address":"/m","args":[)";
  for (int i = 0; i < kDepth; ++i) expected += R"({"value":[)";
  expected += R"({"value":1,"type":"i"})";
  for (int i = 0; i < kDepth; ++i) expected += R"(],"type":"["})";
  expected += "]}";
  EXPECT_EQ(JSONOf(build({std::int32_t{1}, "i"})), expected);

  // The infinity sits at the innermost level, so it is reached only after every enclosing array
  // has been entered; even then nothing may remain in `out`.
  const OSCMessage bad = build({std::numeric_limits<double>::infinity(), "d"});
  std::string out = "kept";
  EXPECT_FALSE(AppendJSON(bad, out));
  EXPECT_EQ(out, "kept");
}

std::unique_ptr<OSCBundle> BundleOf(std::vector<std::unique_ptr<OSCPacket>> contents) {
  auto b = std::make_unique<OSCBundle>();
  b->Contents = std::move(contents);
  // Not zero on purpose of the comparison: the expected JSON still has "timeTag":{} for a bundle,
  // whereas a time tag argument is written as a date.
  b->TimeTag = OSCTimeTag(7, 9);
  return b;
}

TEST(JSON, Bundles) {
  // Filled by push_back, since unique_ptr cannot be copied out of an initializer list. `inner`
  // must be complete before it is moved into `outer`.
  std::vector<std::unique_ptr<OSCPacket>> inner;
  inner.push_back(std::make_unique<OSCMessage>("/b", std::vector<OSCArg>{{std::int32_t{2}, "i"}}));
  inner.push_back(BundleOf({}));
  std::vector<std::unique_ptr<OSCPacket>> outer;
  outer.push_back(std::make_unique<OSCMessage>("/a"));
  outer.push_back(BundleOf(std::move(inner)));
  outer.push_back(std::make_unique<OSCMessage>("/c"));
  const auto bundle = BundleOf(std::move(outer));

  // The members keep their order, and each "timeTag" follows its bundle's contents, so a bundle
  // can be closed only after all its children are written.
  const Result<std::string> json = ToJSON(*bundle);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, R"({"contents":[{"address":"/a","args":[]},)"
                   R"({"contents":[{"address":"/b","args":[{"value":2,"type":"i"}]},)"
                   R"({"contents":[],"timeTag":{}}],"timeTag":{}},)"
                   R"({"address":"/c","args":[]}],"timeTag":{}})");

  // The element is reached as an OSCPacket, so ToJSON must find out for itself that it is a
  // message, and gives the same form as for a message on its own.
  const Result<std::string> message = ToJSON(*bundle->Contents[0]);
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, R"({"address":"/a","args":[]})");
}

TEST(JSON, DeepBundleWithoutRecursion) {
  constexpr int kDepth = 200000;
  auto build = [](OSCArg arg) {
    std::vector<std::unique_ptr<OSCPacket>> contents;
    contents.push_back(std::make_unique<OSCMessage>("/m", std::vector<OSCArg>{std::move(arg)}));
    std::unique_ptr<OSCBundle> b = BundleOf(std::move(contents));
    // Built from the inside out: each turn moves the bundle so far into a new one around it. The
    // bundle made before the loop counts as the first level, giving kDepth in all.
    for (int i = 1; i < kDepth; ++i) {
      std::vector<std::unique_ptr<OSCPacket>> level;
      level.push_back(std::move(b));
      b = BundleOf(std::move(level));
    }
    return b;
  };

  // The bundle is a temporary that lives until the end of this statement; the result owns its
  // string and outlives it. Freeing the bundle also has to cope with the full depth.
  const Result<std::string> json = ToJSON(*build({std::int32_t{1}, "i"}));
  ASSERT_TRUE(json);
  std::string expected;
  for (int i = 0; i < kDepth; ++i) expected += R"({"contents":[)";
  expected += R"({"address":"/m","args":[{"value":1,"type":"i"}]})";
  for (int i = 0; i < kDepth; ++i) expected += R"(],"timeTag":{}})";
  EXPECT_EQ(*json, expected);

  // A failure at the innermost message must come out through every bundle with its text unchanged.
  ExpectError(ToJSON(*build({std::numeric_limits<float>::quiet_NaN(), "f"})), kNoJSONForm);
}

}  // namespace
}  // namespace osc
