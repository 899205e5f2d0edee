#include "osc/pattern.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <string>
#include <utility>

namespace osc {
namespace {

// The pattern compiles to a nondeterministic automaton, simulated with one bit per state. Each
// byte of the address moves every live state at once, a machine word of 64 states at a time: the
// states that step on to the next one do so by a shift of their word masked with that byte's
// class, and the rarer edges (an alternative's end, a level stepped back into) are taken state by
// state. Every edge that consumes nothing points to a later state, so one ascending sweep
// completes a set, with no recursion and no work list. No input can make matching backtrack.
//
// A live `*` stands for every state before it back to the last one that can take a '/': any way
// on from those passes through it, having taken no '/', so they are dropped; a live `//` stands
// for every state before it. Runs of `*` are one. So on the addresses that make sets grow (long
// runs of the bytes a pattern's stars skip), the live states and the words they span stay few,
// and each byte works on those words only. A pattern of one word keeps its whole set in a
// register. On a long address a pattern of several words also keeps the sets it meets, with the
// step from each by each class of byte (matchesCached): what a hostile address repeats, it pays
// for once.
enum Kind : std::uint8_t {
  kByte,      // `byte` -> next
  kNotSlash,  // any byte but '/' -> next
  kSet,       // a byte of sets_[arg] -> next
  kStar,     // any byte but '/' -> itself; or nothing -> next. `arg`: the first state it stands for
  kChoice,   // nothing -> each state listed at starts_[arg + 1 ...], starts_[arg] of them;
             // `next`: the same as a mask, at choiceMasks_[next]
  kLevel,    // just after a '/' of `//`: '/' -> itself, any other byte -> next; nothing -> arg
  kInLevel,  // inside a level skipped by `//`: '/' -> next, any other byte -> itself
  kAccept,
};

// The masks kept for each word of states, side by side in masks_.
enum Mask : std::size_t {
  kJumps,       // states whose byte edge leads elsewhere than to the next state
  kStaySlash,   // states that '/' keeps where they are
  kStayOther,   // states that any other byte keeps where they are
  kBack,        // states that '/' moves to the state before
  kSpreading,   // states with edges consuming nothing
  kDominating,  // states that, live, stand for states before them
  kMasks,
};

constexpr std::uint32_t kUnset = 0xFFFFFFFF;

// `//` turns two bytes into three states; every other construct takes fewer states than bytes.
constexpr std::size_t kMaxNodes = kMaxAddressPattern / 2 * 3 + 2;
constexpr std::size_t kMaxWords = (kMaxNodes + 63) / 64;

std::string positioned(std::string_view what, std::size_t at) {
  return std::string(what) + " at position " + std::to_string(at + 1);
}

void addState(std::uint64_t* set, std::uint32_t s) { set[s / 64] |= std::uint64_t{1} << (s % 64); }

// Clears the states from `from` up to, not including, `to`.
void clearStates(std::uint64_t* set, std::size_t from, std::size_t to) {
  while (from < to) {
    const std::size_t w = from / 64;
    const std::size_t end = std::min(to, (w + 1) * 64);
    const std::size_t n = end - from;
    const std::uint64_t bits = n == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1);
    set[w] &= ~(bits << (from % 64));
    from = end;
  }
}

// Steps the states of words [from, end), which only move on to the next state, and gives the bit
// that moves on into word `end`; `carry` is the one from the word below. Nothing else leads into
// these words before their step, so it is stored, not merged. Each word reads the bit from the
// word below itself, so that no word waits on the one before.
std::uint64_t shiftRun(std::uint64_t* __restrict next, const std::uint64_t* __restrict current,
                       const std::uint64_t* __restrict advance, std::size_t from, std::size_t end,
                       std::uint64_t carry) {
  next[from] = ((current[from] & advance[from]) << 1) | carry;
  for (std::size_t w = from + 1; w < end; ++w) {
    next[w] = ((current[w] & advance[w]) << 1) | ((current[w - 1] & advance[w - 1]) >> 63);
  }
  return (current[end - 1] & advance[end - 1]) >> 63;
}

}  // namespace

