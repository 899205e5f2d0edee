/*
 * Checks that a command line, given as the words after the program's name, turns into the right
 * SendOptions or the right error text, and that the options turn into the right packet bytes.
 * Tests of accepted input go through ParseOK, and those that compare argument lists hand the
 * messages to ExpectArgs. Tests of refused input and of help call parseSendCommandLine themselves,
 * as they need the error or the other alternative of the result. No socket or file is opened and
 * the tests share no state, so they can run in any order.
 */
#include "send_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

namespace veltrum {
namespace {

using osc::Bytes;
using osc::OSCValue;
using Args = std::vector<std::string>;

// Unwraps the two layers of a parse: the Result, which may hold an error, and the variant inside
// it, which may hold SendHelp instead of options. EXPECT is used since gtest's ASSERT macros
// return without a value and so compile only in functions returning void. After a failed parse the
// caller therefore goes on with default options.
SendOptions ParseOK(const Args& args) {
  osc::Result<SendCommandLine> r = parseSendCommandLine(args);
  EXPECT_TRUE(r.has_value()) << r.error().text;
  // Both tests are needed before std::get: dereferencing a failed result is not allowed, and
  // std::get throws when the variant holds another alternative.
  if (!r || !std::holds_alternative<SendOptions>(*r)) return {};
  return std::get<SendOptions>(*r);
}

// Compares type and value apart, because the value alone does not tell the type: "s" and "S" both
// hold a std::string. The ASSERT on the size keeps the loop inside both vectors; when it fails it
// ends this helper alone, and the calling test carries on.
void ExpectArgs(const osc::OSCMessage& message, const std::vector<osc::OSCArg>& want) {
  ASSERT_EQ(message.Args.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(message.Args[i].Type, want[i].Type);
    EXPECT_EQ(message.Args[i].Value, want[i].Value);
  }
}

TEST(SendOptions, ReadsEveryTypeLetter) {
  // The text 0.1 is given twice to tell the widths apart: under f it must become 0.1f and under d
  // the double 0.1, which are different numbers. The colour mixes upper and lower case digits to
  // show that both are read.
  SendOptions o = ParseOK({"127.0.0.1", "8888", "/all", "ihfdsbrTFNI", "-7", "9000000000", "0.1",
                           "0.1", "a<b", "010203", "FF8000c0"});
  EXPECT_EQ(o.Host, "127.0.0.1");
  EXPECT_EQ(o.Port, 8888);
  ASSERT_EQ(o.Messages.size(), 1u);
  EXPECT_EQ(o.Messages[0].Address, "/all");
  ExpectArgs(o.Messages[0], {{std::int32_t{-7}, "i"},
                             {std::int64_t{9000000000}, "h"},
                             {0.1f, "f"},
                             {0.1, "d"},
                             {std::string("a<b"), "s"},
                             {Bytes{1, 2, 3}, "b"},
                             {osc::OSCColor(0xFF, 0x80, 0x00, 0xC0), "r"},
                             {true, "T"},
                             {false, "F"},
                             {std::monostate{}, "N"},
                             {osc::OSCInt{2147483647}, "I"}});
}

TEST(SendOptions, ReadsTheOptionalTypesAndArrays) {
  // Eight values serve this type string. The brackets take none themselves, but the letters inside
  // them do: 7 goes to the i in the outer array and x to the s after the empty inner one. The four
  // bytes F0 9F 98 80 are the UTF-8 form of the single character U+1F600.
  SendOptions o = ParseOK({"h", "1", "/opt", "Sccmtt[i[]s]T", "sine", "A", "\xF0\x9F\x98\x80",
                           "00903C7f", "immediately", "2026-12-21T10:47:24.5Z", "7", "x"});
  // An array counts as one argument of type "[", with its elements nested in the value. The dated
  // time tag counts seconds from 1900: 1797850044 since 1970 plus 2208988800 is 4006838844, which
  // exceeds a signed 32-bit integer and so needs the cast. The half second is 0.5 * 2^32 = 2^31,
  // whose bit pattern as a signed number is INT32_MIN.
  ExpectArgs(
      o.Messages[0],
      {{std::string("sine"), "S"},
       {osc::OSCChar{'A'}, "c"},
       {osc::OSCChar{0x1F600}, "c"},
       {osc::OSCMidi{0x00, 0x90, 0x3C, 0x7F}, "m"},
       {osc::OSCTimeTag::Immediately(), "t"},
       {osc::OSCTimeTag(static_cast<std::int32_t>(4006838844u), INT32_MIN), "t"},
       {osc::OSCArray({{std::int32_t{7}, "i"}, {osc::OSCArray(), "["}, {std::string("x"), "s"}}),
        "["},
       {true, "T"}});
  // Sixteen hexadecimal digits give both halves of a time tag bit for bit.
  ExpectArgs(ParseOK({"h", "1", "/t", "t", "80000000FFFFFFFF"}).Messages[0],
             {{osc::OSCTimeTag(INT32_MIN, -1), "t"}});
}

// Pins the outermost values that must still be accepted; RefusesBadArguments holds the neighbours
// one step beyond for the integers, such as 2147483648 for i. Change both tables together when a
// range changes.
TEST(SendOptions, ReadsValuesWholeAtTheirLimits) {
  struct Case {
    const char* types;
    const char* text;
    OSCValue value;
  };
  // The rows for s and b show that an empty text is a value and not a missing one, and that dashes
  // at the front of a string do not make it an option or a separator. In the blob row each pair of
  // digits gives one byte, so c0DbfF becomes C0 DB FF.
  const Case cases[] = {
      {"i", "-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"i", "2147483647", std::numeric_limits<std::int32_t>::max()},
      {"i", "007", std::int32_t{7}},
      {"h", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"h", "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"f", "3.4028235e38", std::numeric_limits<float>::max()},
      {"f", "-inf", -std::numeric_limits<float>::infinity()},
      {"f", "-2.5e3", -2500.0f},
      {"d", "1e308", 1e308},
      {"d", "4.9e-324", std::numeric_limits<double>::denorm_min()},
      {"s", "", std::string()},
      {"s", "--", std::string("--")},
      {"s", "-x", std::string("-x")},
      {"b", "", Bytes{}},
      {"b", "c0DbfF", Bytes{0xC0, 0xDB, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.types) + " " + c.text);
    SendOptions o = ParseOK({"h", "1", "/v", c.types, c.text});
    ASSERT_EQ(o.Messages.size(), 1u);
    // The type string doubles as the expected tag, so a row in the table can name one letter only.
    ExpectArgs(o.Messages[0], {{c.value, c.types}});
  }
  // NaN has no equal, so it is checked by kind.
  SendOptions o = ParseOK({"h", "1", "/v", "fd", "nan", "-nan"});
  // Asserted first because both elements are indexed below. std::get also checks the width: it
  // throws if f did not give a float or d a double.
  ASSERT_EQ(o.Messages[0].Args.size(), 2u);
  EXPECT_TRUE(std::isnan(std::get<float>(o.Messages[0].Args[0].Value)));
  EXPECT_TRUE(std::isnan(std::get<double>(o.Messages[0].Args[1].Value)));
}

TEST(SendOptions, ReadsOptionsAndMessages) {
  // With no options given, the defaults show: UDP, no bundle, one packet and a rate of 0. An
  // address with nothing after it is a whole message without arguments.
  SendOptions plain = ParseOK({"localhost", "65535", "/ping"});
  EXPECT_EQ(plain.Protocol, Protocol::kUDP);
  EXPECT_FALSE(plain.Bundle);
  EXPECT_EQ(plain.Count, 1u);
  EXPECT_EQ(plain.Rate, 0);
  ASSERT_EQ(plain.Messages.size(), 1u);
  EXPECT_EQ(plain.Messages[0].Address, "/ping");
  EXPECT_TRUE(plain.Messages[0].Args.empty());

  // An empty type string means the same as none at all. It is accepted as an argument of its own,
  // which the last message of the bundle below relies on.
  SendOptions empty = ParseOK({"h", "1", "/ping", ""});
  ASSERT_EQ(empty.Messages.size(), 1u);
  EXPECT_TRUE(empty.Messages[0].Args.empty());

  // Attached and separate values; the last of a repeated option counts.
  Args args = {"--protocol", "udp",     "--protocol=tcp",
               "--count=3",  "--count", "18446744073709551615",
               "--rate",     "0.5",     "--bundle"};
  // A string value of "--" is a value: the letters say how many values follow.
  const Args messages = {"h",  "1",  "/a", "i",  "-1", "--", "/b",
                         "--", "/c", "sT", "--", "--", "/d", ""};
  // The options must come before HOST, so the messages are added behind them. In the part for /c,
  // the s takes the first "--" as its value and T takes nothing, which leaves the second "--" to
  // separate /c from /d.
  args.insert(args.end(), messages.begin(), messages.end());
  SendOptions o = ParseOK(args);
  EXPECT_EQ(o.Protocol, Protocol::kTCP);
  EXPECT_TRUE(o.Bundle);
  // The count is the largest 64-bit number, given after --count=3, so this proves both that the
  // later value wins and that the top of the range is read without overflow.
  EXPECT_EQ(o.Count, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(o.Rate, 0.5);
  ASSERT_EQ(o.Messages.size(), 4u);
  EXPECT_EQ(o.Messages[0].Address, "/a");
  ExpectArgs(o.Messages[0], {{std::int32_t{-1}, "i"}});
  EXPECT_EQ(o.Messages[1].Address, "/b");
  EXPECT_TRUE(o.Messages[1].Args.empty());
  EXPECT_EQ(o.Messages[2].Address, "/c");
  ExpectArgs(o.Messages[2], {{std::string("--"), "s"}, {true, "T"}});
  EXPECT_EQ(o.Messages[3].Address, "/d");
  EXPECT_TRUE(o.Messages[3].Args.empty());

  EXPECT_EQ(ParseOK({"--bundle", "h", "1", "/one"}).Messages.size(), 1u);
  // A lone dash, or anything not beginning with one, is HOST, as typed.
  EXPECT_EQ(ParseOK({"-", "1", "/a"}).Host, "-");
  // The leading space keeps this from being an option: arguments are not trimmed before the first
  // character is looked at.
  EXPECT_EQ(ParseOK({" --bundle", "1", "/a"}).Host, " --bundle");
}

TEST(SendOptions, HelpStopsTheReading) {
  // In the last row --count and its value are read first, then --help ends the reading, so the
  // unknown --bogus behind it raises no error.
  for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"--count", "2", "--help", "--bogus"}}) {
    SCOPED_TRACE(args.front());
    osc::Result<SendCommandLine> r = parseSendCommandLine(args);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_TRUE(std::holds_alternative<SendHelp>(*r));
  }
  EXPECT_TRUE(sendHelpText().starts_with("Usage: veltrum-send [OPTIONS] HOST PORT ADDRESS"));
  EXPECT_TRUE(sendHelpText().ends_with("\n"));
}

// Compares the full error text, so rewording a message in the parser means changing its row here.
// Many rows are incomplete command lines on purpose: {"--count", "0"} has no HOST, yet the bad
// count is what must be reported, which fixes that an option's value is checked as it is read.
TEST(SendOptions, RefusesBadArguments) {
  struct Case {
    Args args;
    std::string error;
  };
  // Some rows fix which of two faults is named. 1e39x is too large as well as malformed, and must
  // be reported as not a number. In "/a" "/b" the second word stands where the types belong, so
  // its slash is an unknown letter. For type c, C3 is a first byte without its continuation, and
  // ED A0 80 encodes the surrogate U+D800, which is no character.
  const Case cases[] = {
      {{}, "missing HOST"},
      {{"h"}, "missing PORT"},
      {{"h", "1"}, "missing ADDRESS"},
      {{"", "1", "/a"}, "invalid HOST '': it must not be empty"},
      {{"h", "0", "/a"}, "invalid PORT '0': a number from 1 to 65535 is needed"},
      {{"h", "65536", "/a"}, "invalid PORT '65536': a number from 1 to 65535 is needed"},
      {{"h", "-1", "/a"}, "invalid PORT '-1': a number from 1 to 65535 is needed"},
      {{"h", "80x", "/a"}, "invalid PORT '80x': a number from 1 to 65535 is needed"},
      {{"--bogus", "h", "1", "/a"}, "unknown option '--bogus'"},
      {{"-x=1", "h", "1", "/a"}, "unknown option '-x'"},
      {{"--", "h", "1", "/a"}, "unknown option '--'"},
      // Options are written as typed: two dashes before a name, one before a letter, nothing
      // trimmed; an option's value is the next argument whatever it looks like.
      {{"-protocol", "tcp", "h", "1", "/a"}, "unknown option '-protocol'"},
      {{"--h"}, "unknown option '--h'"},
      {{"-7", "h", "1", "/a"}, "unknown option '-7'"},
      {{"-h=1"}, "option '-h' takes no value"},
      {{"--count", "--rate", "2"}, "invalid --count '--rate': a whole number from 1 up is needed"},
      {{"--count="}, "invalid --count '': a whole number from 1 up is needed"},
      {{"--count"}, "option '--count' needs a value"},
      {{"--bundle=yes"}, "option '--bundle' takes no value"},
      {{"--help="}, "option '--help' takes no value"},
      {{"--protocol", "TCP"}, "invalid --protocol 'TCP': 'udp' or 'tcp' is needed"},
      {{"--protocol="}, "invalid --protocol '': 'udp' or 'tcp' is needed"},
      {{"--count", "0"}, "invalid --count '0': a whole number from 1 up is needed"},
      {{"--count", "-1"}, "invalid --count '-1': a whole number from 1 up is needed"},
      {{"--count", "2.5"}, "invalid --count '2.5': a whole number from 1 up is needed"},
      {{"--count", "18446744073709551616"},
       "invalid --count '18446744073709551616': a whole number from 1 up is needed"},
      {{"--rate", "-1"},
       "invalid --rate '-1': a number of packets per second, 0 or more, is needed"},
      {{"--rate", "inf"},
       "invalid --rate 'inf': a number of packets per second, 0 or more, is needed"},
      {{"--rate", "nan"},
       "invalid --rate 'nan': a number of packets per second, 0 or more, is needed"},
      {{"--rate", "10/s"},
       "invalid --rate '10/s': a number of packets per second, 0 or more, is needed"},
      {{"h", "1", "mixer"}, "invalid ADDRESS 'mixer': it must begin with '/'"},
      {{"h", "1", "/a", "ix", "1"},
       "unknown type letter 'x' in 'ix'; known letters: i h f d s b r S c m t T F N I [ ]"},
      {{"h", "1", "/a", ",i", "1"},
       "unknown type letter ',' in ',i'; known letters: i h f d s b r S c m t T F N I [ ]"},
      {{"h", "1", "/a", "iT"}, "missing value for type 'i' of /a"},
      {{"h", "1", "/a", "Ts"}, "missing value for type 's' of /a"},
      {{"h", "1", "/a", "i", "2147483648"},
       "invalid value '2147483648' for type 'i': out of range for a 32-bit integer"},
      {{"h", "1", "/a", "i", "-2147483649"},
       "invalid value '-2147483649' for type 'i': out of range for a 32-bit integer"},
      {{"h", "1", "/a", "i", "1.5"},
       "invalid value '1.5' for type 'i': a decimal integer is needed"},
      {{"h", "1", "/a", "i", "+1"}, "invalid value '+1' for type 'i': a decimal integer is needed"},
      {{"h", "1", "/a", "i", "0x10"},
       "invalid value '0x10' for type 'i': a decimal integer is needed"},
      {{"h", "1", "/a", "i", ""}, "invalid value '' for type 'i': a decimal integer is needed"},
      {{"h", "1", "/a", "h", "9223372036854775808"},
       "invalid value '9223372036854775808' for type 'h': out of range for a 64-bit integer"},
      {{"h", "1", "/a", "h", " 1"}, "invalid value ' 1' for type 'h': a decimal integer is needed"},
      {{"h", "1", "/a", "f", "1e39"},
       "invalid value '1e39' for type 'f': out of range for a 32-bit float"},
      {{"h", "1", "/a", "f", "1e39x"}, "invalid value '1e39x' for type 'f': a number is needed"},
      {{"h", "1", "/a", "f", "one"}, "invalid value 'one' for type 'f': a number is needed"},
      {{"h", "1", "/a", "d", "1e400"},
       "invalid value '1e400' for type 'd': out of range for a 64-bit float"},
      {{"h", "1", "/a", "d", "0.1.2"}, "invalid value '0.1.2' for type 'd': a number is needed"},
      {{"h", "1", "/a", "b", "123"},
       "invalid value '123' for type 'b': hexadecimal digits in pairs are needed"},
      {{"h", "1", "/a", "b", "0g"},
       "invalid value '0g' for type 'b': hexadecimal digits in pairs are needed"},
      {{"h", "1", "/a", "r", "ff8000"},
       "invalid value 'ff8000' for type 'r': 8 hexadecimal digits RRGGBBAA are needed"},
      {{"h", "1", "/a", "r", "ff8000ff00"},
       "invalid value 'ff8000ff00' for type 'r': 8 hexadecimal digits RRGGBBAA are needed"},
      {{"h", "1", "/a", "r", "ff8000fg"},
       "invalid value 'ff8000fg' for type 'r': 8 hexadecimal digits RRGGBBAA are needed"},
      {{"h", "1", "/a", "c", "ab"},
       "invalid value 'ab' for type 'c': one character (in UTF-8) is needed"},
      {{"h", "1", "/a", "c", ""},
       "invalid value '' for type 'c': one character (in UTF-8) is needed"},
      {{"h", "1", "/a", "c", "\xC3"},
       "invalid value '\xC3' for type 'c': one character (in UTF-8) is needed"},
      {{"h", "1", "/a", "c", "\xED\xA0\x80"},
       "invalid value '\xED\xA0\x80' for type 'c': one character (in UTF-8) is needed"},
      {{"h", "1", "/a", "m", "903c7f"},
       "invalid value '903c7f' for type 'm': 8 hexadecimal digits PPSSDDDD are needed"},
      {{"h", "1", "/a", "t", "now"},
       "invalid value 'now' for type 't': time is not an RFC 3339 UTC time; an RFC 3339 UTC "
       "time, immediately or 16 hexadecimal digits are needed"},
      {{"h", "1", "/a", "t", "1800-01-01T00:00:00Z"},
       "invalid value '1800-01-01T00:00:00Z' for type 't': time is outside the time tag's range; "
       "an RFC 3339 UTC time, immediately or 16 hexadecimal digits are needed"},
      {{"h", "1", "/a", "[i"}, "a '[' in '[i' is not ended by ']'"},
      {{"h", "1", "/a", "[]]"}, "a ']' in '[]]' ends no array"},
      {{"h", "1", "/a", std::string(129, '[') + std::string(129, ']')},
       "arrays in '" + std::string(129, '[') + std::string(129, ']') +
           "' nest deeper than 128 levels"},
      {{"h", "1", "/a", "[i]", "x"}, "invalid value 'x' for type 'i': a decimal integer is needed"},
      {{"h", "1", "/a", "i", "1", "2"}, "unexpected argument '2' after the values of /a"},
      {{"h", "1", "/a", "/b"},
       "unknown type letter '/' in '/b'; known letters: i h f d s b r S c m t T F N I [ ]"},
      {{"h", "1", "/a", "--", "/b"}, "a second message after '--' needs --bundle (after /a)"},
      {{"--bundle", "h", "1", "/a", "--"}, "missing ADDRESS after '--'"},
      {{"--bundle", "h", "1", "/a", "T", "--", "b"}, "invalid ADDRESS 'b': it must begin with '/'"},
  };
  for (const Case& c : cases) {
    std::string trace;
    // The brackets make empty arguments and spaces visible in a failure: {"", "1", "/a"} is traced
    // as [][1][/a].
    for (const std::string& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    osc::Result<SendCommandLine> r = parseSendCommandLine(c.args);
    // error() may be read only from a failed result, so a command line that is wrongly accepted
    // ends the test here. A wrong text below is only recorded, and the remaining rows still run.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.error);
  }
}

TEST(SendOptions, EncodesOneMessageOrOneBundle) {
  SendOptions message = ParseOK({"h", "1", "/a", "i", "-2"});
  // Strings are ended by a zero and filled up to a multiple of four bytes, so "/a" and ",i" take
  // four each. The integer follows with its highest byte first: -2 is FF FF FF FE.
  EXPECT_EQ(encodeSendPacket(message),
            (Bytes{'/', 'a', 0, 0, ',', 'i', 0, 0, 0xFF, 0xFF, 0xFF, 0xFE}));
  // The time tag is "immediately": seconds 0, fraction 1.
  SendOptions bundle = ParseOK({"--bundle", "h", "1", "/a", "--", "/b", "T"});
  // Eight bytes of "#bundle" with its zero and eight of time tag come first, then each message
  // behind its own 4-byte size. Both sizes are 8, four bytes of address and four of type tags; /a
  // has no arguments but still carries the lone comma. That makes 16 + 12 + 12 = 40 bytes.
  EXPECT_EQ(
      encodeSendPacket(bundle),
      (Bytes{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0,   0,   0, 1, 0,   0,   0, 8,
             '/', 'a', 0,   0,   ',', 0,   0,   0, 0, 0, 0, 8, '/', 'b', 0, 0, ',', 'T', 0, 0}));
}

TEST(SendOptions, ReadsTheJSONMode) {
  // In this mode the line may end after PORT, where the ordinary mode demands an ADDRESS. File
  // then stays empty and no messages are filled in.
  SendOptions piped = ParseOK({"--json", "h", "1"});
  EXPECT_TRUE(piped.JSON);
  EXPECT_EQ(piped.File, "");
  EXPECT_FALSE(piped.Replay);
  EXPECT_TRUE(piped.Messages.empty());

  // FILE may look like an option or a message: from HOST on nothing is one.
  EXPECT_EQ(ParseOK({"--json", "h", "1", "-"}).File, "-");
  // The same words without --json would be a message to /a; here the third one is a file name,
  // even though it begins with a slash.
  EXPECT_EQ(ParseOK({"--json", "h", "1", "/a"}).File, "/a");
  // --replay and --speed stand before the --json they depend on, so that dependence can be judged
  // only once all the options are read. The speed 0.25 is exact in binary, which lets it be
  // compared with plain equality.
  SendOptions replay =
      ParseOK({"--replay", "--speed=0.25", "--protocol", "tcp", "--json", "h", "1", "x.jsonl"});
  EXPECT_TRUE(replay.Replay);
  EXPECT_EQ(replay.Speed, 0.25);
  EXPECT_EQ(replay.Protocol, Protocol::kTCP);
  EXPECT_EQ(replay.File, "x.jsonl");
  // Replay without --speed runs at 1, the recorded pace.
  EXPECT_EQ(ParseOK({"--json", "--replay", "h", "1"}).Speed, 1);

  struct Case {
    Args args;
    const char* error;
  };
  // The pairs that exclude each other are given in either order, as in --count=2 before --json and
  // --bundle after it. The rows with a bad --speed have neither --replay nor --json, and still the
  // value is what is reported: values are checked before the options are checked against each
  // other.
  const Case cases[] = {
      {{"--json", "h"}, "missing PORT"},
      {{"--json", "h", "1", "a", "b"}, "unexpected argument 'b' after FILE"},
      {{"--json", "--bundle", "h", "1"}, "option '--bundle' does not go with --json"},
      {{"--count=2", "--json", "h", "1"}, "option '--count' does not go with --json"},
      {{"--json", "--rate", "5", "h", "1"}, "option '--rate' does not go with --json"},
      {{"--replay", "h", "1", "/a"}, "option '--replay' needs --json"},
      {{"--json", "--speed", "2", "h", "1"}, "option '--speed' needs --replay"},
      {{"--json=1", "h", "1"}, "option '--json' takes no value"},
      {{"--speed", "0"}, "invalid --speed '0': a number above 0 is needed"},
      {{"--speed", "-2"}, "invalid --speed '-2': a number above 0 is needed"},
      {{"--speed", "inf"}, "invalid --speed 'inf': a number above 0 is needed"},
      {{"--speed"}, "option '--speed' needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    osc::Result<SendCommandLine> r = parseSendCommandLine(c.args);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.error);
  }
}

}  // namespace
}  // namespace veltrum
