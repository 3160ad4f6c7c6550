#include <type_traits>

#include "tesk_core/agency.hpp"
#include "tesk_net/hub.hpp"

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

}  // namespace

std::optional<tesk_core::EewMerge> apply_event_filtered(tesk_core::AppSnapshot& snapshot, bus::NetEvent event,
                                                        const tesk_config::FiltersConfig* filters) {
  using E = bus::NetEvent;
  std::optional<tesk_core::EewMerge> merge;
  std::visit(
      [&](auto&& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, E::Health>) {
          snapshot.set_health(v.source, v.state);
        } else if constexpr (std::is_same_v<T, E::Eew>) {
          merge = snapshot.upsert_eew(std::move(v.report));
        } else if constexpr (std::is_same_v<T, E::Record>) {
          if (filters == nullptr || record_passes(v.record, *filters)) snapshot.upsert_record(std::move(v.record));
        } else if constexpr (std::is_same_v<T, E::Stations>) {
          snapshot.merge_stations(v.source, std::move(v.samples), v.data_ms);
        } else if constexpr (std::is_same_v<T, E::StationClock>) {
          snapshot.touch_station_clock(v.source, v.data_ms);
        } else if constexpr (std::is_same_v<T, E::Tsunami>) {
          snapshot.upsert_tsunami(std::move(v.info));
        } else if constexpr (std::is_same_v<T, E::Volcano>) {
          snapshot.upsert_volcano(std::move(v.notice));
        } else {
          static_assert(std::is_same_v<T, E::Typhoons>);
          snapshot.replace_typhoons(std::move(v.list));
        }
      },
      std::move(event.value));
  return merge;
}

}  // namespace tesk_net
