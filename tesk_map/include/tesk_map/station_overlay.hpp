#pragma once
// Real-time station readings on the map: felt stations as intensity badges
// (or coloured dots), strongest on top; unfelt stations as small dots thinned
// on a grid of degrees and capped in number, kept on the flat map as one
// cached mesh that follows pans; the station of the event header ringed and
// labelled. Readings of a network whose data are stale are drawn faded, so a
// frozen or dropped feed never looks like shaking going on. User-interface
// thread only; the viewport owns the cache.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "tesk_core/model.hpp"
#include "tesk_core/station_freshness.hpp"
#include "tesk_map/layer_hooks.hpp"
#include "tesk_map/marker_icons.hpp"
#include "tesk_map/mesh.hpp"
#include "tesk_map/paint_quality.hpp"
#include "tesk_map/projection.hpp"

namespace tesk_map::overlay {

// The flat map's mesh of unfelt dots and the view it was built for.
struct StationCache {
  std::uint64_t key = 0;
  double center_lon = 0.0;  // the centre the vertex positions belong to
  double center_lat = 0.0;
  double zoom = 0.0;
  std::shared_ptr<MapMesh> mesh;
};

// Opacity (of 255) of a picked station's label while its network is stale:
// faded with its badge, less deeply, since 12-px text at the badge's
// opacity is lost on a busy map.
inline constexpr std::uint8_t kStaleLabelAlpha = 160;

struct Thinning {
  double spacing_deg = 0.0;  // 0: none
  std::size_t cap = 0;
};
Thinning station_thinning(PaintQuality quality, double zoom);

bool is_felt(const tesk_core::StationSample& s);
// The level a station is drawn at (JMA 0..9, Chinese 0..12).
std::uint8_t display_level(const tesk_core::StationSample& s);
// "1" … "7" of a JMA display level.
std::string_view jma_level_text(std::uint8_t level);
// Felt order: display level, then value, ascending; values that do not
// compare count as equal. Stable.
void sort_felt(std::vector<std::size_t>& indices, std::span<const tesk_core::StationSample> stations);

void paint_stations(ImDrawList& painter, const projection::ViewCtx& view,
                    std::span<const tesk_core::StationSample> stations,
                    std::optional<std::string_view> highlight_code,
                    const marker_icons::MarkerIcons* icons, PaintQuality quality,
                    StationCache& cache, const LabelInk& ink,
                    const tesk_core::StationStaleness& staleness = {});

void paint_station_dot(ImDrawList& painter, const projection::ViewCtx& view,
                       const marker_icons::MarkerIcons* icons,
                       const tesk_core::StationSample& station, bool highlighted, bool small,
                       float x, float y, const LabelInk& ink, bool stale = false);

// The viewport's station hook.
class StationOverlay final : public StationLayer {
 public:
  void paint(ImDrawList& painter, const projection::ViewCtx& view,
             std::span<const tesk_core::StationSample> stations,
             std::optional<std::string_view> highlight_code,
             const marker_icons::MarkerIcons& icons, PaintQuality quality, const LabelInk& ink,
             const tesk_core::StationStaleness& staleness) override {
    paint_stations(painter, view, stations, highlight_code, &icons, quality, cache, ink, staleness);
  }
  StationCache cache;
};

}  // namespace tesk_map::overlay
