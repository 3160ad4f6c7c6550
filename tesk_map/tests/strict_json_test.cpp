/*
 * Checks the strict JSON reader by what it accepts and by the text of its errors. parse() hands a
 * document to read_document, whose callback runs read_rec; that walks the sample record and pulls
 * each member's value from the same Reader. Two table-driven tests cover accepted and refused
 * documents, one finds the nesting limit, and one skips the record and reads bare numbers. Refused
 * input comes back as an error in the Result, so the tests compare parts of its display() text.
 */
#include "tesk_map/strict_json.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tesk_map::json {
namespace {

// A two-member record: `name` (required string) and `tags` (optional, may end
// the array early), read into a pair.
struct Rec {
  std::string name;
  bool has_tags = false;
  nlohmann::json tags;
};

constexpr std::string_view kFields[] = {"name", "tags"};

Rec read_rec(Reader& r) {
  // In the mask 0b01 bit 0 stands for kFields[0], so `name` must be present and `tags` may be
  // missing. The final 1 lets an array stop after its first element: ["d"] passes, [] does not.
  static constexpr Record rec{"Rec", kFields, 0b01, 1};
  Rec out;
  // The index is the position in kFields, whether the member came by key or by array place.
  // Members arrive in document order, so {"tags":1,"name":"b"} calls this with 1 and then 0. Each
  // branch has to consume exactly one value, or the reader would stand in the wrong place for what
  // follows.
  read_record(r, rec, [&](std::size_t i) {
    if (i == 0) {
      out.name = r.read_string("a string");
    } else if (r.at_null()) {
      // The null still has to be consumed. has_tags stays false, so an explicit null and an absent
      // member give the same Rec.
      r.read_null();
    } else {
      out.has_tags = true;
      out.tags = r.read_value();
    }
  });
  return out;
}

tesk_util::Result<Rec> parse(std::string_view text) {
  return read_document<Rec>(text, [](Reader& r) { return read_rec(r); });
}

TEST(StrictJson, AcceptsObjectsArraysAndUnknownMembers) {
  struct Case {
    std::string text;
    std::string name;
    bool has_tags;
  };
  const std::vector<Case> cases = {
      {R"({"name":"a"})", "a", false},
      {" \t\r\n{\"name\":\"a\",\"tags\":null}\n", "a", false},
      {R"({"tags":[1,2.5,{"x":1,"x":2}],"name":"b"})", "b", true},
      {R"({"Name":"x","name":"c","other":{"deep":[[[]]]}})", "c", false},
      {R"(["d"])", "d", false},
      {R"(["e",{"k":true}])", "e", true},
      {R"({"name":"\u65e5\u672c \ud83d\ude00 \"q\" \\ \/"})", "日本 😀 \"q\" \\ /", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse(c.text);
    // A failed ASSERT leaves the whole test, so later rows do not run; the trace names the row
    // that stopped it.
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->name, c.name);
    EXPECT_EQ(r->has_tags, c.has_tags);
  }
}

TEST(StrictJson, RejectsWhatTheRecordRulesForbid) {
  struct Case {
    std::string text;
    std::string error_part;
  };
  // Columns count from 1 and point at the offending character: in the second row the first object
  // fills columns 1 to 12, a space is 13 and the second brace is 14. In [01] the 0 is already a
  // complete number, so the 1 stands where a comma or bracket must come. \xC3 opens a two-byte
  // UTF-8 sequence that \x28 cannot continue.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF{\"name\":\"a\"}", "expected value at line 1 column 1"},
      {R"({"name":"a"} {"name":"b"})", "trailing characters at line 1 column 14"},
      {R"({"name":"a"},)", "trailing characters"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` in struct Rec"},
      {R"({"tags":1})", "missing field `name` in struct Rec"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"name":5})", "invalid type: number, expected a string"},
      {R"("name")", "invalid type: string, expected struct Rec"},
      {R"([])", "invalid length 0, expected struct Rec"},
      {R"(["a",1,2])", "invalid length 3, expected struct Rec"},
      {R"({"name":"a",})", "trailing comma"},
      {R"({"name":"a" "tags":1})", "expected `,` or `}`"},
      {R"({'name':"a"})", "key must be a string"},
      {R"({"name":"a","tags":[01]})", "expected `,` or `]`"},
      {R"({"name":"a","tags":1.})", "invalid number"},
      {R"({"name":"a","tags":1e999})", "number out of range"},
      {R"({"name":"a","tags":NaN})", "expected value"},
      {"{\"name\":\"a\tb\"}", "control character"},
      {R"({"name":"\ud800"})", "surrogate"},
      {R"({"name":"\x"})", "invalid escape"},
      {"{\"name\":\"\xC3\x28\"}", "valid UTF-8"},
      {R"({"name":"a")", "EOF while parsing an object"},
      {"", "EOF while parsing a value"},
      {"\n\n  {\"name\":1}", "line 3 column 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().display().find(c.error_part), std::string::npos) << r.error().display();
  }
}

TEST(StrictJson, NestingStopsAtLevel127) {
  const auto nested = [](int levels) {
    std::string inner(static_cast<std::size_t>(levels), '[');
    inner += std::string(static_cast<std::size_t>(levels), ']');
    return "{\"name\":\"a\",\"tags\":" + inner + "}";
  };
  // The record itself is the first level.
  EXPECT_TRUE(parse(nested(126)).has_value());
  // The object plus 126 arrays makes 127 levels and passes; 127 arrays make 128 and fail.
  auto deep = parse(nested(127));
  ASSERT_FALSE(deep.has_value());
  EXPECT_NE(deep.error().display().find("recursion limit"), std::string::npos);
  // Skipped members count too.
  std::string skipped = "{\"name\":\"a\",\"x\":" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_FALSE(parse(skipped).has_value());
}

TEST(StrictJson, NumbersKeepTheirForm) {
  const auto number = [](std::string_view text) {
    return read_document<Number>(text, [](Reader& r) { return r.read_number("number"); });
  };
  // The form follows the spelling and the range. The lowest int64 stays Signed, 2^64 - 1 is still
  // Unsigned, and one more no longer fits 64 bits and becomes Float.
  auto i = number("-9223372036854775808");
  ASSERT_TRUE(i);
  EXPECT_EQ(i->form, Number::Form::Signed);
  EXPECT_EQ(i->i, INT64_MIN);
  auto u = number("18446744073709551615");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->form, Number::Form::Unsigned);
  auto big = number("18446744073709551616");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->form, Number::Form::Float);
  auto f = number("1.0");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->form, Number::Form::Float);
  // Too small for a double, it rounds to zero and is accepted, unlike 1e999, which is refused as
  // out of range.
  auto tiny = number("1e-400");
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->f, 0.0);
  const auto integer = [](std::string_view text) {
    return read_document<std::int64_t>(text, [](Reader& r) { return r.read_i64("i64"); });
  };
  EXPECT_EQ(integer("-42").value(), -42);
  // A whole value is not enough: 1e2 and 2.0 are refused for being written as floats, and the last
  // number for being one above the int64 maximum.
  EXPECT_FALSE(integer("1e2").has_value());
  EXPECT_FALSE(integer("2.0").has_value());
  EXPECT_FALSE(integer("9223372036854775808").has_value());
}

}  // namespace
}  // namespace tesk_map::json
