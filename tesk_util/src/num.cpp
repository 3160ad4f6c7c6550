#include "tesk_util/num.hpp"

#include <array>
#include <charconv>
#include <cstdint>

#include "tesk_util/text.hpp"

namespace tesk_util::num {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

template <class F>
std::string shortest_impl(F v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return std::string(buf.data(), res.ptr);
}

}  // namespace

std::string shortest(double v) { return shortest_impl(v); }
std::string shortest(float v) { return shortest_impl(v); }

std::string fixed(double v, int decimals) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (decimals < 0) decimals = 0;
  if (decimals > 30) decimals = 30;
  std::array<char, 400> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v,
                                 std::chars_format::fixed, decimals);
  return std::string(buf.data(), res.ptr);
}

std::optional<double> parse_decimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (text::ascii_iequals(s, "inf") || text::ascii_iequals(s, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (text::ascii_iequals(s, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Validate the grammar and note the decimal magnitude for out-of-range results.
  std::size_t i = 0;
  std::size_t int_digits = 0;         // significant digits before the point
  std::size_t int_count = 0;
  std::size_t frac_leading_zeros = 0;
  bool frac_nonzero_seen = false;
  std::size_t frac_count = 0;
  while (i < s.size() && is_digit(s[i])) {
    if (int_digits > 0 || s[i] != '0') ++int_digits;
    ++int_count;
    ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) {
      if (!frac_nonzero_seen) {
        if (s[i] == '0') ++frac_leading_zeros;
        else frac_nonzero_seen = true;
      }
      ++frac_count;
      ++i;
    }
  }
  if (int_count + frac_count == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      exp_negative = s[i] == '-';
      ++i;
    }
    if (i == s.size()) return std::nullopt;
    while (i < s.size() && is_digit(s[i])) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;

  double value = 0.0;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    // Position of the leading significant digit, as a power of ten.
    std::int64_t magnitude = 0;
    if (int_digits > 0) {
      magnitude = static_cast<std::int64_t>(int_digits) - 1;
    } else {
      magnitude = -static_cast<std::int64_t>(frac_leading_zeros) - 1;
    }
    value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (res.ec != std::errc() || res.ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return sign * value;
}

}  // namespace tesk_util::num
