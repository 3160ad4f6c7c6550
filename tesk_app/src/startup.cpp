/*
 * Settles from the settings what the program starts with and reloads after a save: whether a
 * network hub is needed, where map data and station files lie, and which rows the spread table
 * holds. The functions keep no state of their own. Paths are worked out against a root the caller
 * passes or the program's resource root, while the spread table is compared with the stored copy
 * and replaced only when it differs.
 */
#include "tesk_app/startup.hpp"

#include "tesk_app/resource_root.hpp"
#include "tesk_util/text.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel {

bool hub_rule(const tesk_config::SourcesConfig& s) {
  const auto& w = s.wolfx;
  // The feed's own switch is not enough: with it on, all eight types off and no other source
  // enabled, the rule is false and a save leaves the hub empty.
  const bool wolfx_type_on =
      w.jma_eew || w.sc_eew || w.fj_eew || w.cq_eew || w.cenc_eew || w.cwa_eew || w.cenc_eqlist || w.jma_eqlist;
  return s.tesk.enabled || s.tesk.station_enabled || s.stations.jma_enabled || s.stations.snet_enabled ||
         s.stations.kma_enabled || (w.enabled && wolfx_type_on) || s.p2pquake.enabled || s.fssn.enabled ||
         s.pancakes.enabled || s.typhoon.enabled;
}

std::filesystem::path resolve_geodata_dir(std::string_view dir, const std::filesystem::path& root) {
  std::filesystem::path p{std::string(dir)};
  if (p.is_absolute()) return p;
  // Joining an empty path would leave a trailing separator on the root, so the root is returned as
  // it is.
  if (dir.empty()) return root;
  return root / p;
}

std::filesystem::path resolve_geodata_dir(std::string_view dir) {
  std::filesystem::path p{std::string(dir)};
  // An absolute path is returned before the resource root is looked up.
  if (p.is_absolute()) return p;
  return resolve_geodata_dir(dir, resource_root());
}

tesk_core::ListKind focus_kind_for_tab(std::string_view tab) {
  const std::string lower = tesk_util::text::ascii_lower(tab);
  if (lower == "record" || lower == "records") return tesk_core::ListKind::Record;
  if (lower == "station") return tesk_core::ListKind::Station;
  if (lower == "volcano") return tesk_core::ListKind::Volcano;
  return tesk_core::ListKind::Eew;
}

bool token_looks_valid(const std::optional<std::string>& token, std::string_view prefix) {
  if (!token) return false;
  // Only the prefix is checked, after trimming, so a token equal to the prefix passes.
  const std::string_view t = tesk_util::text::trim(*token);
  return t.size() >= prefix.size() && t.starts_with(prefix);
}

std::vector<tesk_core::MagSpreadPoint> sorted_spread_rows(std::span<const tesk_core::MagSpreadPoint> rows) {
  // A row without a number stays where it was; the numbered rows are sorted
  // into the remaining places. This keeps the comparison a strict weak order.
  std::vector<tesk_core::MagSpreadPoint> numbered;
  numbered.reserve(rows.size());
  for (const auto& r : rows) {
    if (!std::isnan(r.min_magnitude)) numbered.push_back(r);
  }
  // Stable, so rows with equal magnitudes keep their configured order. Minimums of 5, NaN, 3 come
  // out as 3, NaN, 5.
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const auto& a, const auto& b) { return a.min_magnitude < b.min_magnitude; });
  std::vector<tesk_core::MagSpreadPoint> out;
  out.reserve(rows.size());
  auto next = numbered.begin();
  for (const auto& r : rows) {
    // The same NaN test filled the numbered rows, so the iterator cannot run past their end.
    out.push_back(std::isnan(r.min_magnitude) ? r : *next++);
  }
  return out;
}

bool sync_spread_points(std::vector<tesk_core::MagSpreadPoint>& stored,
                        std::span<const tesk_core::MagSpreadPoint> configured) {
  std::vector<tesk_core::MagSpreadPoint> sorted = sorted_spread_rows(configured);
  // operator== on doubles: a NaN field makes the rows unequal, as intended.
  if (std::ranges::equal(sorted, stored)) return false;
  stored = std::move(sorted);
  return true;
}

std::optional<std::filesystem::path> stations_dir_of(const std::filesystem::path& media_dir) {
  std::filesystem::path dir = media_dir / "stations";
  std::error_code ec;
  // With the error code, a failed lookup gives no directory instead of throwing.
  if (std::filesystem::is_directory(dir, ec)) return dir;
  return std::nullopt;
}

}  // namespace quorvel
