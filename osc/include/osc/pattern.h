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
  /// Whether the whole of `address` matches. Allocates nothing, takes no lock and no recursion:
  /// its storage is on the stack, of a bounded size (under 70 KiB, for an address of 4 KiB or
  /// more and a pattern of more than 64 states). Works at most in proportion to the pattern's
  /// length times the address's, and on a run of address that keeps meeting the same sets of
  /// states, a table lookup per byte.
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
    std::uint32_t next;  // the state that follows, or where a choice's mask is in choiceMasks_
  };
  using CharSet = std::array<std::uint64_t, 4>;

  // The masks Matches works with, from the compiled states.
  void buildMasks();
  // Matches for patterns of up to 64 states, and for longer ones; see pattern.cc.
  struct Walk;
  bool matchesInOneWord(std::string_view address) const;
  bool matchesInWords(std::string_view address) const;
  bool matchesCached(std::string_view address) const;
  void start(Walk& walk) const;
  bool step(Walk& walk, std::uint8_t c) const;
  bool findWindow(Walk& walk, std::size_t from, std::size_t to) const;
  bool accepts(const Walk& walk) const;
  void settle(std::uint64_t* set, std::size_t from, std::size_t to) const;

  std::string text_;
  bool literal_ = false;  // no wildcard at all: the address must equal the text
  std::vector<Node> nodes_;
  std::vector<CharSet> sets_;
  std::vector<std::uint32_t> starts_;  // each choice's alternatives, as the states they begin at
  // Bit masks over the states, one word for every 64 (see pattern.cc): those that move on to the
  // next state on a byte, for each class of bytes that no state tells apart; and, per word, the
  // masks of the other kinds of edge and how far one byte can take a state of that word.
  std::array<std::uint8_t, 256> classOf_{};
  std::vector<std::uint64_t> advance_;
  std::vector<std::uint64_t> masks_;
  std::vector<std::uint32_t> reach_;
  std::vector<std::uint32_t> special_;   // per word, the first from it with states that spread
  std::vector<std::uint32_t> plainEnd_;  // per word, the end of the run of words that only step
  // Each choice's alternatives as a mask: its length in words, then the words from the choice's.
  std::vector<std::uint64_t> choiceMasks_;
  // For a pattern of one word only: what each state reaches consuming nothing, and what it
  // stands for while live.
  std::vector<std::uint64_t> closure_;
  std::vector<std::uint64_t> dropped_;
};

/// Compiles `pattern`. Fails with "unclosed [ at position N", "unclosed { at position N",
/// "empty [] at position N" or "empty {} at position N", N counting bytes from 1 to the opening
/// bracket or brace, or with "pattern longer than 4096 bytes".
Result<OSCAddressPattern> CompileAddressPattern(std::string_view pattern);

}  // namespace osc

#endif  // OSC_PATTERN_H_