void OSCAddressPattern::buildMasks() {
  const auto& nodes = nodes_;
  const std::size_t words = (nodes.size() + 63) / 64;
  masks_.assign(words * kMasks, 0);
  const auto mark = [&](std::size_t s, Mask m) {
    masks_[s / 64 * kMasks + m] |= std::uint64_t{1} << (s % 64);
  };
  for (std::size_t s = 0; s < nodes.size(); ++s) {
    const auto& node = nodes[s];
    switch (node.kind) {
      case kByte:
      case kNotSlash:
      case kSet:
        if (node.next != s + 1) mark(s, kJumps);
        break;
      case kStar:
        mark(s, kStayOther);
        mark(s, kSpreading);
        if (node.arg < s) mark(s, kDominating);  // one just after a '/' stands for none
        break;
      case kChoice:
        mark(s, kSpreading);
        break;
      case kLevel:
        mark(s, kStaySlash);
        mark(s, kSpreading);
        mark(s, kDominating);
        break;
      case kInLevel:
        mark(s, kStayOther);
        mark(s, kBack);
        mark(s, kDominating);
        break;
      default:
        break;
    }
  }
  // The states each byte moves on; bytes that move the same states share one class.
  std::vector<std::vector<std::uint64_t>> classes;
  for (unsigned byte = 0; byte < 256; ++byte) {
    std::vector<std::uint64_t> moves(words, 0);
    for (std::size_t s = 0; s < nodes.size(); ++s) {
      const auto& node = nodes[s];
      bool movesOn = false;
      switch (node.kind) {
        case kByte:
          movesOn = node.byte == byte;
          break;
        case kNotSlash:
        case kLevel:
          movesOn = byte != '/';
          break;
        case kSet:
          movesOn = (sets_[node.arg][byte / 64] >> (byte % 64)) & 1;
          break;
        default:
          break;
      }
      if (movesOn) moves[s / 64] |= std::uint64_t{1} << (s % 64);
    }
    const auto known = std::find(classes.begin(), classes.end(), moves);
    classOf_[byte] = static_cast<std::uint8_t>(known - classes.begin());
    if (known == classes.end()) classes.push_back(std::move(moves));
  }
  advance_.clear();
  advance_.reserve(classes.size() * words);
  for (const auto& moves : classes) advance_.insert(advance_.end(), moves.begin(), moves.end());
  // How far one byte can take each state: its byte edges, then the edges consuming nothing from
  // where they lead, which all point forward.
  std::vector<std::uint32_t> spread(nodes.size());
  for (std::size_t s = nodes.size(); s-- > 0;) {
    const auto& node = nodes[s];
    std::uint32_t far = static_cast<std::uint32_t>(s);
    if (node.kind == kStar) far = std::max(far, spread[node.next]);
    if (node.kind == kLevel) far = std::max(far, spread[node.arg]);
    if (node.kind == kChoice) {
      for (std::uint32_t k = 0; k < starts_[node.arg]; ++k) {
        far = std::max(far, spread[starts_[node.arg + 1 + k]]);
      }
    }
    spread[s] = far;
  }
  choiceMasks_.clear();
  for (std::size_t s = 0; s < nodes.size(); ++s) {
    auto& node = nodes_[s];
    if (node.kind != kChoice) continue;
    const std::size_t first = s / 64;
    const std::size_t last = spread[s] / 64;
    node.next = static_cast<std::uint32_t>(choiceMasks_.size());
    choiceMasks_.push_back(last - first + 1);
    const std::size_t at = choiceMasks_.size();
    choiceMasks_.resize(at + last - first + 1, 0);
    for (std::uint32_t k = 0; k < starts_[node.arg]; ++k) {
      const std::uint32_t start = starts_[node.arg + 1 + k];
      choiceMasks_[at + start / 64 - first] |= std::uint64_t{1} << (start % 64);
    }
  }
  // One word: each state's whole closure, and what it stands for, at hand.
  closure_.clear();
  dropped_.clear();
  if (words == 1) {
    closure_.assign(nodes.size(), 0);
    dropped_.assign(nodes.size(), 0);
    for (std::size_t s = nodes.size(); s-- > 0;) {
      const auto& node = nodes[s];
      std::uint64_t reached = std::uint64_t{1} << s;
      if (node.kind == kStar) reached |= closure_[node.next];
      if (node.kind == kLevel) reached |= closure_[node.arg];
      if (node.kind == kChoice) {
        for (std::uint32_t k = 0; k < starts_[node.arg]; ++k) {
          reached |= closure_[starts_[node.arg + 1 + k]];
        }
      }
      closure_[s] = reached;
      const std::size_t floor = node.kind == kStar ? node.arg : 0;
      const std::size_t upTo = node.kind == kInLevel ? s - 1 : s;
      if (node.kind == kStar || node.kind == kLevel || node.kind == kInLevel) {
        dropped_[s] = ((std::uint64_t{1} << upTo) - 1) & ~((std::uint64_t{1} << floor) - 1);
      }
    }
  }
  // Per word: whether it only steps states on, and the first word from it with states that
  // spread or stand for others.
  std::vector<bool> jumpedInto(words, false);
  for (std::size_t s = 0; s < nodes.size(); ++s) {
    if ((masks_[s / 64 * kMasks + kJumps] >> (s % 64)) & 1) jumpedInto[nodes[s].next / 64] = true;
  }
  special_.assign(words + 1, static_cast<std::uint32_t>(words));
  plainEnd_.assign(words + 1, static_cast<std::uint32_t>(words));
  for (std::size_t w = words; w-- > 0;) {
    const std::uint64_t* m = &masks_[w * kMasks];
    // A plain word is also one no jump leads into, so that its step is all it holds then.
    const bool plain =
        (m[kJumps] | m[kStaySlash] | m[kStayOther] | m[kBack]) == 0 && !jumpedInto[w];
    plainEnd_[w] = plain ? plainEnd_[w + 1] : static_cast<std::uint32_t>(w);
    special_[w] =
        (m[kSpreading] | m[kDominating]) != 0 ? static_cast<std::uint32_t>(w) : special_[w + 1];
  }
  reach_.assign(words, 0);
  std::uint32_t far = 0;
  for (std::size_t s = 0; s < nodes.size(); ++s) {
    const auto& node = nodes[s];
    far = std::max(far, spread[s]);
    if (node.kind == kByte || node.kind == kNotSlash || node.kind == kSet || node.kind == kLevel ||
        node.kind == kInLevel) {
      far = std::max(far, spread[node.next]);
    }
    reach_[s / 64] = far / 64;
  }
}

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
  // The first state after the last one that can take a '/'.
  std::uint32_t afterSlash = 0;
  for (std::size_t i = 0; i < n;) {
    const auto c = static_cast<std::uint8_t>(pattern[i]);
    if (c == '?') {
      add(kNotSlash);
      ++i;
    } else if (c == '*') {
      // `**` is `*`.
      if (nodes.empty() || nodes.back().kind != kStar) add(kStar, 0, afterSlash);
      ++i;
    } else if (c == '/' && i + 1 < n && pattern[i + 1] == '/') {
      add(kByte, '/');
      const std::uint32_t level = add(kLevel);
      const std::uint32_t inLevel = add(kInLevel);
      nodes[level].arg = inLevel + 1;
      nodes[inLevel].next = level;
      afterSlash = inLevel + 1;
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
            const std::uint32_t at = add(kByte, static_cast<std::uint8_t>(pattern[k]));
            if (pattern[k] == '/') afterSlash = at + 1;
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
      const std::uint32_t at = add(kByte, c);
      if (c == '/') afterSlash = at + 1;
      ++i;
    }
  }
  add(kAccept);
  assert(nodes.size() <= kMaxNodes);
  compiled.buildMasks();
  compiled.literal_ =
      std::all_of(nodes.begin(), nodes.end() - 1,
                  [](const OSCAddressPattern::Node& node) { return node.kind == kByte; });
  return compiled;
}

