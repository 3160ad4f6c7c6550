#include "tesk_app/countdown.hpp"

#include "tesk_core/eew_list.hpp"

#include <cstdint>

namespace quorvel {

namespace {

using tesk_core::EewReport;

// A count taken up in the middle of a second (a new warning, or the next
// quake after a 0) says that second's number only this soon after it began:
// later it is heard as belonging to the next one, which follows in a rush. A
// count that runs on says each number in the first frame of its second,
// however late a busy machine brings that frame.
constexpr double kSayWithinS = 0.5;

void clear(tesk_core::AppSnapshot& s) {
  s.countdown_secs.reset();
  s.countdown_report.reset();
  s.local_intensity_level = 0;
  s.local_intensity_text.clear();
}

// The window's time since it opened: the clock of a report without origin time.
double window_elapsed(std::chrono::steady_clock::time_point start_instant, std::chrono::steady_clock::time_point now) {
  return std::chrono::duration<double>(now - start_instant).count();
}

using Reading = tesk_core::HomeReading;

// The countdown of `focused` (the header's report, or the live warning kept
// behind a station or record the user holds there): its reading, or none
// when it was cleared or left as it was.
std::optional<Reading> refresh_for(tesk_core::AppSnapshot& snapshot, const EewReport* focused,
                                   const tesk_travel::TravelEngine* travel, std::optional<double> home_lat,
                                   std::optional<double> home_lon, std::optional<double> elapsed_s) {
  const bool home = home_lat.has_value() && home_lon.has_value();
  if (travel == nullptr || focused == nullptr) {
    // Without tables a computed countdown stays until the focus goes.
    if (focused == nullptr || !home) clear(snapshot);
    return std::nullopt;
  }
  if (!home) {
    clear(snapshot);
    return std::nullopt;
  }
  const EewReport& f = *focused;
  if (f.is_cancel || f.is_assumption || (f.origin_ms <= 0 && !elapsed_s)) {
    clear(snapshot);
    return std::nullopt;
  }
  const double elapsed = elapsed_s ? *elapsed_s : tesk_core::seconds_since_origin(f, snapshot.clock().now_ms(), 0.0);
  const auto reading = tesk_core::reading_at_home(f, *travel, snapshot.spread_points, {.lat = *home_lat, .lon = *home_lon}, elapsed);
  if (!reading) {
    clear(snapshot);
    return std::nullopt;
  }
  tesk_core::store_countdown(snapshot, f, tesk_core::countdown_whole_seconds(reading->remaining_s),
                             reading->distance_km);
  return reading;
}

}  // namespace

void refresh_countdown(tesk_core::AppSnapshot& snapshot, const tesk_travel::TravelEngine* travel,
                       std::optional<double> home_lat, std::optional<double> home_lon,
                       std::optional<double> elapsed_s) {
  refresh_for(snapshot, snapshot.focused() ? &*snapshot.focused() : nullptr, travel, home_lat, home_lon, elapsed_s);
}

void FrameCountdown::count_at_home(tesk_core::AppSnapshot& snapshot, std::optional<double> home_lat,
                                  std::optional<double> home_lon, std::chrono::steady_clock::time_point start_instant,
                                  std::chrono::steady_clock::time_point now) {
  std::optional<tesk_core::HomePlace> home;
  if (home_lat && home_lon) home = tesk_core::HomePlace{.lat = *home_lat, .lon = *home_lon};
  counted_ = count_.step(snapshot, home, window_elapsed(start_instant, now));
}

CountdownStep FrameCountdown::step(tesk_core::AppSnapshot& snapshot, const tesk_travel::TravelEngine* travel,
                                  std::optional<double> home_lat, std::optional<double> home_lon,
                                  std::chrono::steady_clock::time_point start_instant,
                                  std::chrono::steady_clock::time_point now, const EewReport* held_live) {
  if (counted_.counted) {
    return {.source = CountdownSource::Incoming,
            .into_second_s = counted_.into_second_s,
            .new_count = counted_.new_count};
  }
  const CountdownStep focus{.source = CountdownSource::Focus, .into_second_s = 0, .new_count = false};
  if (!snapshot.focused()) {
    refresh_countdown(snapshot, travel, home_lat, home_lon, std::nullopt);
    return focus;
  }
  const EewReport* f = &*snapshot.focused();
  if (tesk_core::is_pseudo_report(*f)) {
    if (held_live == nullptr || tesk_core::is_pseudo_report(*held_live)) {
      clear(snapshot);
      return focus;
    }
    f = held_live;
  }
  const double elapsed = tesk_core::seconds_since_origin(*f, snapshot.clock().now_ms(), window_elapsed(start_instant, now));
  if (travel == nullptr || !home_lat || !home_lon) {
    // No quake is counted at home: the focused report's rule.
    refresh_for(snapshot, f, travel, home_lat, home_lon, elapsed);
    return focus;
  }
  // With a home and tables only the quake counted at home is counted. Of the
  // focused report only the 0:00 of a quake that has arrived at home (the
  // count's answer) shows, while its wave still spreads, whatever this
  // report says of its own arrival.
  const auto reading =
      tesk_core::reading_at_home(*f, *travel, snapshot.spread_points, {.lat = *home_lat, .lon = *home_lon}, elapsed);
  if (reading && snapshot.arrived_at_home(*f)) {
    tesk_core::store_countdown(snapshot, *f, 0, reading->distance_km);
  } else {
    clear(snapshot);
  }
  return focus;
}

AudioCountdown audio_countdown(const tesk_core::AppSnapshot& snapshot, const CountdownStep& step) {
  const auto secs = snapshot.countdown_secs;
  if (step.source == CountdownSource::Focus && !(secs && *secs > 0)) return {};
  return {.seconds = secs, .late = step.into_second_s > kSayWithinS, .new_count = step.new_count};
}

}  // namespace quorvel
