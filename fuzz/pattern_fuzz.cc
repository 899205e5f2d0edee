// Address patterns against addresses. Besides crashes and undefined behaviour, it traps when the
// compiled matcher disagrees with a plain table over (pattern item, address position) written
// from the rules alone, on whether a pattern compiles or whether an address matches, the address
// as given or repeated to a few KiB.
//
// Input: the pattern, a zero byte, then the address.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "osc/pattern.h"

namespace {

// One item of the pattern: one byte of a set, `*`, one of some strings, or `//`.
struct Item {
  enum { kOne, kStar, kChoice, kLevels } kind;
  std::array<bool, 256> set{};
  std::vector<std::string> strings;
};

std::optional<std::vector<Item>> parse(std::string_view p) {
  if (p.size() > osc::kMaxAddressPattern) return std::nullopt;
  std::vector<Item> items;
  for (std::size_t i = 0; i < p.size();) {
    Item item{Item::kOne, {}, {}};
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '*') {
      item.kind = Item::kStar;
      ++i;
    } else if (c == '/' && i + 1 < p.size() && p[i + 1] == '/') {
      item.kind = Item::kLevels;
      i += 2;
    } else if (c == '?') {
      item.set.fill(true);
      ++i;
    } else if (c == '[') {
      const std::size_t close = p.find(']', i);
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view body = p.substr(i + 1, close - i - 1);
      const bool negated = !body.empty() && body[0] == '!';
      if (negated) body.remove_prefix(1);
      if (body.empty()) return std::nullopt;
      for (std::size_t j = 0; j < body.size(); ++j) {
        const auto low = static_cast<unsigned char>(body[j]);
        if (j + 2 < body.size() && body[j + 1] == '-') {
          const auto high = static_cast<unsigned char>(body[j + 2]);
          for (unsigned b = 0; b < 256; ++b) {
            if ((b >= low && b <= high) || (b >= high && b <= low)) item.set[b] = true;
          }
          j += 2;
        } else {
          item.set[low] = true;
        }
      }
      if (negated) {
        for (bool& member : item.set) member = !member;
      }
      i = close + 1;
    } else if (c == '{') {
      const std::size_t close = p.find('}', i);
      if (close == std::string_view::npos || close == i + 1) return std::nullopt;
      item.kind = Item::kChoice;
      std::string current;
      for (std::size_t j = i + 1; j <= close; ++j) {
        if (j == close || p[j] == ',') {
          item.strings.push_back(current);
          current.clear();
        } else {
          current.push_back(p[j]);
        }
      }
      i = close + 1;
    } else {
      item.set[c] = true;
      ++i;
    }
    if (c != '/') item.set['/'] = false;  // only a '/' standing for itself matches one
    items.push_back(std::move(item));
  }
  return items;
}

// matches[i][j]: items i... match address bytes j...
bool matches(const std::vector<Item>& items, std::string_view a) {
  const std::size_t n = a.size();
  std::vector<std::vector<char>> m(items.size() + 1, std::vector<char>(n + 1, 0));
  m[items.size()][n] = 1;
  for (std::size_t i = items.size(); i-- > 0;) {
    const Item& item = items[i];
    for (std::size_t j = n + 1; j-- > 0;) {
      bool ok = false;
      switch (item.kind) {
        case Item::kOne:
          ok = j < n && item.set[static_cast<unsigned char>(a[j])] && m[i + 1][j + 1];
          break;
        case Item::kStar:
          ok = m[i + 1][j] || (j < n && a[j] != '/' && m[i][j + 1]);
          break;
        case Item::kChoice:
          for (const std::string& s : item.strings) {
            ok = ok || (a.substr(j, s.size()) == s && m[i + 1][j + s.size()]);
          }
          break;
        case Item::kLevels:
          // A run of bytes that begins and ends with '/'.
          for (std::size_t k = j + 1; j < n && a[j] == '/' && k <= n && !ok; ++k) {
            ok = a[k - 1] == '/' && m[i + 1][k];
          }
          break;
      }
      m[i][j] = ok;
    }
  }
  return m[0][0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t zero = input.find('\0');
  const std::string_view pattern = input.substr(0, zero);
  const std::string_view address =
      zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1);

  const osc::Result<osc::OSCAddressPattern> compiled = osc::CompileAddressPattern(pattern);
  const std::optional<std::vector<Item>> items = parse(pattern);
  if (compiled.has_value() != items.has_value()) __builtin_trap();
  if (!compiled) return 0;
  const bool got = compiled->Matches(address);
  // The table costs pattern times address in memory too; the matcher is checked on any size.
  if (pattern.size() * address.size() <= 1 << 20 && got != matches(*items, address)) {
    __builtin_trap();
  }
  // The address repeated past the length from which a pattern of more than a word of states
  // (some 64 bytes) keeps the sets it meets.
  if (!address.empty() && pattern.size() > 60 && pattern.size() <= 160) {
    std::string repeated;
    while (repeated.size() < 4200) repeated += address;
    if (compiled->Matches(repeated) != matches(*items, repeated)) __builtin_trap();
  }
  return 0;
}
