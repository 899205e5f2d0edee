#include "osc/pattern.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <string>
#include <utility>

namespace osc {
namespace {

// The pattern compiles to a nondeterministic automaton, simulated with one bit per state: each
// byte of the address moves every live state at once, so no input can make matching backtrack.
// Every edge that consumes nothing points to a later state, so one ascending sweep completes a
// set, with no recursion and no work list.
enum Kind : std::uint8_t {
  kByte,      // `byte` -> next
  kNotSlash,  // any byte but '/' -> next
  kSet,       // a byte of sets_[arg] -> next
  kStar,      // any byte but '/' -> itself; or nothing -> next
  kChoice,    // nothing -> each state listed at starts_[arg + 1 ...], starts_[arg] of them
  kLevel,     // just after a '/' of `//`: '/' -> itself, any other byte -> next; nothing -> arg
  kInLevel,   // inside a level skipped by `//`: '/' -> next, any other byte -> itself
  kAccept,
};

constexpr std::uint32_t kUnset = 0xFFFFFFFF;

// `//` turns two bytes into three states; every other construct takes fewer states than bytes.
constexpr std::size_t kMaxNodes = kMaxAddressPattern / 2 * 3 + 2;
constexpr std::size_t kMaxWords = (kMaxNodes + 63) / 64;

std::string positioned(std::string_view what, std::size_t at) {
  return std::string(what) + " at position " + std::to_string(at + 1);
}

class StateSet {
 public:
  explicit StateSet(std::size_t words) : words_(words) {
    bits_[0] = 0;  // always in use; said outright, since the compiler cannot tell
    clear();
  }
  // Only the words in use are cleared: a short pattern pays for its own states alone.
  void clear() { std::fill_n(bits_, words_, std::uint64_t{0}); }
  void add(std::uint32_t s) { bits_[s / 64] |= std::uint64_t{1} << (s % 64); }
  bool has(std::uint32_t s) const { return (bits_[s / 64] >> (s % 64)) & 1; }
  bool empty() const {
    for (std::size_t w = 0; w < words_; ++w) {
      if (bits_[w] != 0) return false;
    }
    return true;
  }
  // Calls `f` for every state, lowest first, including states that `f` adds above the one it
  // is called for; with `only`, just for the states that have their bit in it.
  template <typename F>
  void forEach(const std::uint64_t* only, F&& f) {
    for (std::size_t w = 0; w < words_; ++w) {
      const std::uint64_t mask = only != nullptr ? only[w] : ~std::uint64_t{0};
      std::uint64_t pending = bits_[w] & mask;
      while (pending != 0) {
        const int b = std::countr_zero(pending);
        f(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(b)));
        pending = b == 63 ? 0 : bits_[w] & mask & (~std::uint64_t{0} << (b + 1));
      }
    }
  }

 private:
  std::size_t words_;
  std::uint64_t bits_[kMaxWords];
};

}  // namespace

