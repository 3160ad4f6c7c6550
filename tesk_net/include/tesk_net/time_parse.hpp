#pragma once
// Feed times: epoch milliseconds from the many shapes the feeds write them in,
// and the short record-list text. Pure functions, any thread.
//
// Zone-less wall-clock texts are fixed offsets chosen by their layout: slashes
// and the "T" layout are Japan Standard Time (UTC+9), dash-and-blank layouts
// China Standard Time (UTC+8). No daylight saving applies to either zone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tesk_net::time_parse {

// Epoch milliseconds of a feed time text, or nothing.
std::optional<std::int64_t> parse_time_str(std::string_view text);

// Origin time of a JSON field (text or number); 0 when none.
std::int64_t parse_origin_ms(const nlohmann::json& value);

// "%Y-%m-%d %H:%M" in UTC+8, or "—" for times not above 0.
std::string format_time_text(std::int64_t ms);

// Days since 1970-01-01 of a proleptic Gregorian date; the date must be valid.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
// Whether y-m-d names a real calendar day.
bool is_valid_date(std::int64_t y, unsigned m, unsigned d);

}  // namespace tesk_net::time_parse
