/*
 * Turns time values from text or JSON into epoch milliseconds, and epoch milliseconds into a short
 * date text in UTC+8. Text is trimmed, then tried as an integer, as RFC 3339 with a zone, and
 * against a table of zone-less layouts whose separators decide the assumed zone. The readers move
 * a position through the text and fill a WallClock, which is converted only once the whole text is
 * consumed and the fields are valid. parse_origin_ms gives 0 for what it cannot read, and
 * format_time_text shows a dash for 0.
 */
#include "tesk_net/time_parse.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>
#include "tesk_util/nlohmann_json.hpp"

#include "tesk_util/num.hpp"
#include "tesk_util/text.hpp"

namespace tesk_net::time_parse {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kJstOffsetMs = 9 * 3'600'000;
constexpr std::int64_t kCstOffsetMs = 8 * 3'600'000;
// Years the calendar arithmetic represents; the same span a common date
// library uses, so "representable" has one meaning for parsing and display.
constexpr std::int64_t kMinYear = -262'144;
constexpr std::int64_t kMaxYear = 262'143;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads [min_digits, max_digits] ASCII digits at `pos`.
bool read_digits(std::string_view s, std::size_t& pos, int min_digits, int max_digits,
                 std::int64_t& out) {
  std::int64_t v = 0;
  int n = 0;
  // Stops at max_digits even if more digits follow, so a month "123" reads as 12 and the caller's
  // next expect fails on the "3". On failure `out` is untouched but `pos` may have moved.
  while (pos < s.size() && n < max_digits && is_digit(s[pos])) {
    v = v * 10 + (s[pos] - '0');
    ++pos;
    ++n;
  }
  if (n < min_digits) return false;
  out = v;
  return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// Fraction digits after a dot, as whole milliseconds (sub-millisecond digits
// dropped). At least one digit, at most nine.
bool read_fraction_ms(std::string_view s, std::size_t& pos, std::int64_t& ms) {
  std::size_t start = pos;
  std::int64_t v = 0;
  int n = 0;
  while (pos < s.size() && is_digit(s[pos])) {
    // Digits after the third are consumed but not added: "123456" gives 123.
    if (n < 3) v = v * 10 + (s[pos] - '0');
    ++pos;
    ++n;
  }
  if (n == 0 || n > 9) {
    pos = start;
    return false;
  }
  // Scales short fractions up to milliseconds, so "5" becomes 500 and "25" becomes 250.
  for (int i = n; i < 3; ++i) v *= 10;
  ms = v;
  return true;
}

struct WallClock {
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
};

// Only upper bounds are checked for the time fields, because read_digits cannot produce a negative
// number. A leap second passes at any minute and carries over in to_epoch_ms: 23:59:60 equals
// 00:00:00 of the next day.
bool valid_clock(const WallClock& w, bool allow_leap_second) {
  if (!is_valid_date(w.year, static_cast<unsigned>(w.month), static_cast<unsigned>(w.day))) {
    return false;
  }
  if (w.hour > 23 || w.minute > 59) return false;
  return w.second <= (allow_leap_second ? 60 : 59);
}

std::optional<std::int64_t> to_epoch_ms(const WallClock& w, std::int64_t offset_ms) {
  if (w.year < kMinYear || w.year > kMaxYear) return std::nullopt;
  const std::int64_t days = days_from_civil(w.year, static_cast<unsigned>(w.month),
                                            static_cast<unsigned>(w.day));
  const std::int64_t local =
      days * kMsPerDay + ((w.hour * 60 + w.minute) * 60 + w.second) * 1000 + w.ms;
  // The offset is how far local time runs ahead of UTC, hence the subtraction: 2024-01-01 09:00 at
  // +9 h gives 1704067200000, which is midnight UTC.
  return local - offset_ms;
}

// "YYYY<sep>MM<sep>DD", one- or two-digit month and day.
bool read_date(std::string_view s, std::size_t& pos, char sep, WallClock& w) {
  return read_digits(s, pos, 4, 4, w.year) && expect(s, pos, sep) &&
         read_digits(s, pos, 1, 2, w.month) && expect(s, pos, sep) &&
         read_digits(s, pos, 1, 2, w.day);
}

bool read_time(std::string_view s, std::size_t& pos, WallClock& w) {
  return read_digits(s, pos, 1, 2, w.hour) && expect(s, pos, ':') &&
         read_digits(s, pos, 1, 2, w.minute) && expect(s, pos, ':') &&
         read_digits(s, pos, 1, 2, w.second);
}

// RFC 3339 date-time with an explicit zone. The date-time separator may be
// "T", "t" or a blank, as the RFC allows.
std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  WallClock w;
  std::size_t pos = 0;
  if (!read_digits(s, pos, 4, 4, w.year) || !expect(s, pos, '-') ||
      !read_digits(s, pos, 2, 2, w.month) || !expect(s, pos, '-') ||
      !read_digits(s, pos, 2, 2, w.day)) {
    return std::nullopt;
  }
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!read_digits(s, pos, 2, 2, w.hour) || !expect(s, pos, ':') ||
      !read_digits(s, pos, 2, 2, w.minute) || !expect(s, pos, ':') ||
      !read_digits(s, pos, 2, 2, w.second)) {
    return std::nullopt;
  }
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    if (!read_fraction_ms(s, pos, w.ms)) return std::nullopt;
  }
  // A text that ends without a zone is refused here, which leaves it to the zone-less layouts in
  // parse_time_str.
  if (pos >= s.size()) return std::nullopt;
  std::int64_t offset_ms = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const bool negative = s[pos] == '-';
    ++pos;
    std::int64_t oh = 0;
    std::int64_t om = 0;
    if (!read_digits(s, pos, 2, 2, oh) || !expect(s, pos, ':') || !read_digits(s, pos, 2, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    // "+05:30" gives (5 * 60 + 30) * 60'000 = 19'800'000, and "-05:30" the same amount negated.
    offset_ms = (oh * 60 + om) * 60'000 * (negative ? -1 : 1);
  } else {
    return std::nullopt;
  }
  if (pos != s.size() || !valid_clock(w, true)) return std::nullopt;
  return to_epoch_ms(w, offset_ms);
}

