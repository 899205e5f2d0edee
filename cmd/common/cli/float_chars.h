// Decimal text to float or double for option values, the same on every C++ library: libc++
// has no floating-point std::from_chars yet. fast_float is the reader libstdc++'s own from_chars
// is built on, so Linux reads as fast as before and every platform gets the same numbers.
#ifndef VELTRUM_CLI_FLOAT_CHARS_H_
#define VELTRUM_CLI_FLOAT_CHARS_H_

#include <fast_float/fast_float.h>

#include <charconv>
#include <cmath>
#include <concepts>
#include <system_error>

namespace veltrum::cli {

/// Reads a float or double from [first, last) as std::from_chars(first, last, value) does with
/// chars_format::general: no leading '+' or blank, "inf" and "nan" taken, and a number beyond the
/// type's range, or a non-zero one too small for it, std::errc::result_out_of_range with `value`
/// left as it was.
template <std::floating_point T>
std::from_chars_result floatFromChars(const char* first, const char* last, T& value) {
  T read{};
  const fast_float::from_chars_result r = fast_float::from_chars(first, last, read);
  if (r.ec != std::errc()) return {r.ptr, r.ec};
  // fast_float rounds what is out of range to infinity or zero, where from_chars refuses it.
  const char* digits = first + (*first == '-' ? 1 : 0);
  const bool literal = *digits == 'i' || *digits == 'I' || *digits == 'n' || *digits == 'N';
  if (!literal && std::isinf(read)) return {r.ptr, std::errc::result_out_of_range};
  if (read == 0) {
    for (const char* p = digits; p != r.ptr && *p != 'e' && *p != 'E'; ++p) {
      if (*p >= '1' && *p <= '9') return {r.ptr, std::errc::result_out_of_range};
    }
  }
  value = read;
  return {r.ptr, std::errc()};
}

}  // namespace veltrum::cli

#endif  // VELTRUM_CLI_FLOAT_CHARS_H_
