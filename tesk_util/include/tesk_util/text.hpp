#pragma once
// UTF-8 text helpers. Trimming follows Unicode White_Space (U+3000 included);
// case folding touches ASCII A-Z only. Pure functions, any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesk_util::text {

bool is_valid_utf8(std::string_view s);

// Replaces every invalid sequence with U+FFFD so the result is valid UTF-8.
std::string sanitize_utf8(std::string_view s);

// Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
inline bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view s, std::string_view prefix);
// Case-insensitive (ASCII) search; npos when absent.
std::size_t ascii_ifind(std::string_view haystack, std::string_view needle, std::size_t from = 0);

// Number of Unicode scalar values; each invalid byte counts as one.
std::size_t char_count(std::string_view s);

// Decodes one code point at `pos`, advancing it. An invalid or truncated
// sequence yields U+FFFD and advances by one byte.
char32_t decode_next(std::string_view s, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);

// The first `n` characters (not bytes) of `s`.
std::string_view take_chars(std::string_view s, std::size_t n);

// "{a}|{b}": a key of two names in one string, for the per-event memories
// that are keyed by a feed and an id.
std::string pair_key(std::string_view a, std::string_view b);

}  // namespace tesk_util::text