enum class Fraction { None, Optional };

// A zone-less layout "date<sep>time[.frac]" matching the whole text.
bool parse_layout(std::string_view s, char date_sep, char date_time_sep, Fraction fraction,
                  WallClock& w) {
  std::size_t pos = 0;
  if (!read_date(s, pos, date_sep, w) || !expect(s, pos, date_time_sep) || !read_time(s, pos, w)) {
    return false;
  }
  if (fraction == Fraction::Optional && pos < s.size() && s[pos] == '.') {
    ++pos;
    if (!read_fraction_ms(s, pos, w.ms)) return false;
  }
  return pos == s.size() && valid_clock(w, false);
}

}  // namespace

bool is_valid_date(std::int64_t y, unsigned m, unsigned d) {
  // The month must be checked first, since kDays is indexed with m - 1 below.
  if (m < 1 || m > 12 || d < 1) return false;
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                     31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  const unsigned max_day = (m == 2 && leap) ? 29 : kDays[m - 1];
  return d <= max_day;
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so January and February belong to the year before and the leap day
  // comes last. For 1970-01-01 this gives y = 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
  // 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Rounds down for negative years as well: y = -1 gives era -1 and yoe 399. Plain division would
  // give era 0 and a negative value for the unsigned yoe.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<std::int64_t> parse_time_str(std::string_view text) {
  const std::string_view s = tesk_util::text::trim(text);
  if (s.empty()) return std::nullopt;
  // An integer is returned unchanged as milliseconds; seconds are not scaled.
  if (auto v = tesk_util::num::parse_int<std::int64_t>(s)) return v;
  if (auto v = parse_rfc3339(s)) return v;

  struct Layout {
    char date_sep;
    char date_time_sep;
    Fraction fraction;
    std::int64_t offset_ms;
  };
  // With dashes, "T" means UTC+9 and a blank means UTC+8, so "2024-01-01T09:00:00" and "2024-01-01
  // 08:00:00" are the same instant. Slashes mean UTC+9.
  static constexpr std::array<Layout, 5> kLayouts = {{
      {'-', 'T', Fraction::None, kJstOffsetMs},
      {'/', ' ', Fraction::None, kJstOffsetMs},
      {'/', ' ', Fraction::Optional, kJstOffsetMs},
      {'-', ' ', Fraction::None, kCstOffsetMs},
      {'-', ' ', Fraction::Optional, kCstOffsetMs},
  }};
  for (const Layout& layout : kLayouts) {
    // A fresh clock for each layout, because a failed attempt can leave some fields filled.
    WallClock w;
    if (parse_layout(s, layout.date_sep, layout.date_time_sep, layout.fraction, w)) {
      return to_epoch_ms(w, layout.offset_ms);
    }
  }
  return std::nullopt;
}

std::int64_t parse_origin_ms(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return parse_time_str(value.get_ref<const std::string&>()).value_or(0);
    case nlohmann::json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      // Values above the signed maximum are clamped, as a plain cast would turn them negative.
      constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      return u > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(u);
    }
    case nlohmann::json::value_t::number_integer:
      return value.get<std::int64_t>();
    case nlohmann::json::value_t::number_float:
      return tesk_util::num::saturating_cast<std::int64_t>(value.get<double>());
    default:
      return 0;
  }
}

std::string format_time_text(std::int64_t ms) {
  if (ms <= 0) return "—";
  // Checked before the addition below, which would otherwise overflow.
  if (ms > std::numeric_limits<std::int64_t>::max() - kCstOffsetMs) return "—";
  const std::int64_t local = ms + kCstOffsetMs;
  // ms is positive here, so the division and remainder need no rounding for negative values.
  const std::int64_t days = local / kMsPerDay;
  const std::int64_t in_day = local % kMsPerDay;
  // civil_from_days (Howard Hinnant).
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so 10 and 11 are January and February, and the year below gains
  // one for them. For 1704067200000, days is 19723, yoe 23, doy 306 and mp 10, which ends as
  // "2024-01-01 08:00".
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
  if (y > kMaxYear) return "—";
  const std::int64_t hour = in_day / 3'600'000;
  const std::int64_t minute = in_day / 60'000 % 60;
  // Years past four digits carry a sign, as ISO 8601 expanded years do.
  if (y > 9999) return fmt::format("+{}-{:02}-{:02} {:02}:{:02}", y, m, d, hour, minute);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", y, m, d, hour, minute);
}

}  // namespace tesk_net::time_parse