Result<OSCAddressPattern> CompileAddressPattern(std::string_view pattern) {
  if (pattern.size() > kMaxAddressPattern) {
    return Error{"pattern longer than " + std::to_string(kMaxAddressPattern) + " bytes"};
  }
  OSCAddressPattern compiled;
  compiled.text_ = pattern;
  auto& nodes = compiled.nodes_;
  const auto add = [&](std::uint8_t kind, std::uint8_t byte = 0, std::uint32_t arg = 0) {
    const auto index = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back({kind, byte, arg, index + 1});
    return index;
  };
  const std::size_t n = pattern.size();
  for (std::size_t i = 0; i < n;) {
    const auto c = static_cast<std::uint8_t>(pattern[i]);
    if (c == '?') {
      add(kNotSlash);
      ++i;
    } else if (c == '*') {
      add(kStar);
      ++i;
    } else if (c == '/' && i + 1 < n && pattern[i + 1] == '/') {
      add(kByte, '/');
      const std::uint32_t level = add(kLevel);
      const std::uint32_t inLevel = add(kInLevel);
      nodes[level].arg = inLevel + 1;
      nodes[inLevel].next = level;
      i += 2;
    } else if (c == '[') {
      const std::size_t close = pattern.find(']', i + 1);
      if (close == std::string_view::npos) return Error{positioned("unclosed [", i)};
      std::size_t j = i + 1;
      const bool negated = j < close && pattern[j] == '!';
      if (negated) ++j;
      if (j == close) return Error{positioned("empty []", i)};
      OSCAddressPattern::CharSet set{};
      const auto put = [&](unsigned b) { set[b / 64] |= std::uint64_t{1} << (b % 64); };
      while (j < close) {
        auto low = static_cast<std::uint8_t>(pattern[j]);
        if (j + 2 < close && pattern[j + 1] == '-') {
          auto high = static_cast<std::uint8_t>(pattern[j + 2]);
          if (low > high) std::swap(low, high);
          for (unsigned b = low; b <= high; ++b) put(b);
          j += 3;
        } else {
          put(low);
          ++j;
        }
      }
      if (negated) {
        for (auto& word : set) word = ~word;
      }
      set['/' / 64] &= ~(std::uint64_t{1} << ('/' % 64));  // a set never spans levels
      add(kSet, 0, static_cast<std::uint32_t>(compiled.sets_.size()));
      compiled.sets_.push_back(set);
      i = close + 1;
    } else if (c == '{') {
      const std::size_t close = pattern.find('}', i + 1);
      if (close == std::string_view::npos) return Error{positioned("unclosed {", i)};
      if (close == i + 1) return Error{positioned("empty {}", i)};
      auto& starts = compiled.starts_;
      const auto listAt = static_cast<std::uint32_t>(starts.size());
      const std::uint32_t choice = add(kChoice, 0, listAt);
      starts.push_back(0);
      // Each alternative's last state, or its start when it is empty, points past the choice
      // once that is known.
      std::size_t from = i + 1;
      for (;;) {
        const std::size_t comma = std::min(pattern.find(',', from), close);
        ++starts[listAt];
        if (comma == from) {
          starts.push_back(kUnset);
        } else {
          starts.push_back(static_cast<std::uint32_t>(nodes.size()));
          for (std::size_t k = from; k < comma; ++k) {
            add(kByte, static_cast<std::uint8_t>(pattern[k]));
          }
          nodes.back().next = kUnset;
        }
        if (comma == close) break;
        from = comma + 1;
      }
      const auto after = static_cast<std::uint32_t>(nodes.size());
      for (std::uint32_t k = 0; k < starts[listAt]; ++k) {
        if (starts[listAt + 1 + k] == kUnset) starts[listAt + 1 + k] = after;
      }
      for (std::uint32_t s = choice + 1; s < after; ++s) {
        if (nodes[s].next == kUnset) nodes[s].next = after;
      }
      i = close + 1;
    } else {
      add(kByte, c);
      ++i;
    }
  }
  add(kAccept);
  assert(nodes.size() <= kMaxNodes);
  compiled.spreading_.assign((nodes.size() + 63) / 64, 0);
  for (std::size_t s = 0; s < nodes.size(); ++s) {
    if (nodes[s].kind == kStar || nodes[s].kind == kChoice || nodes[s].kind == kLevel) {
      compiled.spreading_[s / 64] |= std::uint64_t{1} << (s % 64);
    }
  }
  compiled.literal_ =
      std::all_of(nodes.begin(), nodes.end() - 1,
                  [](const OSCAddressPattern::Node& node) { return node.kind == kByte; });
  return compiled;
}

bool OSCAddressPattern::Matches(std::string_view address) const {
  // Most patterns a monitor is given name one address outright.
  if (literal_) return address == text_;
  const std::size_t words = (nodes_.size() + 63) / 64;
  StateSet a(words), b(words);  // `words` is at least 1: there is always the accepting state
  StateSet* current = &a;
  StateSet* next = &b;
  // Only the states with edges that consume nothing spread through a set.
  const auto close = [&](StateSet& set) {
    set.forEach(spreading_.data(), [&](std::uint32_t s) {
      const Node& node = nodes_[s];
      switch (node.kind) {
        case kStar:
          set.add(node.next);
          break;
        case kChoice:
          for (std::uint32_t k = 0; k < starts_[node.arg]; ++k) set.add(starts_[node.arg + 1 + k]);
          break;
        case kLevel:
          set.add(node.arg);
          break;
        default:
          break;
      }
    });
  };
  current->add(0);
  close(*current);
  for (const char ch : address) {
    const auto c = static_cast<std::uint8_t>(ch);
    next->clear();
    current->forEach(nullptr, [&](std::uint32_t s) {
      const Node& node = nodes_[s];
      switch (node.kind) {
        case kByte:
          if (c == node.byte) next->add(node.next);
          break;
        case kNotSlash:
          if (c != '/') next->add(node.next);
          break;
        case kSet:
          if ((sets_[node.arg][c / 64] >> (c % 64)) & 1) next->add(node.next);
          break;
        case kStar:
          if (c != '/') next->add(s);
          break;
        case kLevel:
          next->add(c == '/' ? s : node.next);
          break;
        case kInLevel:
          next->add(c == '/' ? node.next : s);
          break;
        default:
          break;
      }
    });
    close(*next);
    if (next->empty()) return false;
    std::swap(current, next);
  }
  return current->has(static_cast<std::uint32_t>(nodes_.size() - 1));
}

}  // namespace osc
