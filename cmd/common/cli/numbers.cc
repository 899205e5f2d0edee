#include "cli/numbers.h"

#include <string>

#include "cli/quote.h"

namespace veltrum::cli {
namespace {

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// The base that a letter after a leading 0 selects, or 0.
int prefixBase(char c) {
  switch (c) {
    case 'x':
    case 'X':
      return 16;
    case 'o':
    case 'O':
      return 8;
    case 'b':
    case 'B':
      return 2;
    default:
      return 0;
  }
}

}  // namespace

osc::Result<std::int32_t> readInt32(std::string_view text) {
  const auto failure = [&](std::string_view reason) {
    return osc::Error{"parsing " + quoteValue(text) + ": " + std::string(reason)};
  };
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  // An underscore must follow a digit; a base prefix counts as one.
  bool afterDigit = false;
  if (digits.size() >= 2 && digits[0] == '0') {
    base = 8;  // unless a prefix follows, the 0 is read as the first octal digit
    if (const int prefixed = prefixBase(digits[1]); prefixed != 0) {
      base = prefixed;
      digits.remove_prefix(2);
      afterDigit = true;
    }
  }
  // The magnitude stops growing once it is out of range either way.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 31;
  std::uint64_t magnitude = 0;
  bool anyDigit = false;
  for (const char c : digits) {
    if (c == '_') {
      if (!afterDigit) return failure("invalid syntax");
      afterDigit = false;
      continue;
    }
    const int d = digitValue(c);
    if (d >= base) return failure("invalid syntax");
    if (magnitude <= kLimit) magnitude = magnitude * base + d;
    afterDigit = anyDigit = true;
  }
  if (!anyDigit || !afterDigit) return failure("invalid syntax");
  if (magnitude > (negative ? kLimit : kLimit - 1)) return failure("value out of range");
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                            : static_cast<std::int64_t>(magnitude));
}

osc::Result<bool> readBool(std::string_view text) {
  for (const std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (const std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return osc::Error{"parse error"};
}

}  // namespace veltrum::cli
