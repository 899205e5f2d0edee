// Numbers and booleans as option values spell them.
#ifndef VELTRUM_CLI_NUMBERS_H_
#define VELTRUM_CLI_NUMBERS_H_

#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "cli/float_chars.h"
#include "osc/result.h"

namespace veltrum::cli {

/// Reads a 32-bit signed integer: an optional sign, then a base prefix (0x, 0o, 0b, or a leading
/// 0 for octal) or none for decimal, with single underscores between digits or after the
/// prefix. Fails with "parsing " and the quoted text, then ": invalid syntax" or ": value out of
/// range"; the whole text is checked for syntax before its size.
osc::Result<std::int32_t> readInt32(std::string_view text);

/// Reads 1, t, T, TRUE, true or True as true and 0, f, F, FALSE, false or False as false; fails
/// with "parse error".
osc::Result<bool> readBool(std::string_view text);

/// The value of the hexadecimal digit `c` (either case), or -1 for any other character.
constexpr int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Reads all of `text` as a decimal number of type T (as std::from_chars does: no plus sign, no
/// spaces) into `value`. Gives std::errc() on success; trailing text is invalid_argument even
/// after a number too large to fit, and a number that does not fit is result_out_of_range.
template <typename T>
std::errc readDecimal(std::string_view text, T& value) {
  const char* end = text.data() + text.size();
  const auto [stop, ec] = [&] {
    if constexpr (std::is_floating_point_v<T>) {
      return floatFromChars(text.data(), end, value);
    } else {
      return std::from_chars(text.data(), end, value);
    }
  }();
  if (ec == std::errc::invalid_argument || stop != end) return std::errc::invalid_argument;
  return ec;
}

}  // namespace veltrum::cli

#endif  // VELTRUM_CLI_NUMBERS_H_
