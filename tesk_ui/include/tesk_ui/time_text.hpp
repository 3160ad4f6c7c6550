#pragma once
// Clock texts of the main window: instants at a fixed UTC offset (UTC+8 for
// the header, the lists and the tsunami card, UTC+9 for the Tokyo clock) and
// in the machine's local time (station tiles). Pure; any thread.
//
// Only instants of the years 1 to 9999 are written; anything else (a feed's
// far-future or negative time) gives none and the caller shows its
// placeholder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesk_ui::time_text {

struct CivilTime {
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
};

// `ms` shifted by `offset_hours`, split into calendar fields.
std::optional<CivilTime> civil_at_offset(std::int64_t ms, int offset_hours);
// `ms` in the machine's local time zone.
std::optional<CivilTime> civil_local(std::int64_t ms);

// "2024-01-01 16:10:09": the origin time of the event header, UTC+8; the
// placeholder "----/--/-- --:--:--" for 0, negative or unwritable times.
std::string format_header_time(std::int64_t ms);
// "2024-01-01 16:10" at UTC+8, "—" when not given or unwritable.
std::string format_list_time(std::int64_t ms);
// "2024/01/01 16:10:09" at a fixed offset (the HUD clocks).
std::string format_clock(std::int64_t ms, int offset_hours);
// "16:10:09" local; "--:--:--" when not given or unwritable.
std::string format_local_hms(std::int64_t ms);

}  // namespace tesk_ui::time_text
