// OSC address patterns: compiled once, then matched against many addresses in linear time.
//
//   auto pattern = osc::CompileAddressPattern("/mixer/ch[1-8]/{fader,pan}");
//   if (!pattern) return report(pattern.error().text);  // such as "unclosed [ at position 10"
//   if (pattern->Matches(message.Address)) route(message);
#ifndef OSC_PATTERN_H_
#define OSC_PATTERN_H_

#include <array>        // the character sets
#include <cstddef>      // std::size_t
#include <cstdint>      // node fields
#include <string>       // the pattern's text
#include <string_view>  // patterns and addresses
#include <vector>       // the compiled nodes

#include "osc/result.h"

namespace osc {

/// The longest pattern CompileAddressPattern takes, in bytes: matching keeps its state on the
/// stack, sized by this bound, so it never allocates.
inline constexpr std::size_t kMaxAddressPattern = 4096;

/// A compiled OSC address pattern. `?` is any one character but `/`, `*` any run of characters
/// without `/`, `[abc]`, `[a-z]` and `[!a-z]` one character of a set (never `/`), `{foo,bar}`
/// one of the listed strings, `//` any number of whole levels (`/a//b` matches `/a/b` and
/// `/a/x/y/b`); every other byte stands for itself. Immutable once compiled, so one pattern may
/// be matched from many threads at once.
class OSCAddressPattern {
 public:
  /// Whether the whole of `address` matches. Allocates nothing, takes no lock and no recursion,
  /// and works at most in proportion to the pattern's length times the address's.
  bool Matches(std::string_view address) const;

  /// The pattern as it was given.
  const std::string& Text() const { return text_; }

  /// Patterns of the same text are the same pattern.
  bool operator==(const OSCAddressPattern& other) const { return text_ == other.text_; }

 private:
  friend Result<OSCAddressPattern> CompileAddressPattern(std::string_view pattern);

  // One state of the automaton the pattern compiles to; see pattern.cc.
  struct Node {
    std::uint8_t kind;
    std::uint8_t byte;
    std::uint32_t arg;   // a set's index, or where a choice's alternatives begin
    std::uint32_t next;  // the state that follows, or a choice's end
  };
  using CharSet = std::array<std::uint64_t, 4>;

  std::string text_;
  bool literal_ = false;  // no wildcard at all: the address must equal the text
  std::vector<Node> nodes_;
  std::vector<CharSet> sets_;
  std::vector<std::uint32_t> starts_;     // each choice's alternatives, as the states they begin at
  std::vector<std::uint64_t> spreading_;  // a bit for each state with an edge consuming nothing
};

/// Compiles `pattern`. Fails with "unclosed [ at position N", "unclosed { at position N",
/// "empty [] at position N" or "empty {} at position N", N counting bytes from 1 to the opening
/// bracket or brace, or with "pattern longer than 4096 bytes".
Result<OSCAddressPattern> CompileAddressPattern(std::string_view pattern);

}  // namespace osc

#endif  // OSC_PATTERN_H_