bool OSCAddressPattern::Matches(std::string_view address) const {
  // Most patterns a monitor is given name one address outright.
  if (literal_) return address == text_;
  if (reach_.size() == 1) return matchesInOneWord(address);
  return matchesInWords(address);
}

bool OSCAddressPattern::matchesInOneWord(std::string_view address) const {
  // The patterns users write: every mask in a register, closures and dropped states looked up.
  const std::uint64_t jumps = masks_[kJumps];
  const std::uint64_t staySlash = masks_[kStaySlash];
  const std::uint64_t stayOther = masks_[kStayOther];
  const std::uint64_t back = masks_[kBack];
  const std::uint64_t spreading = masks_[kSpreading];
  const std::uint64_t dominating = masks_[kDominating];
  // Highest first: a dropped range holds every lower state that the next one would drop.
  const auto prune = [&](std::uint64_t set) {
    for (std::uint64_t live = set & dominating; live != 0;) {
      const auto s = static_cast<std::size_t>(63 - std::countl_zero(live));
      set &= ~dropped_[s];
      live &= set & ((std::uint64_t{1} << s) - 1);
    }
    return set;
  };
  // Dropping first leaves fewer closures to take; what they reach may be dropped in turn.
  const auto settle = [&](std::uint64_t set) {
    set = prune(set);
    // A closure holds the closures of the states in it, so those need no look of their own.
    for (std::uint64_t pending = set & spreading; pending != 0;) {
      const std::uint64_t reached = closure_[static_cast<std::size_t>(std::countr_zero(pending))];
      set |= reached;
      pending &= ~reached;
    }
    return prune(set);
  };
  std::uint64_t current = settle(1);
  for (const char ch : address) {
    const auto c = static_cast<std::uint8_t>(ch);
    const std::uint64_t moved = current & advance_[classOf_[c]];
    std::uint64_t next = ((moved & ~jumps) << 1);
    if (c == '/') {
      next |= (current & staySlash) | ((current & back) >> 1);
    } else {
      next |= current & stayOther;
    }
    for (std::uint64_t jumping = moved & jumps; jumping != 0; jumping &= jumping - 1) {
      next |= std::uint64_t{1} << nodes_[static_cast<std::size_t>(std::countr_zero(jumping))].next;
    }
    current = settle(next);
    if (current == 0) return false;
  }
  return (current >> (nodes_.size() - 1)) & 1;
}

