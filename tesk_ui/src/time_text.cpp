/*
 * Turns millisecond timestamps into calendar fields and into the texts made from them. The two
 * civil_ functions accept years 1 to 9999 and return nothing outside that range; the format_
 * functions then give dashes instead, so their callers get a string either way. Offset times use
 * integer arithmetic alone, while local time goes through localtime_r.
 */
#include "tesk_ui/time_text.hpp"

#include <fmt/format.h>

#include <ctime>

namespace tesk_ui::time_text {

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
// 0001-01-01 and 10000-01-01 in days since 1970-01-01.
constexpr std::int64_t kFirstDay = -719'162;
constexpr std::int64_t kEndDay = 2'932'897;

// Days since 1970-01-01 to (year, month, day), proleptic Gregorian.
CivilTime civil_from_days(std::int64_t z) {
  // Counts from 0000-03-01, so a leap day falls at the end of its year, in eras of 400 years or
  // 146,097 days. Day 0 becomes 719,468: era 4, doe 135,080, yoe 369, doy 306, mp 10. That is day
  // 1 of month 1, and the year goes from 1969 up to 1970.
  z += 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const auto doe = static_cast<unsigned>(z - era * 146'097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return CivilTime{.year = y + (m <= 2 ? 1 : 0), .month = m, .day = d};
}

}  // namespace

std::optional<CivilTime> civil_at_offset(std::int64_t ms, int offset_hours) {
  // Checked in days first, so the shift below cannot overflow.
  const std::int64_t day0 = ms / kMsPerDay;
  // Two days of slack let a time just outside the range come into it through the offset; the exact
  // test follows on the shifted day.
  if (day0 < kFirstDay - 2 || day0 > kEndDay + 2) return std::nullopt;
  const std::int64_t shifted = ms + static_cast<std::int64_t>(offset_hours) * 3'600'000;
  std::int64_t days = shifted / kMsPerDay;
  std::int64_t rem = shifted % kMsPerDay;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 ms gives day 0 and rem
  // -1, turned into day -1 and rem 86,399,999.
  if (rem < 0) {
    rem += kMsPerDay;
    --days;
  }
  if (days < kFirstDay || days >= kEndDay) return std::nullopt;
  CivilTime c = civil_from_days(days);
  const auto secs = static_cast<unsigned>(rem / 1000);
  c.hour = secs / 3600;
  c.minute = secs / 60 % 60;
  c.second = secs % 60;
  return c;
}

std::optional<CivilTime> civil_local(std::int64_t ms) {
  const std::int64_t day0 = ms / kMsPerDay;
  // Two days tighter than the range, so that the local offset cannot carry the year past either
  // end.
  if (day0 < kFirstDay + 2 || day0 > kEndDay - 2) return std::nullopt;
  std::int64_t secs = ms / 1000;
  // Rounds down: -500 ms belongs to second -1, not 0.
  if (ms % 1000 < 0) --secs;
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return CivilTime{.year = tm.tm_year + 1900LL,
                   .month = static_cast<unsigned>(tm.tm_mon + 1),
                   .day = static_cast<unsigned>(tm.tm_mday),
                   .hour = static_cast<unsigned>(tm.tm_hour),
                   .minute = static_cast<unsigned>(tm.tm_min),
                   .second = static_cast<unsigned>(tm.tm_sec)};
}

std::string format_header_time(std::int64_t ms) {
  // Zero and negative times count as unknown. The offset is fixed at UTC+8, whatever the machine's
  // zone.
  const auto c = ms > 0 ? civil_at_offset(ms, 8) : std::nullopt;
  if (!c) return "----/--/-- --:--:--";
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c->year, c->month, c->day, c->hour, c->minute, c->second);
}

std::string format_list_time(std::int64_t ms) {
  const auto c = ms > 0 ? civil_at_offset(ms, 8) : std::nullopt;
  if (!c) return "—";
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", c->year, c->month, c->day, c->hour, c->minute);
}

std::string format_clock(std::int64_t ms, int offset_hours) {
  // Zero is a valid time here: with offset 9 it gives 1970/01/01 09:00:00.
  const auto c = civil_at_offset(ms, offset_hours);
  if (!c) return "----/--/-- --:--:--";
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", c->year, c->month, c->day, c->hour, c->minute, c->second);
}

std::string format_local_hms(std::int64_t ms) {
  const auto c = ms > 0 ? civil_local(ms) : std::nullopt;
  if (!c) return "--:--:--";
  return fmt::format("{:02}:{:02}:{:02}", c->hour, c->minute, c->second);
}

}  // namespace tesk_ui::time_text
