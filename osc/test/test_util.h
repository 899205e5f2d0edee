// Helpers shared by the codec's tests.
#ifndef OSC_TEST_TEST_UTIL_H_
#define OSC_TEST_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "osc/packet.h"
#include "osc/result.h"

namespace osc::test {

/// Bytes from a literal that may hold NULs: B("/a\0\0"sv) or B(std::string(...)).
inline Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

/// Checks that `r` failed with exactly `text`.
template <typename T>
void ExpectError(const Result<T>& r, std::string_view text) {
  ASSERT_FALSE(r.has_value()) << "expected error: " << text;
  EXPECT_EQ(r.error().text, text);
}

}  // namespace osc::test

#endif  // OSC_TEST_TEST_UTIL_H_