// The sets of states a walk over the address moves between, and the words of the current one
// that may hold states: all are clear outside [lo, hi], and all of `next` is clear.
struct OSCAddressPattern::Walk {
  std::uint64_t a[kMaxWords];
  std::uint64_t b[kMaxWords];
  std::uint64_t* current = a;
  std::uint64_t* next = b;
  std::size_t lo = 0;
  std::size_t hi = 0;
};

void OSCAddressPattern::settle(std::uint64_t* set, std::size_t from, std::size_t to) const {
  const std::size_t words = reach_.size();
  const std::uint64_t* masks = masks_.data();
  // The edges consuming nothing, each to states above, which the ascending sweep meets later.
  std::size_t topDominating = words;  // none
  for (std::size_t w = special_[from]; w <= to; w = special_[w + 1]) {
    const std::uint64_t spreading = masks[w * kMasks + kSpreading];
    std::uint64_t pending = set[w] & spreading;
    while (pending != 0) {
      const int bit = std::countr_zero(pending);
      const Node& node = nodes_[w * 64 + static_cast<std::size_t>(bit)];
      if (node.kind == kChoice) {
        const std::uint64_t* starts = &choiceMasks_[node.next];
        for (std::size_t k = 0; k < starts[0]; ++k) set[w + k] |= starts[1 + k];
      } else {
        addState(set, node.kind == kStar ? node.next : node.arg);
      }
      pending = bit == 63 ? 0 : set[w] & spreading & (~std::uint64_t{0} << (bit + 1));
    }
    if ((set[w] & masks[w * kMasks + kDominating]) != 0) topDominating = w;
  }
  // The states that a live dominating state above them stands for are dropped, highest first.
  if (topDominating == words) return;
  std::size_t below = (topDominating + 1) * 64;  // the states left to look at are under this
  std::size_t w = topDominating + 1;
  while (w-- > from) {
    std::uint64_t live = set[w] & masks[w * kMasks + kDominating];
    if (below < (w + 1) * 64) live &= (std::uint64_t{1} << (below % 64)) - 1;
    if (live == 0) continue;
    const std::size_t s = w * 64 + 63 - static_cast<std::size_t>(std::countl_zero(live));
    const Node& node = nodes_[s];
    const std::size_t floor = node.kind == kStar ? node.arg : 0;
    const std::size_t upTo = node.kind == kInLevel ? s - 1 : s;
    clearStates(set, std::max(floor, from * 64), upTo);
    if (floor <= from * 64) return;
    below = floor;
    w = floor / 64 + 1;
  }
}

