// Decimal text to float and double: what std::from_chars gives on libstdc++, on every library.
#include "cli/float_chars.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>

namespace veltrum::cli {
namespace {

// Differs from the results that the successful cases expect, so a value left untouched shows up.
// It is exact in both float and double, which keeps the comparison after the cast exact.
constexpr double kUnchanged = -7.25;

// For a number out of range, used still counts the whole number, as in "1e400" with 5; for invalid
// text it is 0.
struct Case {
  const char* name;
  std::string_view text;
  std::errc ec;
  std::size_t used;  // characters read
  double value;      // what `value` holds afterwards (kUnchanged on an error)
};

// Runs the cases for one type T. The expectations do not stop the loop, so one run reports all
// failing cases, with the trace naming them.
template <typename T>
void ExpectCases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    T value = static_cast<T>(kUnchanged);
    const std::from_chars_result r =
        floatFromChars(c.text.data(), c.text.data() + c.text.size(), value);
    EXPECT_EQ(r.ec, c.ec);
    EXPECT_EQ(static_cast<std::size_t>(r.ptr - c.text.data()), c.used);
    // NaN compares unequal to itself, so it needs a test of its own.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(value));
    } else {
      EXPECT_EQ(value, static_cast<T>(c.value));
      // -0.0 == 0.0 holds, so the sign of a zero is checked separately.
      EXPECT_EQ(std::signbit(value), std::signbit(c.value));
    }
  }
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::errc kOk{};
constexpr std::errc kRange = std::errc::result_out_of_range;
constexpr std::errc kInvalid = std::errc::invalid_argument;

// "0.000e-999" and "1e-400" both round to zero, but the first has no digit other than 0 before its
// exponent and is a true zero, while the 1 in the second makes it out of range.
TEST(FloatChars, ReadsDoublesAsFromChars) {
  ExpectCases<double>({
      {"decimal", "0.1", kOk, 3, 0.1},
      {"exponent", "-2.5e3", kOk, 6, -2500},
      {"exponent with its sign", "1e+5", kOk, 4, 1e5},
      {"leading zeros", "00012", kOk, 5, 12},
      {"no digits after the point", "1.", kOk, 2, 1},
      {"no digits before it", ".5", kOk, 2, 0.5},
      {"negative zero", "-0", kOk, 2, -0.0},
      {"zero written long", "0.000e-999", kOk, 10, 0},
      {"the smallest subnormal", "4e-324", kOk, 6, 4.9406564584124654e-324},
      {"the largest double", "1.7976931348623157e308", kOk, 22, 1.7976931348623157e308},
      {"infinity", "inf", kOk, 3, kInf},
      {"infinity in full", "-Infinity", kOk, 9, -kInf},
      {"not a number", "nan", kOk, 3, kNaN},
      {"an exponent without digits ends the number", "1e", kOk, 1, 1},
      {"hexadecimal stops after the 0", "0x10", kOk, 1, 0},
      {"trailing text", "2.5s", kOk, 3, 2.5},
      {"too large", "1e400", kRange, 5, kUnchanged},
      {"too large and negative", "-1e400", kRange, 6, kUnchanged},
      {"too small", "1e-400", kRange, 6, kUnchanged},
      {"a plus sign", "+1", kInvalid, 0, kUnchanged},
      {"a blank", " 1", kInvalid, 0, kUnchanged},
      {"empty", "", kInvalid, 0, kUnchanged},
      {"a sign alone", "-", kInvalid, 0, kUnchanged},
  });
}

// The two range cases fit in a double, so reading as double and narrowing afterwards would miss
// them: as floats, 3.4028236e38 rounds to infinity and 1e-46 to zero.
TEST(FloatChars, ReadsFloatsWithTheirOwnRange) {
  ExpectCases<float>({
      {"decimal", "0.1", kOk, 3, 0.1f},
      {"the largest float", "3.4028234e38", kOk, 12, 3.4028234e38f},
      {"a double beyond the largest float", "3.4028236e38", kRange, 12, kUnchanged},
      {"a double below the smallest float", "1e-46", kRange, 5, kUnchanged},
      {"the smallest subnormal float", "1.4e-45", kOk, 7, 1.4e-45f},
  });
}

}  // namespace
}  // namespace veltrum::cli
