// Result's std::expected-style operations, with and without a value.
#include "osc/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace osc {
namespace {

Result<int> Good() { return 2; }
Result<int> Bad() { return Error{"bad"}; }

TEST(Result, ValueOrAndErrorOr) {
  EXPECT_EQ(Good().value_or(7), 2);
  EXPECT_EQ(Bad().value_or(7), 7);
  EXPECT_EQ(Good().error_or(Error{"none"}), Error{"none"});
  EXPECT_EQ(Bad().error_or(Error{"none"}), Error{"bad"});
  // Move-only values come out of a temporary.
  Result<std::unique_ptr<int>> owned(std::make_unique<int>(5));
  EXPECT_EQ(*std::move(owned).value_or(nullptr), 5);
}

TEST(Result, AndThenAndTransformPassTheErrorOnUnchanged) {
  // Counts the calls to show that an error skips the callback: one call for the first chain, two
  // for the second, none for Bad, 3 in all.
  int calls = 0;
  auto half = [&](int v) -> Result<int> {
    ++calls;
    if (v % 2 != 0) return Error{"odd"};
    return v / 2;
  };
  EXPECT_EQ(*Good().and_then(half), 1);
  // The first call halves 2 to 1; the second refuses that odd 1, so its own error comes out of the
  // chain.
  EXPECT_EQ(Good().and_then(half).and_then(half).error(), Error{"odd"});
  EXPECT_EQ(Bad().and_then(half).error(), Error{"bad"});
  EXPECT_EQ(calls, 3);

  Result<std::string> text = Good().transform([](int v) { return std::to_string(v); });
  EXPECT_EQ(*text, "2");
  EXPECT_EQ(Bad().transform([](int v) { return std::to_string(v); }).error(), Error{"bad"});
  const Result<int> kept = Good();
  EXPECT_EQ(*kept.transform([](const int& v) { return v + 1; }), 3);
}

TEST(Result, VoidHoldsSuccessOrAnError) {
  const Result<void> ok;
  const Result<void> failed = Error{"no"};
  EXPECT_TRUE(ok.has_value());
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.error(), Error{"no"});
  EXPECT_EQ(ok.error_or(Error{"none"}), Error{"none"});
  EXPECT_EQ(*ok.and_then([] { return Result<int>(4); }), 4);
  EXPECT_EQ(failed.and_then([] { return Result<int>(4); }).error(), Error{"no"});
  EXPECT_EQ(*ok.transform([] { return 5; }), 5);

  int seen = 0;
  // A callback that returns nothing gives a Result<void>, so its effect has to be seen through the
  // captured variable.
  Result<void> done = Good().transform([&](int v) { seen = v; });
  EXPECT_TRUE(done);
  EXPECT_EQ(seen, 2);
  // Had the callback run in spite of the error, seen would be 9; it keeps the 2 of the earlier
  // call.
  EXPECT_EQ(Bad().transform([&](int) { seen = 9; }).error(), Error{"bad"});
  EXPECT_EQ(seen, 2);
}

TEST(ResultDeathTest, ReadingTheAbsentSideAssertsInDebugBuilds) {
#ifdef NDEBUG
  // With NDEBUG defined, assert expands to nothing and there is no death to observe.
  GTEST_SKIP() << "assertions are compiled out";
#else
  // The second argument is matched against what the dying process prints, so the text of the
  // failed assertion has to contain has_value.
  EXPECT_DEATH((void)Bad().value(), "has_value");
  EXPECT_DEATH((void)Good().error(), "has_value");
  EXPECT_DEATH((void)Result<void>().error(), "has_value");
#endif
}

}  // namespace
}  // namespace osc
