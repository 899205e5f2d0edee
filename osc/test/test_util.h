// Helpers shared by the codec's tests; the bytes they decode come from the wire builder.
#ifndef OSC_TEST_TEST_UTIL_H_
#define OSC_TEST_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "osc/osc.h"
#include "osc/packet.h"
#include "osc/result.h"
#include "wire.h"

namespace osc::test {

/// Equality that tells NaN payloads and the sign of zero apart, as OSCArg's == does.
inline bool SameValue(const OSCValue& a, const OSCValue& b) {
  return OSCArg{a, ""} == OSCArg{b, ""};
}

/// Checks that `r` failed with exactly `text`.
template <typename T>
void ExpectError(const Result<T>& r, std::string_view text) {
  ASSERT_FALSE(r.has_value()) << "expected error: " << text;
  EXPECT_EQ(r.error().text, text);
}

/// Collects the codec's lines, one entry per call of the line writer, for the life of a test.
class LineCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    lines().clear();
    SetLineWriter([](std::string_view line) { lines().emplace_back(line); });
  }
  void TearDown() override { SetLineWriter(nullptr); }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> captured;
    return captured;
  }
};

}  // namespace osc::test

#endif  // OSC_TEST_TEST_UTIL_H_
