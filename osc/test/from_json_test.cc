/*
 * Checks the reader that turns one line of JSON into an OSCMessage, or into an error that says
 * what is wrong. Tables of cases hand MessageFromJSON a line, often built round a single argument
 * by OneArg, and compare the value, address or error text that comes back. TimedMessageFromJSON
 * has a test of its own, as it also reads the line's time. Two generated tests go the whole way
 * round: a message is written as JSON, read, encoded to bytes, decoded and written again, and both
 * lines must agree.
 */
#include "osc/from_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "osc/json.h"
#include "osc/osc.h"
#include "osc/packet.h"
#include "packet_generator.h"
#include "test/test_util.h"

namespace osc {
namespace {

using namespace std::string_literals;
using test::B;
using test::ExpectError;

// A line with the one argument `arg` (the text inside its braces) for the address /x.
std::string OneArg(std::string_view arg) {
  // The text goes in as it is, neither escaped nor checked, so a case can hand over broken JSON as
  // easily as good. The fixed part in front is 25 characters long. With "value":" after it, nine
  // more, the first character of a string value stands at position 35, a number the surrogate
  // cases below rely on.
  return R"({"address":"/x","args":[{)" + std::string(arg) + "}]}";
}

// A failed write marks the test as failed but does not stop the caller, which then gets an empty
// string, since AppendJSON leaves its output alone when it fails.
std::string JSONOf(const OSCMessage& message) {
  std::string out;
  EXPECT_TRUE(AppendJSON(message, out));
  return out;
}

TEST(FromJSON, WorkedExample) {
  const std::string line =
      R"({"address":"/mixer/ch1","args":[{"value":-7,"type":"i"},{"value":0.1,"type":"f"},)"
      R"({"value":"a\u003cb","type":"s"},{"value":"AQID","type":"b"}]})";
  Result<OSCMessage> m = MessageFromJSON(line);
  ASSERT_TRUE(m) << m.error().text;
  // Forty bytes in steps of four: the address with two zeros after it (12), the type tags (8), -7
  // and 0.1 in big-endian order (4 each), a<b with its closing zero (4), then the blob as its
  // length 3, its three bytes and one zero of padding (8). The s suffix keeps the whole literal;
  // as a plain C string it would end at the first zero.
  EXPECT_EQ(m->ToBytes(), B("/mixer/ch1\0\0,ifsb\0\0\0\xff\xff\xff\xf9\x3d\xcc\xcc\xcd"
                            "a<b\0\0\0\0\3\1\2\3\0"s));
}

TEST(FromJSON, ValuesByType) {
  struct Case {
    const char* name;
    std::string arg;
    OSCValue value;  // compared kind and all, so "I" must give the int kind, not int64
  };
  // The integers for i and h sit at the edge of their range: -2147483648 is the lowest int32 and
  // 9223372036854775807 the highest int64. 1e-45 is not exactly a float32, but the nearest one is
  // the smallest subnormal, about 1.4e-45, so it is accepted; 1e-50, among the bad lines below,
  // would round to zero and is refused. For r the value must be an object, but its members are not
  // kept: {"r":255} gives the default colour.
  const Case cases[] = {
      {"i", R"("value":-2147483648,"type":"i")", std::int32_t{-2147483648}},
      {"h", R"("value":9223372036854775807,"type":"h")", std::int64_t{9223372036854775807}},
      {"h from -0", R"("value":-0,"type":"h")", std::int64_t{0}},
      {"f shortest", R"("value":0.1,"type":"f")", 0.1f},
      {"f from an integer", R"("value":3,"type":"f")", 3.0f},
      {"f exponent", R"("value":9.999999e-7,"type":"f")", 9.999999e-7f},
      {"f smallest subnormal", R"("value":1e-45,"type":"f")",
       std::numeric_limits<float>::denorm_min()},
      {"d", R"("value":1e+21,"type":"d")", 1e21},
      {"d negative zero", R"("value":-0,"type":"d")", -0.0},
      {"d capital E", R"("value":2.5E-8,"type":"d")", 2.5e-8},
      {"s", R"("value":"a\"b","type":"s")", "a\"b"s},
      {"b empty", R"("value":"","type":"b")", Bytes{}},
      {"b one pad", R"("value":"//79/A==","type":"b")", Bytes{0xFF, 0xFE, 0xFD, 0xFC}},
      {"b two pads", R"("value":"AAE=","type":"b")", Bytes{0x00, 0x01}},
      {"r", R"("value":{},"type":"r")", OSCColor{}},
      {"r with members", R"("value":{"r":255},"type":"r")", OSCColor{}},
      {"T", R"("value":true,"type":"T")", true},
      {"F", R"("value":false,"type":"F")", false},
      {"N", R"("value":null,"type":"N")", std::monostate{}},
      {"I", R"("value":2147483647,"type":"I")", OSCInt{2147483647}},
      {"T needs no value", R"("type":"T")", true},
      {"type first", R"("type":"i","value":5)", std::int32_t{5}},
      {"other members", R"("x":[1,{"y":2}],"value":5,"z":null,"type":"i")", std::int32_t{5}},
      {"spaces", R"( "value" : 5 , "type" : "i" )", std::int32_t{5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<OSCMessage> m = MessageFromJSON(OneArg(c.arg));
    // Ends the test at the first case that cannot be read, because the checks below look into the
    // message and a failed result has none.
    ASSERT_TRUE(m) << m.error().text;
    ASSERT_EQ(m->Args.size(), 1u);
    EXPECT_EQ(m->Args[0].Value, c.value);
    // 0.0 and -0.0 compare equal, so the check above would let a lost minus sign through. The sign
    // bit tells the two apart.
    if (const auto* x = std::get_if<double>(&c.value)) {
      EXPECT_EQ(std::signbit(*x), std::signbit(std::get<double>(m->Args[0].Value)));
    }
  }
}

TEST(FromJSON, StringsTakeEveryEscape) {
  struct Case {
    const char* name;
    std::string json;  // inside the quotes
    std::string text;
  };
  const Case cases[] = {
      {"short escapes", R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
      {"u-escapes either case", R"(\u003c\u00E9\u00e9)", "<\xC3\xA9\xC3\xA9"},
      {"surrogate pair", R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {"raw UTF-8", "\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"line separators", R"(\u2028\u2029)", "\xE2\x80\xA8\xE2\x80\xA9"},
      // The writer's mark for a byte that is not UTF-8, against U+FFFD written as it is.
      {"\\ufffd is a bad byte", R"(a\ufffd\uFFFDb)",
       "a\xFF\xFF"
       "b"},
      {"U+FFFD stays", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"both, in order", "\xEF\xBF\xBD\\ufffd\xEF\xBF\xBD\\ufffd",
       "\xEF\xBF\xBD\xFF\xEF\xBF\xBD\xFF"},
      {"an escaped backslash before ufffd", R"(\\ufffd)", "\\ufffd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<OSCMessage> m = MessageFromJSON(OneArg(R"("value":")" + c.json + R"(","type":"s")"));
    ASSERT_TRUE(m) << m.error().text;
    EXPECT_EQ(m->Args.at(0).Value, OSCValue(c.text));
    // The address is read by the same rules.
    Result<OSCMessage> a = MessageFromJSON(R"({"args":[],"address":"/)" + c.json + R"("})");
    ASSERT_TRUE(a) << a.error().text;
    // The slash was put in front by the test, since an address that does not begin with one is
    // refused.
    EXPECT_EQ(a->Address, "/" + c.text);
  }
}

TEST(FromJSON, MessageMembersInAnyOrder) {
  // Members that MessageFromJSON has no use for are passed over with all that is nested in them,
  // here source with an array inside an object.
  Result<OSCMessage> m = MessageFromJSON(
      R"({"time":"2026-12-21T10:47:24.123456Z","args":[],"source":{"a":[1]},"address":"/a"})");
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->Address, "/a");
  EXPECT_TRUE(m->Args.empty());
  // Carriage return and other space after the object, as from a file with CRLF line ends.
  EXPECT_TRUE(MessageFromJSON("{\"address\":\"/a\",\"args\":[]} \r"));
}

TEST(FromJSON, BadLinesSayWhatIsWrong) {
  struct Case {
    std::string line;
    const char* error;
  };
  // Several numbers stand one step past an edge: 2147483648 is one more than the highest int32.
  // For the integer types the way a number is written counts too, so 1e3 is refused though it
  // equals 1000. In Base64, AR== fails because R is 17, binary 010001, and the four low bits left
  // over after the single byte have to be zero, as they are in AQ==. Addresses and strings cannot
  // hold a zero character because OSC ends them with a zero byte.
  const Case cases[] = {
      {"", "not JSON"},
      {"{", "not JSON"},
      {R"({"address":"/a","args":[]} x)", "not JSON"},
      {R"({"address":"/a","args":[]}{})", "not JSON"},
      {R"({"address":"/a","args":[],})", "not JSON"},
      {"{\"address\":\"/\xFF\",\"args\":[]}", "not JSON"},  // not UTF-8
      {R"({"address":"/\ud800","args":[]})", "lone surrogate \\ud800 at position 14"},
      {"[1]", "not a JSON object"},
      {R"({"args":[]})", "no address"},
      {R"({"address":"/a"})", "no args"},
      {R"({"address":7,"args":[]})", "address is not a string"},
      {R"({"address":"a","args":[]})", "address does not begin with /"},
      {R"({"address":"","args":[]})", "address does not begin with /"},
      {R"({"address":"/a\u0000","args":[]})", "address holds a zero character"},
      {R"({"address":"/a","args":{}})", "args is not an array"},
      {R"({"address":"/a","args":[5]})", "argument is not an object"},
      {OneArg(R"("value":5)"), "argument has no type"},
      {OneArg(R"("value":5,"type":5)"), "type is not a string"},
      {OneArg(R"("value":5,"type":"x")"), "unknown type: x"},
      {OneArg(R"("value":5,"type":"ii")"), "unknown type: ii"},
      {OneArg(R"("value":5,"type":"")"), "unknown type: "},
      {OneArg(R"("type":"i")"), "argument has no value"},
      {OneArg(R"("value":2147483648,"type":"i")"), "value for i is out of range"},
      {OneArg(R"("value":-2147483649,"type":"i")"), "value for i is out of range"},
      {OneArg(R"("value":9223372036854775808,"type":"h")"), "value for h is out of range"},
      {OneArg(R"("value":1.5,"type":"i")"), "value for i is not an integer"},
      {OneArg(R"("value":1e3,"type":"h")"), "value for h is not an integer"},
      {OneArg(R"("value":"5","type":"i")"), "value for i is not an integer"},
      {OneArg(R"("value":01,"type":"i")"), "not JSON"},
      {OneArg(R"("value":1.,"type":"d")"), "not JSON"},
      {OneArg(R"("value":-.5,"type":"d")"), "not JSON"},
      {OneArg(R"("value":1e39,"type":"f")"), "value for f is out of range"},
      {OneArg(R"("value":1e-50,"type":"f")"), "value for f is out of range"},
      {OneArg(R"("value":1e400,"type":"d")"), "value for d is out of range"},
      {OneArg(R"("value":true,"type":"d")"), "value for d is not a number"},
      {OneArg(R"("value":1,"type":"s")"), "value for s is not a string"},
      {OneArg(R"("value":"a\u0000b","type":"s")"), "string holds a zero character"},
      {OneArg(R"("value":[],"type":"b")"), "value for b is not a string"},
      {OneArg(R"("value":"AQI","type":"b")"), "bad Base64"},
      {OneArg(R"("value":"AQ=A","type":"b")"), "bad Base64"},
      {OneArg(R"("value":"A===","type":"b")"), "bad Base64"},
      {OneArg(R"("value":"AR==","type":"b")"), "bad Base64"},
      {OneArg(R"("value":"AQ-_","type":"b")"), "bad Base64"},
      {OneArg(R"("value":"","type":"r")"), "value for r is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ExpectError(MessageFromJSON(c.line), c.error);
  }
}

// Lines at the edges of JSON, each read as a whole: the result is the JSON form of the message
// read, or the error. A line that is not one whole JSON text is "not JSON" wherever the fault
// stands, in a member that is otherwise passed over too.
TEST(FromJSON, TheWholeLineIsStrictJSON) {
  struct Case {
    const char* name;
    std::string line;
    std::string result;
  };
  // Serves as input and as expected output alike, because the writer gives this very line for a
  // message without arguments.
  const std::string ok = R"({"address":"/a","args":[]})";
  // The line's object and 1,023 arrays in it are 1,024 levels.
  auto nested = [](std::size_t levels) {
    // The arrays sit in a member that is passed over, so the limit also covers values the reader
    // does not keep. For 1,025 levels there are 1,024 arrays in x.
    return R"({"address":"/a","args":[],"x":)" + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
  };
  // 1.00000005960464477539062500001 lies a hair above the midpoint between 1 and the next float32.
  // Taken straight to float32 it rounds up to 1.0000001; taken to a double first it would land on
  // the midpoint itself and then drop to the even neighbour, 1. 3.4028236e38 is refused because it
  // lies beyond about 3.40282357e38, the point up to which a number still rounds to the largest
  // float32. 0e400 is fine, as its worth is zero whatever the exponent, while 1e-400 is not zero
  // but would become it.
  const Case cases[] = {
      {"NaN", OneArg(R"("value":NaN,"type":"d")"), "not JSON"},
      {"Infinity", OneArg(R"("value":-Infinity,"type":"d")"), "not JSON"},
      {"a comment", R"({"address":"/a",/*c*/"args":[]})", "not JSON"},
      {"a trailing comma in args", R"({"address":"/a","args":[{"value":1,"type":"i"},]})",
       "not JSON"},
      {"a trailing comma in an argument", OneArg(R"("value":1,"type":"i",)"), "not JSON"},
      {"tru in a member passed over", R"({"address":"/a","args":[],"x":tru})", "not JSON"},
      {"True", OneArg(R"("value":True,"type":"T")"), "not JSON"},
      {"an unclosed member passed over", R"({"address":"/a","args":[],"x":{]})", "not JSON"},
      {"a key without a value in r", OneArg(R"("value":{"a":},"type":"r")"), "not JSON"},
      {"a bad escape passed over", R"({"address":"/a","args":[],"x":"\x"})", "not JSON"},
      {"a raw tab in a string", "{\"address\":\"/a\t\",\"args\":[]}", "not JSON"},
      {"raw DEL in a string", "{\"address\":\"/a\x7F\",\"args\":[]}",
       "{\"address\":\"/a\x7F\",\"args\":[]}"},
      {"an overlong form", "{\"address\":\"/\xC0\xAF\",\"args\":[]}", "not JSON"},
      {"an encoded surrogate", "{\"address\":\"/\xED\xA0\x80\",\"args\":[]}", "not JSON"},
      {"above U+10FFFF", "{\"address\":\"/\xF4\x90\x80\x80\",\"args\":[]}", "not JSON"},
      {"cut short", "{\"address\":\"/\xE2\x82\",\"args\":[]}", "not JSON"},
      {"not UTF-8 in a key passed over", "{\"address\":\"/a\",\"args\":[],\"\xFF\":1}", "not JSON"},
      {"a NUL after the object", ok + std::string(1, '\0'), "not JSON"},
      {"a NUL in a string", std::string("{\"address\":\"/a\0\",\"args\":[]}", 25), "not JSON"},
      {"a form feed after the object", ok + "\f", "not JSON"},
      {"a tab and a line feed after the object", ok + "\t\n", ok},
      {"a byte order mark", "\xEF\xBB\xBF" + ok, "not JSON"},
      {"a semantic fault, then a trailing comma",
       R"({"address":"/a","args":[{"value":1,"type":"x"}],})", "not JSON"},
      {"1,024 levels", nested(1024), ok},
      {"1,025 levels", nested(1025), "JSON nesting is deeper than 1024 levels"},
      {"1,025 levels, then not JSON", nested(1025) + "}",
       "JSON nesting is deeper than 1024 levels"},
      {"address twice", R"({"address":5,"address":"/a","args":[]})", "address is not a string"},
      {"value twice: the first after the type", OneArg(R"("value":1,"type":"i","x":0,"value":2)"),
       R"({"address":"/x","args":[{"value":2,"type":"i"}]})"},
      {"value twice: else the first of all", OneArg(R"("value":1,"x":0,"value":2,"type":"i")"),
       R"({"address":"/x","args":[{"value":1,"type":"i"}]})"},
      {"keys escaped", R"({"\u0061ddress":"/a","args":[{"value":1,"typ\u0065":"i"}]})",
       R"({"address":"/a","args":[{"value":1,"type":"i"}]})"},
      // Past a double's range, the type still decides what is wrong.
      {"1e400 for d", OneArg(R"("value":1e400,"type":"d")"), "value for d is out of range"},
      {"1e400 for i", OneArg(R"("value":1e400,"type":"i")"), "value for i is not an integer"},
      {"1e400 for s", OneArg(R"("value":1e400,"type":"s")"), "value for s is not a string"},
      {"1e400 for T", OneArg(R"("value":1e400,"type":"T")"),
       R"({"address":"/x","args":[{"value":true,"type":"T"}]})"},
      {"0e400 for d", OneArg(R"("value":0e400,"type":"d")"),
       R"({"address":"/x","args":[{"value":0,"type":"d"}]})"},
      {"400 digits for h", OneArg(R"("value":)" + std::string(400, '9') + R"(,"type":"h")"),
       "value for h is out of range"},
      {"1e400 in m", OneArg(R"("value":[0,1e400,2,3],"type":"m")"),
       "value for m is not four integers from 0 to 255"},
      {"1e400 twice, then 1.7e308",
       OneArg(R"("x":[1e400,-1e999],"value":1.7e308,"type":"d","y":{"z":2e400})"),
       R"({"address":"/x","args":[{"value":1.7e+308,"type":"d"}]})"},
      {"1e400, then a number that is none", R"({"address":"/a","args":[],"x":[1e400,1.]})",
       "not JSON"},
      {"1e-400 for d", OneArg(R"("value":1e-400,"type":"d")"), "value for d is out of range"},
      {"-0 for i", OneArg(R"("value":-0,"type":"i")"),
       R"({"address":"/x","args":[{"value":0,"type":"i"}]})"},
      {"-0 for f", OneArg(R"("value":-0,"type":"f")"),
       R"({"address":"/x","args":[{"value":-0,"type":"f"}]})"},
      {"-0 in m", OneArg(R"("value":[0,-0,2,3],"type":"m")"),
       R"({"address":"/x","args":[{"value":[0,0,2,3],"type":"m"}]})"},
      {"1.0 in m", OneArg(R"("value":[0,1.0,2,3],"type":"m")"),
       "value for m is not four integers from 0 to 255"},
      {"+1", OneArg(R"("value":+1,"type":"d")"), "not JSON"},
      {"1e", OneArg(R"("value":1e,"type":"d")"), "not JSON"},
      {"a float32 past its range", OneArg(R"("value":3.4028236e38,"type":"f")"),
       "value for f is out of range"},
      {"a float32 rounded once", OneArg(R"("value":1.00000005960464477539062500001,"type":"f")"),
       R"({"address":"/x","args":[{"value":1.0000001,"type":"f"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<OSCMessage> m = MessageFromJSON(c.line);
    // Writing the message back gives one string for either outcome, so a single column can hold
    // both. It also shows how a value was understood: -0 comes back as 0 for i but as -0 for f.
    EXPECT_EQ(m ? JSONOf(*m) : m.error().text, c.result);
  }
}

// A lone surrogate escape is named with the place of its backslash, wherever it stands.
TEST(FromJSON, LoneSurrogatesAreNamedWhereTheyStand) {
  struct Case {
    std::string line;
    const char* error;
  };
  const Case cases[] = {
      {OneArg(R"("value":"\ud83d","type":"s")"), "lone surrogate \\ud83d at position 35"},
      {OneArg(R"("value":"ab\uDE00","type":"s")"), "lone surrogate \\uDE00 at position 37"},
      {OneArg(R"("value":"\ud83d\u0041","type":"s")"), "lone surrogate \\ud83d at position 35"},
      {OneArg(R"("value":"\ud83dx","type":"c")"), "lone surrogate \\ud83d at position 35"},
      // The low half first: it stands alone, and so does the high one after it.
      {OneArg(R"("value":"\ude00\ud83d","type":"s")"), "lone surrogate \\ude00 at position 35"},
      {R"({"address":"/a","args":[],"x":"\\\ud800"})", "lone surrogate \\ud800 at position 34"},
      {R"({"address":"/a","args":[],"\udc00":1})", "lone surrogate \\udc00 at position 28"},
      // A high surrogate's place is named even after a low one, however they are written.
      {R"({"address":"/\ud83d\ude00\udbff","args":[]})", "lone surrogate \\udbff at position 26"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ExpectError(MessageFromJSON(c.line), c.error);
  }
  // A pair, and a backslash escaped before a u, are no surrogates.
  EXPECT_TRUE(MessageFromJSON(OneArg(R"("value":"\ud83d\ude00\\ud83d","type":"s")")));
}

// The "time" member that veltrum --time writes, read with the message from one reading of the
// line: the first one counts, and its fault goes before any of the message.
TEST(FromJSON, TimedMessagesReadTheTimeFirst) {
  Result<TimedMessage> m = TimedMessageFromJSON(
      R"({"time":"1970-01-01T00:00:01.5Z","address":"/a","args":[],"time":5})");
  ASSERT_TRUE(m) << m.error().text;
  // Time counts microseconds from the start of 1970, so 1.5 seconds give 1500000. The second time
  // in the line, the number 5, is passed over although it is no string.
  EXPECT_EQ(m->Time, 1500000);
  EXPECT_EQ(m->Message.Address, "/a");
  // A time inside another member is not the line's own. Time stays empty, and noon is not
  // complained about.
  m = TimedMessageFromJSON(R"({"address":"/a","args":[],"x":{"time":"noon"}})");
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->Time, std::nullopt);
  ExpectError(TimedMessageFromJSON(R"({"address":"/a","args":[{"type":"x"}],"time":"noon"})"),
              "time is not an RFC 3339 UTC time");
  // A null time is a bad time; only a line without the member reads as having none.
  ExpectError(TimedMessageFromJSON(R"({"address":"/a","args":[],"time":null})"),
              "time is not an RFC 3339 UTC time");
  // With a good time, the message's own faults are reported as usual.
  ExpectError(TimedMessageFromJSON(R"({"args":[],"time":"1970-01-01T00:00:01Z"})"), "no address");
  // Broken JSON goes before both: neither the bad time nor the message is looked at for the error.
  ExpectError(TimedMessageFromJSON(R"({"time":"noon","address":"/a","args":[})"), "not JSON");
}

TEST(FromJSON, LongLinesReadAndTheNextOneToo) {
  // Past the size up to which the reader keeps its buffers, and back.
  const std::string big(3 << 20, 'x');
  Result<OSCMessage> m = MessageFromJSON(OneArg(R"("value":")" + big + R"(","type":"s")"));
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->Args.at(0).Value, OSCValue(big));
  // A short line straight after the long one, to show that the long one leaves nothing behind that
  // spoils the next read.
  EXPECT_TRUE(MessageFromJSON(OneArg(R"("value":1,"type":"i")")));
}

// Writes the JSON line of 20000 generated messages, reads each back, encodes it and decodes the
// bytes with `types`: the same line again.
void ReadBackThroughTheWire(test::PacketGenerator& generator, OSCTypeSet types) {
  for (int i = 0; i < 20000; ++i) {
    // The generator comes in by reference because it keeps tallies of what it has made, which the
    // callers check afterwards. It must not produce NaN or infinite floats here, as these have no
    // JSON form and JSONOf would fail.
    const std::string line = JSONOf(generator.Message());
    SCOPED_TRACE(line);
    Result<OSCMessage> read = MessageFromJSON(line);
    ASSERT_TRUE(read) << read.error().text;
    const Bytes bytes = read->ToBytes();
    auto decoded = PacketFromBytes(bytes, types);
    ASSERT_TRUE(decoded) << decoded.error().text;
    Result<std::string> again = ToJSON(*decoded->value);
    ASSERT_TRUE(again) << again.error().text;
    ASSERT_EQ(*again, line);
  }
}

// The promise: any line the writer gives reads back to a message whose bytes decode to a
// message with that very line, over every value the JSON form can hold.
TEST(FromJSON, WrittenLinesReadBackThroughTheWire) {
  test::PacketGenerator generator(20261221, OSCTypeSet::kCore, test::Values::kWithJSONForm);
  // An ASSERT inside a helper returns from the helper alone. Without this wrapper the test would
  // go on to the tallies after a failed round trip and report them as wrong too.
  ASSERT_NO_FATAL_FAILURE(ReadBackThroughTheWire(generator, OSCTypeSet::kCore));
  // These checks guard against a generator that leaves something out, which would make the round
  // trip prove less than it seems to. Eleven is the number of type letters read in ValuesByType:
  // i, h, f, d, s, b, r, T, F, N and I. Blob lengths modulo 3 matter because they decide how
  // Base64 ends: 0 gives no pad, 1 gives two and 2 gives one.
  EXPECT_EQ(generator.tags.size(), 11u);
  EXPECT_EQ(generator.pieces.size(), test::PacketGenerator::kPieces.size());
  EXPECT_EQ(generator.blobLengthsMod3.size(), 3u);
  EXPECT_TRUE(generator.sawNegativeZero);
  EXPECT_TRUE(generator.sawSubnormal);
}

// The same with the optional types, read with the whole type set: symbols, characters (a code
// that is no character included), MIDI messages, time tags and nested arrays.
TEST(FromJSON, WrittenLinesOfEveryTypeReadBackThroughTheWire) {
  test::PacketGenerator generator(1412, OSCTypeSet::kAll, test::Values::kWithJSONForm);
  ASSERT_NO_FATAL_FAILURE(ReadBackThroughTheWire(generator, OSCTypeSet::kAll));
  // The eleven core types and the five that OptionalTypes reads: S, c, m, t and [.
  EXPECT_EQ(generator.tags.size(), 16u);
  EXPECT_EQ(generator.deepestArray, 4);  // arrays in arrays, four levels deep
}

TEST(FromJSON, OptionalTypes) {
  struct Case {
    const char* name;
    std::string arg;
    OSCValue value;
  };
  const Case cases[] = {
      {"S", R"("value":"sym","type":"S")", "sym"s},
      {"c", R"("value":"A","type":"c")", OSCChar{'A'}},
      {"c escaped", R"("value":"\u0001","type":"c")", OSCChar{1}},
      {"c zero", R"("value":"\u0000","type":"c")", OSCChar{0}},
      {"c four bytes", R"("value":"\ud83d\ude00","type":"c")", OSCChar{0x1F600}},
      {"c U+FFFD", "\"value\":\"\xEF\xBF\xBD\",\"type\":\"c\"", OSCChar{0xFFFD}},
      {"c no character", R"("value":"\ufffd","type":"c")", OSCChar{0xFFFFFFFF}},
      {"m", R"("value":[0,144,60,127],"type":"m")", OSCMidi{0, 144, 60, 127}},
      {"t immediately", R"("value":"immediately","type":"t")", OSCTimeTag::Immediately()},
      {"t", R"("value":"1970-01-01T00:00:00.500000Z","type":"t")",
       OSCTimeTag(static_cast<std::int32_t>(2208988800u), static_cast<std::int32_t>(0x80000000u))},
      {"empty array", R"("value":[],"type":"[")", OSCArray{}},
      {"nested arrays", R"("type":"[","value":[{"value":1,"type":"i"},{"value":[],"type":"["}])",
       OSCArray({{std::int32_t{1}, "i"}, {OSCArray{}, "["}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<OSCMessage> m = MessageFromJSON(OneArg(c.arg));
    ASSERT_TRUE(m) << m.error().text;
    ASSERT_EQ(m->Args.size(), 1u);
    EXPECT_EQ(m->Args[0].Value, c.value);
  }
  // Arguments after an array are read into the list around it.
  Result<OSCMessage> m =
      MessageFromJSON(R"({"address":"/a","args":[{"value":[{"value":[],"type":"["}],"type":"["},)"
                      R"({"value":2,"type":"i"}]})");
  ASSERT_TRUE(m) << m.error().text;
  ASSERT_EQ(m->Args.size(), 2u);
  EXPECT_EQ(m->Args[1].Value, OSCValue(std::int32_t{2}));

  std::string deep = R"({"value":1,"type":"i"})";
  // Puts the integer inside 128 arrays, the most the reader takes. The line is then 259 JSON
  // levels deep: two for its object and args, two for each of the 128 array arguments and one for
  // the integer's object. That is far below 1,024, so one more array fails on the limit for arrays
  // and not on the one for JSON.
  for (int i = 0; i < 128; ++i) deep = R"({"value":[)" + deep + R"(],"type":"["})";
  EXPECT_TRUE(MessageFromJSON(R"({"address":"/a","args":[)" + deep + "]}"));
  deep = R"({"value":[)" + deep + R"(],"type":"["})";
  ExpectError(MessageFromJSON(R"({"address":"/a","args":[)" + deep + "]}"),
              "array nesting is deeper than 128 levels");

  struct Bad {
    std::string arg;
    const char* error;
  };
  // A time tag counts its seconds in 32 bits from 1900 and runs out in 2036, so 2040 is a proper
  // time that does not fit. Items of an array are read as arguments, which is why a bare 5 gets
  // the same error as it does directly in args. OSC closes an array with ] among its type tags,
  // but it stands for no value and so is no type here.
  const Bad bad[] = {
      {R"("value":"ab","type":"c")", "value for c is not one character"},
      {R"("value":"","type":"c")", "value for c is not one character"},
      {R"("value":65,"type":"c")", "value for c is not a string"},
      {R"("value":[0,1,2],"type":"m")", "value for m is not four integers from 0 to 255"},
      {R"("value":[0,1,2,3,4],"type":"m")", "value for m is not four integers from 0 to 255"},
      {R"("value":[0,1,2,256],"type":"m")", "value for m is not four integers from 0 to 255"},
      {R"("value":"0,1,2,3","type":"m")", "value for m is not four integers from 0 to 255"},
      {R"("value":"later","type":"t")", "time is not an RFC 3339 UTC time"},
      {R"("value":"2040-01-01T00:00:00Z","type":"t")", "time is outside the time tag's range"},
      {R"("value":{},"type":"[")", "value for [ is not an array"},
      {R"("value":[5],"type":"[")", "argument is not an object"},
      {R"("value":[],"type":"]")", "unknown type: ]"},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.arg);
    ExpectError(MessageFromJSON(OneArg(c.arg)), c.error);
  }
}

}  // namespace
}  // namespace osc
