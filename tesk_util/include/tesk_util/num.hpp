#pragma once
// Numbers at the edges: float-to-integer conversions that saturate and map NaN
// to zero (a plain cast is undefined behaviour out of range), float text, and
// the decimal grammars of outside texts, written out on purpose: from_chars
// rejects a leading "+" and strtod follows the locale. Pure functions, any
// thread.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tesk_util::num {

// Truncates toward zero; NaN gives 0; values beyond the range give its ends.
template <std::integral I>
constexpr I saturating_cast(double v) {
  if (std::isnan(v)) return 0;
  constexpr auto lo = std::numeric_limits<I>::min();
  constexpr auto hi = std::numeric_limits<I>::max();
  // Compare in double: hi may round up to 2^N, so >= catches it.
  if (v <= static_cast<double>(lo)) return lo;
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<I>(v);
}

// Rounds half away from zero, then saturates as saturating_cast.
template <std::integral I>
constexpr I saturating_round(double v) {
  if (std::isnan(v)) return 0;
  return saturating_cast<I>(std::round(v));
}

// Clamps to [lo, hi]; NaN gives `nan_value`.
constexpr double clamp_nan(double v, double lo, double hi, double nan_value) {
  if (std::isnan(v)) return nan_value;
  return v < lo ? lo : (v > hi ? hi : v);
}

// Shortest text that reads back to the same value ("0.8", "1e+300", "nan", "inf").
std::string shortest(double v);
std::string shortest(float v);

// Fixed decimals ("35.000" for 3); non-finite values as "nan", "inf", "-inf".
std::string fixed(double v, int decimals);

// [+-]? digits, nothing else (no blanks), within the range of I.
template <std::signed_integral I>
constexpr std::optional<I> parse_int(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulated as a negative number so that the minimum fits.
  I v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const I d = static_cast<I>(c - '0');
    if (v < (std::numeric_limits<I>::min() + d) / 10) return std::nullopt;
    v = static_cast<I>(v * 10 - d);
  }
  if (negative) return v;
  if (v == std::numeric_limits<I>::min()) return std::nullopt;
  return static_cast<I>(-v);
}

// [+-]? ( digits [. digits?] | . digits ) ( [eE] [+-]? digits )?
// or [+-]? ( inf | infinity | nan ) in any ASCII case. No white space.
// Magnitudes beyond the double range read as infinity, tiny ones as zero.
std::optional<double> parse_decimal(std::string_view s);

}  // namespace tesk_util::num
