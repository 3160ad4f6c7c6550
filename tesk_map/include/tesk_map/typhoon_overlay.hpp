#pragma once
// Volcano notices and typhoons on the map: volcanoes as orange triangles (the
// one selected in the sidebar larger and labelled); typhoons with the wind
// areas of their latest point, past track, forecast tracks, track points and
// current position, reporting the point under the pointer. Immediate mode:
// nothing is kept between frames. User-interface thread only.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <imgui.h>

#include "tesk_core/model.hpp"
#include "tesk_map/layer_hooks.hpp"
#include "tesk_map/projection.hpp"
#include "tesk_map/typhoon_hover.hpp"

namespace tesk_map::overlay {

void paint_volcanoes(ImDrawList& painter, const projection::ViewCtx& view,
                     std::span<const tesk_core::VolcanoNotice> volcanoes, bool volcano_selected,
                     std::size_t selected_index, const LabelInk& ink);

// The wind radius (km) of a quadrant set at a bearing (degrees clockwise from
// north): each quadrant's radius, eased into the next over its last 12°; a
// quadrant without wind takes the next one's, else the largest.
double wind_quad_radius(const tesk_core::TyphoonQuadrants& q, double bearing_deg);

// Draws one wind area around (lon, lat).
void paint_wind_quad(ImDrawList& painter, const projection::ViewCtx& view,
                     const tesk_core::TyphoonQuadrants& q, ImU32 fill, ImU32 outline, double lon,
                     double lat);

// The forecast-agency setting: empty or "全部" means all agencies.
bool forecast_all_agencies(std::string_view setting);
// Whether a forecast's agency is the one the setting names.
bool agency_matches(std::string_view agency, std::string_view setting);

std::optional<TyphoonHoverHit> paint_typhoons(ImDrawList& painter, const projection::ViewCtx& view,
                                              std::span<const tesk_core::TyphoonInfo> typhoons,
                                              std::string_view forecast_agency,
                                              std::optional<ImVec2> pointer);

class VolcanoOverlay final : public VolcanoLayer {
 public:
  void paint(ImDrawList& painter, const projection::ViewCtx& view,
             std::span<const tesk_core::VolcanoNotice> volcanoes, bool volcano_selected,
             std::size_t selected_index, const LabelInk& ink) override {
    paint_volcanoes(painter, view, volcanoes, volcano_selected, selected_index, ink);
  }
};

class TyphoonOverlay final : public TyphoonLayer {
 public:
  std::optional<TyphoonHoverHit> paint(ImDrawList& painter, const projection::ViewCtx& view,
                                       std::span<const tesk_core::TyphoonInfo> typhoons,
                                       std::string_view forecast_agency,
                                       std::optional<ImVec2> hover) override {
    return paint_typhoons(painter, view, typhoons, forecast_agency, hover);
  }
};

}  // namespace tesk_map::overlay
