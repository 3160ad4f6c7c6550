/*
 * Checks the UTF-8 text helpers: validation and repair, trimming, ASCII case handling and counting
 * by character. Small tables cover the edge cases, and the last test compares the white-space
 * predicate with the Unicode property over the whole code point range. That test then builds
 * strings with `append_utf8` to confirm that `trim` agrees with the predicate.
 */
#include "tesk_util/text.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace text = tesk_util::text;

TEST(Text, Utf8Validation) {
  struct Case { std::string in; bool valid; };
  const Case cases[] = {
      {"", true},
      {"abc", true},
      {"震度５弱", true},
      {"\xF0\x9F\x98\x80", true},          // U+1F600
      {"\xC0\x80", false},                 // overlong NUL
      {"\xE0\x80\x80", false},             // overlong
      {"\xED\xA0\x80", false},             // surrogate
      {"\xF4\x90\x80\x80", false},         // beyond U+10FFFF
      {"\xE4\xB8", false},                 // truncated
      {"a\x80", false},                    // lone continuation
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(text::is_valid_utf8(c.in), c.valid) << c.in;
  // The literal is split because a hex escape takes every hex digit that follows, and "b" is one.
  EXPECT_EQ(text::sanitize_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A cut-off sequence followed by a lone lead byte: only the validity of the result is fixed, not
  // how many replacement characters it holds.
  EXPECT_TRUE(text::is_valid_utf8(text::sanitize_utf8("\xE4\xB8\xF0")));
}

TEST(Text, TrimUnicodeWhiteSpace) {
  struct Case { std::string in; std::string out; };
  const Case cases[] = {
      {"  abc \t\n", "abc"},
      {"\u3000東京\u3000", "東京"},
      {"\u00A0x\u2028", "x"},
      {"\u200Bx", "\u200Bx"},  // zero-width space is not White_Space
      {"\u3000\u3000", ""},
      {"", ""},
      {"a b", "a b"},
      {"\x85" "x", "\x85" "x"},  // a lone byte 0x85 is not U+0085
      {"\u0085x\u0085", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim(c.in), c.out) << c.in;
  EXPECT_TRUE(text::is_blank(" \u3000\t"));
  EXPECT_FALSE(text::is_blank(" . "));
}

TEST(Text, AsciiCaseOnly) {
  EXPECT_EQ(text::ascii_lower("WolfX_ÄÉ"), "wolfx_ÄÉ");
  EXPECT_EQ(text::ascii_upper("ab-ç"), "AB-ç");
  EXPECT_TRUE(text::ascii_iequals("Bearer", "bEARER"));
  EXPECT_FALSE(text::ascii_iequals("É", "é"));
  EXPECT_TRUE(text::ascii_istarts_with("Token=abc", "token"));
  // The result is a byte offset into the first argument: "x" and "?" come before the match.
  EXPECT_EQ(text::ascii_ifind("x?ACCESS_token=1", "access_token"), 2u);
  EXPECT_EQ(text::ascii_ifind("abc", "abcd"), std::string_view::npos);
}

TEST(Text, CharactersNotBytes) {
  // Three characters of three bytes and one digit: 10 bytes, but 4 characters.
  EXPECT_EQ(text::char_count("震度5弱"), 4u);
  // An invalid byte counts as one character, in line with the single U+FFFD that `sanitize_utf8`
  // puts in its place.
  EXPECT_EQ(text::char_count("a\xFF" "b"), 3u);
  EXPECT_EQ(text::take_chars("東京都港区", 2), "東京");
  EXPECT_EQ(text::take_chars("ab", 5), "ab");
  std::string s;
  text::append_utf8(s, 0x3000);
  text::append_utf8(s, 0xD800);  // surrogate becomes U+FFFD
  EXPECT_EQ(s, "\u3000\uFFFD");
}

TEST(Text, WhiteSpaceIsExactlyTheUnicodeProperty) {
  // The 25 code points of the White_Space property. Look-alikes that are not
  // in it (zero-width space, word joiner, BOM, Mongolian vowel separator)
  // must survive a trim, or names that start with them are cut.
  const std::set<char32_t> white = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // ASSERT stops at the first mismatch; EXPECT could print a failure for each of the 1,114,112
    // values, surrogates included.
    ASSERT_EQ(text::is_unicode_white_space(cp), white.contains(cp)) << "U+" << std::hex << static_cast<unsigned>(cp);
  }
  for (char32_t cp : white) {
    std::string s;
    text::append_utf8(s, cp);
    // Padding both sides checks that each end is decoded as whole characters, whether the code
    // point takes one, two or three bytes.
    const std::string padded = s + "x" + s;
    EXPECT_EQ(text::trim(padded), "x") << "U+" << std::hex << static_cast<unsigned>(cp);
  }
  for (char32_t cp : {0x180E, 0x200B, 0x200C, 0x2060, 0xFEFF}) {
    std::string s;
    text::append_utf8(s, cp);
    // The string is nothing but the look-alike, so a trim that took it for white space would
    // return an empty string.
    EXPECT_EQ(text::trim(s), s) << "U+" << std::hex << static_cast<unsigned>(cp);
  }
}