void OSCAddressPattern::start(Walk& walk) const {
  const std::size_t words = reach_.size();
  std::fill_n(walk.a, words, std::uint64_t{0});
  std::fill_n(walk.b, words, std::uint64_t{0});
  walk.current[0] = 1;
  settle(walk.current, 0, words - 1);
  findWindow(walk, 0, words - 1);
}

bool OSCAddressPattern::findWindow(Walk& walk, std::size_t from, std::size_t to) const {
  while (from < to && walk.current[from] == 0) ++from;
  while (to > from && walk.current[to] == 0) --to;
  walk.lo = from;
  walk.hi = to;
  return walk.current[from] != 0;
}

bool OSCAddressPattern::step(Walk& walk, std::uint8_t c) const {
  const std::size_t words = reach_.size();
  const std::uint64_t* masks = masks_.data();
  std::uint64_t* const current = walk.current;
  std::uint64_t* const next = walk.next;
  const std::size_t lo = walk.lo;
  const std::size_t hi = walk.hi;
  const bool slash = c == '/';
  const std::uint64_t* advance = &advance_[std::size_t{classOf_[c]} * words];
  const std::size_t stay = slash ? kStaySlash : kStayOther;
  std::uint64_t carry = 0;
  for (std::size_t w = lo; w <= hi;) {
    // Runs of words whose states only step on, as `?`, sets and bytes make, take a shift.
    if (const std::size_t end = std::min<std::size_t>(plainEnd_[w], hi + 1); w < end) {
      carry = shiftRun(next, current, advance, w, end, carry);
      w = end;
      if (w > hi) break;
    }
    const std::uint64_t live = current[w];
    const std::uint64_t* m = &masks[w * kMasks];
    std::uint64_t moved = live & advance[w];
    if (std::uint64_t jumps = moved & m[kJumps]; jumps != 0) {
      moved &= ~jumps;
      do {
        addState(next, nodes_[w * 64 + static_cast<std::size_t>(std::countr_zero(jumps))].next);
        jumps &= jumps - 1;
      } while (jumps != 0);
    }
    next[w] |= (moved << 1) | carry | (live & m[stay]);
    carry = moved >> 63;
    if (slash) {
      const std::uint64_t back = live & m[kBack];
      next[w] |= back >> 1;
      if (w > 0) next[w - 1] |= back << 63;
    }
    ++w;
  }
  if (carry != 0) next[hi + 1] |= carry;
  const std::size_t from = lo > 0 ? lo - 1 : 0;  // a '/' may step back into the word below
  const std::size_t to = reach_[hi];
  settle(next, from, to);
  std::fill(current + lo, current + hi + 1, std::uint64_t{0});
  std::swap(walk.current, walk.next);
  return findWindow(walk, from, to);
}

bool OSCAddressPattern::accepts(const Walk& walk) const {
  const std::size_t accept = nodes_.size() - 1;
  return (walk.current[accept / 64] >> (accept % 64)) & 1;
}

bool OSCAddressPattern::matchesInWords(std::string_view address) const {
  // Past a few pages of address, the sets met are kept and their steps remembered.
  constexpr std::size_t kCachedFrom = 4096;
  if (address.size() >= kCachedFrom) return matchesCached(address);
  Walk walk;
  start(walk);
  for (const char c : address) {
    if (!step(walk, static_cast<std::uint8_t>(c))) return false;
  }
  return accepts(walk);
}

