/*
 * Checks the wrapper's own rules on top of plain JSON: a depth limit, number kinds, and duplicate
 * keys that are rejected only on request.
 */
#include "tesk_net/json.hpp"

#include <string>

#include <gtest/gtest.h>

using tesk_net::json::kMaxDepth;
using tesk_net::json::parse;

TEST(Json, NestingLimitProtectsEveryDecoder) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(kMaxDepth)));
  std::string why;
  EXPECT_FALSE(parse(nested(kMaxDepth + 1), {}, &why));
  EXPECT_FALSE(why.empty());
  // These brackets never close, so the point is a plain failure however deep the text goes.
  EXPECT_FALSE(parse(std::string(100'000, '[')));
  // Brackets inside strings do not count.
  EXPECT_TRUE(parse("{\"a\": \"" + std::string(1000, '[') + "\\\"\"}"));
}

TEST(Json, KindsDuplicatesAndErrors) {
  const auto v = parse(R"({"u": 1, "i": -1, "f": 1.0, "big": 18446744073709551616})");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)["u"].is_number_unsigned());
  EXPECT_TRUE((*v)["i"].is_number_integer() && !(*v)["i"].is_number_unsigned());
  EXPECT_TRUE((*v)["f"].is_number_float());
  // The value is 2^64, one more than an unsigned 64-bit integer holds, so it becomes a float.
  EXPECT_TRUE((*v)["big"].is_number_float());

  // By default the last duplicate wins.
  EXPECT_EQ((*parse(R"({"a": 1, "a": 2})"))["a"], 2);
  std::string why;
  EXPECT_FALSE(parse(R"({"a": {"b": 1, "b": 2}})", {.reject_duplicate_keys = true}, &why));
  EXPECT_NE(why.find("`b`"), std::string::npos);
  // Equal keys in sibling objects are no duplicates.
  EXPECT_TRUE(parse(R"({"a": {"b": 1}, "c": {"b": 2}})", {.reject_duplicate_keys = true}));
  for (const char* bad : {"", "{", "[1,]", "\"\xff\"", "{} {}", "nan"}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
}
