#include "osc/pattern.h"

#include <gtest/gtest.h>

#include <string>

#include "test/test_util.h"

namespace osc {
namespace {

struct MatchCase {
  const char* pattern;
  const char* address;
  bool matches;
};

TEST(AddressPattern, MatchesByTheRules) {
  const MatchCase cases[] = {
      // Plain bytes stand for themselves, and the whole address must match.
      {"/a/b", "/a/b", true},
      {"/a/b", "/a/bc", false},
      {"/a/bc", "/a/b", false},
      {"/a", "/A", false},
      {"", "", true},
      {"", "/a", false},
      {"/a,b}]", "/a,b}]", true},
      // ? is one byte, never '/'.
      {"/a?c", "/abc", true},
      {"/a?c", "/ac", false},
      {"/a?c", "/a/c", false},
      {"/??", "/ab", true},
      // * is any run without '/', the empty one too.
      {"/*", "/", true},
      {"/*", "/anything", true},
      {"/*", "/a/b", false},
      {"/*/b", "/a/b", true},
      {"/a*", "/a", true},
      {"/*x*y*", "/axbyc", true},
      {"/*x*y*", "/ayxb", false},
      {"/**", "/ab", true},
      {"*", "/a", false},
      // Sets and ranges, negated ones; '-' first or last is a member; '/' is never one.
      {"/[abc]", "/b", true},
      {"/[abc]", "/d", false},
      {"/[abc]", "/ab", false},
      {"/[a-c]x", "/cx", true},
      {"/[a-c]x", "/dx", false},
      {"/[c-a]", "/b", true},
      {"/[!a-c]", "/d", true},
      {"/[!a-c]", "/b", false},
      {"/[!a]", "/", false},
      {"/a[!b]c", "/a/c", false},
      {"/a[/]c", "/a/c", false},
      {"/[-a]", "/-", true},
      {"/[a-]", "/-", true},
      {"/[a-]", "/b", false},
      {"/[0-9a-f]", "/e", true},
      {"/[{]", "/{", true},
      // Choices of literal strings, of any lengths, empty ones too.
      {"/{foo,bar}", "/foo", true},
      {"/{foo,bar}", "/bar", true},
      {"/{foo,bar}", "/baz", false},
      {"/{foo,bar}", "/foobar", false},
      {"/{a,ab}c", "/abc", true},
      {"/{a,ab}c", "/ac", true},
      {"/{ab,a}b", "/ab", true},
      {"/x{,y}", "/x", true},
      {"/x{,y}", "/xy", true},
      {"/x{y,}", "/x", true},
      {"/{*,?}", "/*", true},
      {"/{*,?}", "/a", false},
      {"/{a,[b}", "/[b", true},
      {"/*{1,2}", "/fader12", true},
      {"/*{1,2}", "/fader3", false},
      // // skips any number of whole levels, none too.
      {"//b", "/b", true},
      {"//b", "/a/b", true},
      {"//b", "/a/x/b", true},
      {"//b", "/ab", false},
      {"/a//b", "/a/b", true},
      {"/a//b", "/a/x/y/b", true},
      {"/a//b", "/ab", false},
      {"/a//b", "/a/xb", false},
      {"//*", "/a/b/c", true},
      {"//c/*", "/a/c/d", true},
      {"//c/*", "/a/c", false},
      {"//[!x]", "/a/b", true},
      {"//[!x]", "/a/x", false},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " against " + c.address);
    const Result<OSCAddressPattern> pattern = CompileAddressPattern(c.pattern);
    ASSERT_TRUE(pattern) << pattern.error().text;
    EXPECT_EQ(pattern->Matches(c.address), c.matches);
    EXPECT_EQ(pattern->Text(), c.pattern);
  }
}

TEST(AddressPattern, ReportsMalformedPatterns) {
  const struct {
    std::string pattern;
    const char* error;
  } cases[] = {
      {"/a[bc", "unclosed [ at position 3"},
      {"[", "unclosed [ at position 1"},
      {"/a/{b,c", "unclosed { at position 4"},
      {"/{}", "empty {} at position 2"},
      {"/a[]", "empty [] at position 3"},
      {"/a[!]", "empty [] at position 3"},
      {"/x{a,b}/[]", "empty [] at position 9"},
      {"/" + std::string(kMaxAddressPattern, 'a'), "pattern longer than 4096 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern.substr(0, 20));
    test::ExpectError(CompileAddressPattern(c.pattern), c.error);
  }
}

TEST(AddressPattern, TakesTheLongestPatternWithTheMostStates) {
  // `//` gives the most states per byte, so this is the most the stack-held state sets hold.
  std::string pattern;
  while (pattern.size() < kMaxAddressPattern) pattern += "//";
  const Result<OSCAddressPattern> compiled = CompileAddressPattern(pattern);
  ASSERT_TRUE(compiled) << compiled.error().text;
  EXPECT_TRUE(compiled->Matches(std::string(kMaxAddressPattern / 2, '/')));
  EXPECT_TRUE(compiled->Matches(std::string(kMaxAddressPattern, '/') + "x/"));
  EXPECT_FALSE(compiled->Matches(std::string(kMaxAddressPattern / 2 - 1, '/')));
}

}  // namespace
}  // namespace osc