// The same walk, with the sets it meets kept in a table of bounded size on the stack and each
// step from one of them by a class of bytes remembered, so that a run of address that keeps
// meeting the same few sets (as hostile addresses do) costs a lookup per byte. When the sets do
// not repeat, the table is left aside for a while, so a step never costs much more than without it.
[[gnu::noinline]] bool OSCAddressPattern::matchesCached(std::string_view address) const {
  constexpr std::size_t kStates = 64;
  constexpr std::size_t kPool = 4096;      // words for the sets
  constexpr std::uint32_t kNone = 0xFFFF;  // no such set, or no step known yet
  constexpr std::size_t kTried = 256;      // misses before the table may be left aside
  // Bytes stepped without it before it is tried again: at first few, since the sets of a walk
  // often settle after a start where they do not; twice as many each time after, up to a bound.
  constexpr std::size_t kFirstAside = 1024;
  constexpr std::size_t kLongestAside = 64 * 1024;
  struct Kept {
    std::uint64_t hash;
    std::uint32_t at;  // in pool
    std::uint32_t lo;
    std::uint32_t hi;
  };
  const std::size_t classes = advance_.size() / reach_.size();
  Kept kept[kStates];
  std::uint16_t steps[kStates * 256];
  std::uint64_t pool[kPool];
  std::size_t count = 0;
  std::size_t used = 0;
  Walk walk;
  start(walk);

  // The index of the walk's current set in the table, added if new; kNone if the table is full.
  const auto keep = [&]() -> std::uint32_t {
    const std::size_t n = walk.hi - walk.lo + 1;
    std::uint64_t hash = walk.lo * 0x9E3779B97F4A7C15u;
    for (std::size_t w = walk.lo; w <= walk.hi; ++w) {
      hash = (hash ^ walk.current[w]) * 0xFF51AFD7ED558CCDu;
      hash ^= hash >> 29;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const Kept& k = kept[i];
      if (k.hash == hash && k.lo == walk.lo && k.hi == walk.hi &&
          std::equal(walk.current + walk.lo, walk.current + walk.hi + 1, pool + k.at)) {
        return static_cast<std::uint32_t>(i);
      }
    }
    if (count == kStates || used + n > kPool) return kNone;
    std::copy(walk.current + walk.lo, walk.current + walk.hi + 1, pool + used);
    kept[count] = {hash, static_cast<std::uint32_t>(used), static_cast<std::uint32_t>(walk.lo),
                   static_cast<std::uint32_t>(walk.hi)};
    std::fill_n(steps + count * classes, classes, static_cast<std::uint16_t>(kNone));
    used += n;
    return static_cast<std::uint32_t>(count++);
  };
  const auto keepAfresh = [&]() -> std::uint32_t {
    std::uint32_t i = keep();
    if (i == kNone) {
      count = 0;
      used = 0;
      i = keep();
    }
    return i;
  };
  // Makes the walk's current set the kept set `i`.
  const auto load = [&](std::uint32_t i) {
    const Kept& k = kept[i];
    std::fill(walk.current + walk.lo, walk.current + walk.hi + 1, std::uint64_t{0});
    std::copy(pool + k.at, pool + k.at + (k.hi - k.lo + 1), walk.current + k.lo);
    walk.lo = k.lo;
    walk.hi = k.hi;
  };

  std::uint32_t state = keepAfresh();
  bool loaded = true;  // the walk holds `state`'s set
  std::size_t misses = 0;
  std::size_t since = 0;  // where the table was last taken up
  std::size_t asideUntil = 0;
  std::size_t aside = kFirstAside;
  for (std::size_t i = 0; i < address.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(address[i]);
    if (state == kNone) {
      if (!step(walk, c)) return false;
      if (i + 1 >= asideUntil) {
        state = keepAfresh();
        loaded = true;
        misses = 0;
        since = i + 1;
      }
      continue;
    }
    std::uint16_t& known = steps[state * classes + classOf_[c]];
    if (known != kNone) {
      state = known;
      loaded = false;
      continue;
    }
    if (!loaded) load(state);
    if (!step(walk, c)) return false;
    std::uint32_t reached = keep();
    if (reached != kNone) {
      known = static_cast<std::uint16_t>(reached);
    } else {
      // The table is full: it starts again empty, and the step from `state` goes with it.
      count = 0;
      used = 0;
      reached = keep();
    }
    state = reached;
    loaded = true;
    if (++misses > kTried && misses * 4 > i + 1 - since) {
      state = kNone;
      asideUntil = i + 1 + aside;
      aside = std::min(2 * aside, kLongestAside);
    }
  }
  if (state != kNone && !loaded) load(state);
  return accepts(walk);
}

}  // namespace osc
