/*
 * Writes one network event into the application snapshot. The kind of value the event carries
 * picks the snapshot call, and the event is consumed on the way. Records may be held back by the
 * filters first, and volcano notices take a detour that can log a missing position. An Eew event
 * is the one kind that gives the caller a result; the others return an empty optional.
 */
#include "tesk_core/agency.hpp"
#include "tesk_net/hub.hpp"

#include <algorithm>
#include <string>
#include <type_traits>

#include "log.hpp"

namespace tesk_net {

namespace {

bool record_passes(const tesk_core::EqRecord& record, const tesk_config::FiltersConfig& filters) {
  const std::string_view key = tesk_core::agency::family_key(tesk_core::agency::agency_family(record.source));
  if (!filters.record_source_enabled(key)) return false;
  const double threshold = filters.record_mag_threshold(key);
  // A NaN magnitude fails the comparison and falls through to the whitelist.
  if (record.magnitude + 1e-9 >= threshold || threshold <= 0 || record.magnitude_unknown) return true;
  return filters.place_whitelist_hit(record.place);
}

// A notice without a position gets no marker. The log says so for the first
// notice of a volcano the list holds, not for each one it issues.
void apply_volcano(tesk_core::AppSnapshot& snapshot, tesk_core::VolcanoNotice notice) {
  const auto same_name = [&](const tesk_core::VolcanoNotice& v) { return v.name == notice.name; };
  // Must be worked out before the upsert, which may add this very name and so hide that the notice
  // was its first.
  const bool unplaced = !tesk_core::has_position(notice.lat, notice.lon) &&
                        std::none_of(snapshot.volcanoes.begin(), snapshot.volcanoes.end(), same_name);
  // The notice is moved away below, so the texts for the log are copied out first.
  const std::string name = unplaced ? notice.name : std::string();
  const std::string title = unplaced ? notice.title : std::string();
  snapshot.upsert_volcano(std::move(notice));
  if (!unplaced) return;
  // If the upsert left no entry under this name, nothing is logged.
  if (std::none_of(snapshot.volcanoes.begin(), snapshot.volcanoes.end(),
                   [&](const tesk_core::VolcanoNotice& v) { return v.name == name; })) {
    return;
  }
  detail::log_line(spdlog::level::warn, "tesk_net::adapter", "volcano: 位置表中无此火山，不显示标记",
                   {{"name", name}, {"title", title}});
}

}  // namespace

std::optional<tesk_core::EewTaken> apply_event_filtered(tesk_core::AppSnapshot& snapshot, bus::NetEvent event,
                                                        const tesk_config::FiltersConfig* filters) {
  using E = bus::NetEvent;
  std::optional<tesk_core::EewTaken> merge;
  std::visit(
      [&](auto&& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, E::Health>) {
          snapshot.set_health(v.source, v.state);
        } else if constexpr (std::is_same_v<T, E::Eew>) {
          merge = snapshot.upsert_eew(std::move(v.report));
        } else if constexpr (std::is_same_v<T, E::Record>) {
          // Null filters let every record through.
          if (filters == nullptr || record_passes(v.record, *filters)) {
            snapshot.upsert_record(std::move(v.record), v.first_answer);
          }
        } else if constexpr (std::is_same_v<T, E::Stations>) {
          snapshot.merge_stations(v.source, std::move(v.samples), v.data_ms);
        } else if constexpr (std::is_same_v<T, E::StationClock>) {
          snapshot.touch_station_clock(v.source, v.data_ms);
        } else if constexpr (std::is_same_v<T, E::Tsunami>) {
          snapshot.upsert_tsunami(std::move(v.info));
        } else if constexpr (std::is_same_v<T, E::Volcano>) {
          apply_volcano(snapshot, std::move(v.notice));
        } else {
          // A new kind of event fails to compile here until it gets a branch of its own.
          static_assert(std::is_same_v<T, E::Typhoons>);
          snapshot.replace_typhoons(std::move(v.list));
        }
      },
      std::move(event.value));
  return merge;
}

}  // namespace tesk_net
