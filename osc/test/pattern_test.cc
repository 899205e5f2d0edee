#include "osc/pattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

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

// The rules written out as a backtracking matcher memoised on (pattern offset, address offset),
// with none of the automaton's machinery: states, words, classes, dropped or kept sets. The memo
// is filled from the ends backwards, so no call waits on another and nothing recurses.
class Reference {
 public:
  Reference(std::string_view pattern, std::string_view address)
      : p_(pattern), a_(address), memo_((p_.size() + 1) * (a_.size() + 1), 0) {}

  bool matches() {
    std::vector<bool> item(p_.size() + 1, false);  // where an item of the pattern begins
    item[p_.size()] = true;
    for (std::size_t i = 0; i < p_.size();) {
      item[i] = true;
      if (p_[i] == '[') {
        i = p_.find(']', i + 1) + 1;
      } else if (p_[i] == '{') {
        i = p_.find('}', i + 1) + 1;
      } else {
        i += levels(i) ? 2 : 1;
      }
    }
    for (std::size_t i = p_.size() + 1; i-- > 0;) {
      if (!item[i]) continue;
      bool anyLevelEnd = false;  // for `//`: some later '/' from which the rest matches
      for (std::size_t j = a_.size() + 1; j-- > 0;) {
        bool ok;
        if (levels(i)) {
          if (j < a_.size() && a_[j] == '/') anyLevelEnd = anyLevelEnd || at(i + 2, j + 1);
          ok = j < a_.size() && a_[j] == '/' && anyLevelEnd;
        } else {
          ok = compute(i, j);
        }
        memo_[i * (a_.size() + 1) + j] = ok;
      }
    }
    return at(0, 0);
  }

 private:
  bool at(std::size_t i, std::size_t j) const { return memo_[i * (a_.size() + 1) + j] != 0; }
  bool levels(std::size_t i) const { return i + 1 < p_.size() && p_[i] == '/' && p_[i + 1] == '/'; }
  bool notSlashAt(std::size_t j) const { return j < a_.size() && a_[j] != '/'; }
  bool compute(std::size_t i, std::size_t j) const {
    if (i == p_.size()) return j == a_.size();
    const char c = p_[i];
    if (c == '*') return at(i + 1, j) || (notSlashAt(j) && at(i, j + 1));
    if (c == '?') return notSlashAt(j) && at(i + 1, j + 1);
    if (c == '[') {
      const std::size_t close = p_.find(']', i + 1);
      if (!notSlashAt(j)) return false;
      const auto x = static_cast<unsigned char>(a_[j]);
      std::size_t k = i + 1;
      const bool negated = p_[k] == '!';
      if (negated) ++k;
      bool member = false;
      for (; k < close; ++k) {
        const auto low = static_cast<unsigned char>(p_[k]);
        if (k + 2 < close && p_[k + 1] == '-') {
          const auto high = static_cast<unsigned char>(p_[k + 2]);
          member = member || (x >= std::min(low, high) && x <= std::max(low, high));
          k += 2;
        } else {
          member = member || x == low;
        }
      }
      return member != negated && at(close + 1, j + 1);
    }
    if (c == '{') {
      const std::size_t close = p_.find('}', i + 1);
      for (std::size_t from = i + 1;;) {
        const std::size_t comma = std::min(p_.find(',', from), close);
        const std::string_view choice = p_.substr(from, comma - from);
        if (a_.substr(j, choice.size()) == choice && at(close + 1, j + choice.size())) return true;
        if (comma == close) return false;
        from = comma + 1;
      }
    }
    return j < a_.size() && a_[j] == c && at(i + 1, j + 1);
  }

  std::string_view p_;
  std::string_view a_;
  std::vector<char> memo_;
};

