#include "adapter/number_text.hpp"

#include <array>
#include <charconv>
#include <limits>

#include "tesk_util/text.hpp"

namespace tesk_net::adapter {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> parse_decimal(std::string_view s) {
  bool negative = false;
  std::size_t pos = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    pos = 1;
  }
  const std::string_view body = s.substr(pos);
  const double sign = negative ? -1.0 : 1.0;
  if (tesk_util::text::ascii_iequals(body, "inf") ||
      tesk_util::text::ascii_iequals(body, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (tesk_util::text::ascii_iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Validate the grammar ourselves: from_chars alone would accept a prefix.
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;

  double v = 0.0;
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Decide between overflow and underflow from the decimal magnitude: the
    // position of the first significant digit plus the exponent.
    long long magnitude = 0;
    bool found = false;
    long long digit_pos = static_cast<long long>(int_digits);
    for (std::size_t k = 0; k < mantissa_end; ++k) {
      if (body[k] == '.') continue;
      if (body[k] != '0') {
        found = true;
        break;
      }
      --digit_pos;
    }
    magnitude = digit_pos;
    if (mantissa_end < body.size()) {
      std::string_view exp = body.substr(mantissa_end + 1);
      const bool exp_negative = !exp.empty() && exp[0] == '-';
      if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.remove_prefix(1);
      long long e = 0;
      for (char c : exp) {
        e = e * 10 + (c - '0');
        if (e > 1'000'000) break;
      }
      magnitude += exp_negative ? -e : e;
    }
    if (!found || magnitude < 0) return sign * 0.0;
    return sign * std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc() || ptr != body.data() + body.size()) return std::nullopt;
  return sign * v;
}

std::string plain_number_text(double v) {
  std::array<char, 400> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  if (res.ec != std::errc()) return std::string();
  return std::string(buf.data(), res.ptr);
}

std::string whole_number_text(double v) { return plain_number_text(v); }

}  // namespace tesk_net::adapter
