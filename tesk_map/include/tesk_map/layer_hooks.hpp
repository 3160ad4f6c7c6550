#pragma once
// What the map viewport asks of the layers it draws but does not implement:
// the vector basemap, the fault lines, the raster tiles, the tsunami coast and
// the station, volcano and typhoon overlays. The viewport owns one object per
// hook (an empty hook draws nothing) and calls it on the user-interface thread
// once per frame, in the layer order of the map; each layer keeps its own
// loader threads and reports through `poll`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "tesk_core/model.hpp"
#include "tesk_core/station_freshness.hpp"
#include "tesk_map/basemap_style.hpp"
#include "tesk_map/label_ink.hpp"
#include "tesk_map/mesh.hpp"
#include "tesk_map/paint_quality.hpp"
#include "tesk_map/projection.hpp"
#include "tesk_map/typhoon_hover.hpp"

namespace tesk_map {

namespace marker_icons {
struct MarkerIcons;
}

// The vector basemap (world, national and regional outlines).
class BasemapLayer {
 public:
  virtual ~BasemapLayer() = default;
  // Installs what the loader has delivered, without blocking; true when
  // something new was installed (the viewport then repaints within 50 ms).
  virtual bool poll() = 0;
  // Paints the outlines for the view into `painter` (clipped to the map) at
  // full quality; keeps the drawn mesh as `cached_mesh`.
  virtual void paint(ImDrawList& painter, const projection::ViewCtx& view,
                     const VectorStyle& style, PaintQuality quality) = 0;
  // The mesh of the last paint; none before the first paint and after the
  // geometry was cleared or reloaded.
  virtual SharedMesh cached_mesh() const = 0;
  // Changes with every load or clear, so a still view notices new data.
  virtual std::uint64_t generation() const = 0;
};

// The active fault lines.
class FaultLayer {
 public:
  virtual ~FaultLayer() = default;
  // Takes finished background rebuilds; true when a new mesh was accepted
  // (the viewport then repaints within 16 ms).
  virtual bool poll() = 0;
  virtual void paint(ImDrawList& painter, const projection::ViewCtx& view, bool dark,
                     PaintQuality quality, bool moving) = 0;
  virtual SharedMesh cached_mesh() const = 0;
  virtual std::uint64_t generation() const = 0;
};

// The raster tile cache (flat map only).
class TileLayer {
 public:
  virtual ~TileLayer() = default;
  // Returns a repaint delay in ms while tiles are still arriving.
  virtual std::optional<int> paint(ImDrawList& painter, const ImRect& rect, double center_lon,
                                   double center_lat, double zoom) = 0;
  // The map's background colour of the frame, which the squares of missing
  // tiles are drawn to match.
  virtual void set_background(Rgba /*map_bg*/) {}
  // Set before each paint: whether the camera is flying. The views a flight
  // passes are gone before their tiles could arrive, so none are fetched for
  // them; the flight's last view is.
  virtual void set_camera_flying(bool /*flying*/) {}
  // Drops every tile and pending request.
  virtual void clear() = 0;
  // Capacity in tiles, already held within 64..800 by the viewport.
  virtual void set_capacity(std::size_t slots) = 0;
};

// The Japanese tsunami coast, coloured by the areas of the current notice.
class CoastLayer {
 public:
  virtual ~CoastLayer() = default;
  // Returns a repaint delay in ms while the coast blinks.
  virtual std::optional<int> paint(ImDrawList& painter, const projection::ViewCtx& view,
                                   std::span<const tesk_core::TsunamiArea> areas,
                                   std::int64_t now_ms) = 0;
};

// Real-time station readings, those of stale networks faded; keeps its own
// cache of unfelt station dots.
class StationLayer {
 public:
  virtual ~StationLayer() = default;
  virtual void paint(ImDrawList& painter, const projection::ViewCtx& view,
                     std::span<const tesk_core::StationSample> stations,
                     std::optional<std::string_view> highlight_code,
                     const marker_icons::MarkerIcons& icons, PaintQuality quality,
                     const overlay::LabelInk& ink, const tesk_core::StationStaleness& staleness) = 0;
};

// Volcano notices.
class VolcanoLayer {
 public:
  virtual ~VolcanoLayer() = default;
  virtual void paint(ImDrawList& painter, const projection::ViewCtx& view,
                     std::span<const tesk_core::VolcanoNotice> volcanoes, bool volcano_selected,
                     std::size_t selected_index, const overlay::LabelInk& ink) = 0;
};

// Typhoon tracks and forecasts; reports the track point under the pointer.
class TyphoonLayer {
 public:
  virtual ~TyphoonLayer() = default;
  virtual std::optional<overlay::TyphoonHoverHit> paint(
      ImDrawList& painter, const projection::ViewCtx& view,
      std::span<const tesk_core::TyphoonInfo> typhoons, std::string_view forecast_agency,
      std::optional<ImVec2> hover) = 0;
};

}  // namespace tesk_map