// Random patterns from every construct, some long enough to span several words of states and
// shifted by a literal prefix so that each construct meets a word's edge, against addresses
// formed to match them, half of them then changed in one byte.
TEST(AddressPattern, AgreesWithAPlainBacktrackingMatcher) {
  const struct {
    const char* piece;
    std::vector<const char*> matching;  // some of what it matches
  } pieces[] = {
      {"a", {"a"}},
      {"b", {"b"}},
      {"/", {"/"}},
      {"*", {"", "a", "ab", "bba"}},
      {"**", {"", "b", "aab"}},
      {"?", {"a", "b"}},
      {"[ab]", {"a", "b"}},
      {"[!a]", {"b"}},
      {"[b-a]", {"a", "b"}},
      {"{a,ab}", {"a", "ab"}},
      {"{,b}", {"", "b"}},
      {"{a/,b}", {"a/", "b"}},
      {"{b,/a}", {"b", "/a"}},
      {"//", {"/", "/a/", "//", "/ab/b/"}},
      {"/*", {"/", "/ab"}},
      {"*a", {"a", "ba", "aaa"}},
      {"{aa,b,ab}", {"aa", "b", "ab"}},
  };
  const char addressBytes[] = {'a', 'b', '/'};
  std::mt19937 random(21);
  const auto below = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  int matched = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string prefix(below(4) == 0 ? below(130) : 0, 'x');
    std::string pattern = prefix;
    std::string address = prefix;
    const std::size_t count = below(4) == 0 ? 1 + below(60) : 1 + below(8);
    for (std::size_t k = 0; k < count; ++k) {
      const auto& piece = pieces[below(std::size(pieces))];
      pattern += piece.piece;
      address += piece.matching[below(piece.matching.size())];
    }
    if (below(2) == 0 && !address.empty()) {
      address[below(address.size())] = addressBytes[below(std::size(addressBytes))];
    }
    const Result<OSCAddressPattern> compiled = CompileAddressPattern(pattern);
    ASSERT_TRUE(compiled) << pattern;
    const bool expected = Reference(pattern, address).matches();
    ASSERT_EQ(compiled->Matches(address), expected) << pattern << " against " << address;
    matched += expected ? 1 : 0;
  }
  // The generator is only worth its rounds if both answers come up often.
  EXPECT_GT(matched, 4000);
  EXPECT_LT(matched, 16000);
}

// Addresses of several pages, where sets met before are kept and stepped by lookup: patterns of
// more than a word of states around a long run that a `*` or `//` takes, some with the `?` and
// sets that make the sets of states differ at every byte and fill the table.
TEST(AddressPattern, AgreesWithAPlainBacktrackingMatcherOnLongAddresses) {
  const char* const pieces[] = {"a", "b",  "/",  "?",  "[ab]",   "{a,ab}", "{,b}", "{b,/a}",
                                "*", "*a", "//", "/*", "{aa,b}", "??",     "*?"};
  std::mt19937 random(8);
  const auto below = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  const auto run = [&](std::size_t n, const char* bytes) {
    std::string text(n, ' ');
    for (char& c : text) c = bytes[below(std::strlen(bytes))];
    return text;
  };
  int matched = 0;
  for (int round = 0; round < 120; ++round) {
    const std::string prefix(40 + below(100), 'x');
    std::string pattern = prefix;
    std::string address = prefix;
    const bool levels = below(3) == 0;
    pattern += levels ? "//" : "/*";
    address += '/';
    address +=
        run(round % 8 == 0 ? 20000 + below(20000) : 4100 + below(2000), levels ? "ab/" : "ab");
    if (levels) address += "/";
    for (std::size_t k = below(10); k > 0; --k) {
      const char* piece = pieces[below(std::size(pieces))];
      pattern += piece;
      address += run(below(4), "ab");
    }
    if (below(2) == 0)
      address[address.size() - 1 - below(std::min<std::size_t>(address.size(), 40))] = 'a';
    const Result<OSCAddressPattern> compiled = CompileAddressPattern(pattern);
    ASSERT_TRUE(compiled) << pattern;
    const bool expected = Reference(pattern, address).matches();
    ASSERT_EQ(compiled->Matches(address), expected)
        << pattern << " against " << address.substr(0, 200) << "... (" << address.size()
        << " bytes)";
    matched += expected ? 1 : 0;
  }
  EXPECT_GT(matched, 10);
  EXPECT_LT(matched, 110);
}

}  // namespace
}  // namespace osc
