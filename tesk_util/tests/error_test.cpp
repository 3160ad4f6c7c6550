/*
 * Checks how an error's text grows as callers wrap it: each new context goes in front, joined by
 * ": ", and a success gains none.
 */
#include "tesk_util/error.hpp"

#include <gtest/gtest.h>

using tesk_util::Error;
using tesk_util::Result;

namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return tesk_util::fail("not positive");
  return v;
}

Result<int> load(int v) { return tesk_util::with_context(parse_positive(v), "read settings.json"); }

}  // namespace

TEST(Error, ChainDisplaysOuterToCause) {
  Error e("invalid type: string, expected a boolean");
  // The last context added is the outermost: message() returns that one alone, while root_cause()
  // still returns the text the error began with.
  e.context("in `ui.theme`").context("read /x/settings.json");
  EXPECT_EQ(e.display(), "read /x/settings.json: in `ui.theme`: invalid type: string, expected a boolean");
  EXPECT_EQ(e.root_cause(), "invalid type: string, expected a boolean");
  EXPECT_EQ(e.message(), "read /x/settings.json");
  EXPECT_EQ(Error().display(), "");
  // Empty parts keep their separators: the text still shows each cause.
  EXPECT_EQ(Error("no device").context("").display(), ": no device");
  EXPECT_EQ(Error("").context("open x").display(), "open x: ");
  EXPECT_EQ(Error("cause").context("").context("outer").display(), "outer: : cause");
}

TEST(Error, ContextOnlyOnFailure) {
  EXPECT_EQ(load(3).value(), 3);
  const auto r = load(-1);
  // ASSERT ends the test here, so error() is not read from a Result that holds a value.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "read settings.json: not positive");
}
