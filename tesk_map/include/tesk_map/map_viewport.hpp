#pragma once
// The map widget of the main window. It owns the map's layers, its camera and
// its display settings; once per frame `ui` lays out the map area inside the
// current window, moves the camera by drag and wheel, paints every layer in
// order (background, tiles or globe disk, basemap, faults, tsunami coast,
// stations, records, volcanoes, typhoons, home, warning markers, wave fronts)
// and returns what the user did. The main window sets the display fields each
// frame and drives flights. User-interface thread only; the layers' loader
// threads report through their polls.
//
// Index:
//   [SECTION] frame input and result
//   [SECTION] MapViewport

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "tesk_core/model.hpp"
#include "tesk_map/basemap_style.hpp"
#include "tesk_map/camera.hpp"
#include "tesk_map/geo.hpp"
#include "tesk_map/layer_hooks.hpp"
#include "tesk_map/marker_icons.hpp"
#include "tesk_map/mesh.hpp"
#include "tesk_map/mono_clock.hpp"
#include "tesk_map/paint_quality.hpp"
#include "tesk_map/projection.hpp"
#include "tesk_map/typhoon_hover.hpp"
#include "tesk_travel/engine.hpp"

namespace tesk_map {

// [SECTION] frame input and result

// What the main window hands the map each frame; borrowed for the call.
struct MapFrameInput {
  const tesk_core::EewReport* focus = nullptr;          // the report in the event header
  std::span<const tesk_core::EewReport> wave_eews;      // live warnings that get wave fronts
  std::span<const tesk_core::EewReport> marker_eews;    // live warnings that get markers
  // Beside each of `marker_eews`, the number on its quake's card (0: none).
  std::span<const std::size_t> marker_numbers;
  const tesk_travel::TravelEngine* travel = nullptr;    // when the tables are loaded
  std::int64_t now_ms = 0;                              // epoch ms
  bool show_wave_rings = true;
  std::span<const tesk_core::StationSample> stations;
  // Which stations' networks have stale data (default: none).
  tesk_core::StationStaleness station_staleness;
  std::span<const tesk_core::EqRecord> records;
  std::span<const tesk_core::VolcanoNotice> volcanoes;  // empty when switched off
  bool volcano_selected = false;
  std::size_t selected_index = 0;
  std::span<const tesk_core::TyphoonInfo> typhoons;     // empty when switched off
  std::string_view forecast_agency;
  std::optional<LonLat> home;
  const tesk_core::TsunamiInfo* tsunami = nullptr;
  bool show_faults = false;
  // Told of every text the map draws (the window's font atlas).
  overlay::GlyphSink* glyphs = nullptr;
};

// The map area's interaction this frame (for the context menu and banners).
struct MapResponse {
  ImRect rect;
  bool hovered = false;
  bool clicked = false;            // primary click without a drag
  bool secondary_clicked = false;
  bool dragging = false;
  std::optional<ImVec2> pointer;   // over the map, when known
};

struct MapUiResult {
  std::optional<LonLat> clicked;
  std::optional<overlay::TyphoonHoverHit> typhoon_hover;
  MapResponse response;
  // The map wants to be drawn again within this many ms (layers delivering,
  // the coast blinking); none when it has no wish of its own.
  std::optional<int> repaint_after_ms;
};

// [SECTION] MapViewport

class MapViewport {
 public:
  MapViewport();
  MapViewport(MapViewport&&) noexcept;
  MapViewport& operator=(MapViewport&&) noexcept;
  ~MapViewport();

  // Layers. An empty hook draws nothing (the layer is not built in).
  std::unique_ptr<TileLayer> tile_cache;
  marker_icons::MarkerIcons icons;
  std::unique_ptr<BasemapLayer> basemap;
  std::unique_ptr<FaultLayer> faults;
  std::unique_ptr<CoastLayer> coast;
  std::unique_ptr<StationLayer> station_layer;
  std::unique_ptr<VolcanoLayer> volcano_layer;
  std::unique_ptr<TyphoonLayer> typhoon_layer;
  // Where the marker textures go; the window's OpenGL context by default.
  std::shared_ptr<marker_icons::TextureSink> textures;

  // Camera (flights and holds are driven by the operations below).
  std::optional<camera::CameraFlight> flight;
  std::optional<MonoTime> hold_until;
  double center_lon = 135.0;
  double center_lat = 35.0;
  double zoom = 6.8;

  // Display settings, set by the main window.
  Rgba bg{32, 33, 36, 255};
  VectorStyle vector_style = kDarkVectorStyle;
  float view_px = 720.0f;  // shorter side of the map area last frame, at least 120
  projection::ProjectionMode projection = projection::ProjectionMode::Flat;
  bool user_moved = false;  // the user dragged or wheel-zoomed since the last snap

  // Where a followed warning's epicentre is framed: a spot of the map that
  // the panels drawn over it leave free, in points from the view's centre,
  // and the shorter side of that free part, which the automatic wave zoom
  // fits the front into. Written by the main window once it has laid its
  // panels out; the default is the view's centre and `view_px`.
  struct FocusFrame {
    ImVec2 offset{0.0f, 0.0f};
    float side = 0.0f;  // 0: the view's shorter side
    friend bool operator==(const FocusFrame& a, const FocusFrame& b) {
      return a.offset.x == b.offset.x && a.offset.y == b.offset.y && a.side == b.side;
    }
  };
  FocusFrame focus_frame;
  BasemapMode basemap_mode = BasemapMode::Vector;
  PaintQuality quality = PaintQuality::Balanced;

  // Draws the map into all the space left in the current window, between the
  // toolkit's NewFrame and Render. The window should not scroll with the
  // wheel (ImGuiWindowFlags_NoScrollWithMouse): the wheel zooms the map. The
  // first call rasterises the marker icons into `textures`, so with the
  // default sink the window's OpenGL context must be current.
  MapUiResult ui(const MapFrameInput& in);

  void clear_tile_cache();
  // Held within 64..800.
  void set_tile_capacity(std::size_t slots);
  std::size_t tile_capacity() const { return tile_capacity_; }

  // Flies to (lon, lat), on the globe framing the target off-centre; a target
  // already in view at the same zoom is snapped to and held instead. `zoom`
  // none keeps the current zoom.
  void fly_to(double lon, double lat, std::optional<double> zoom, double base_duration_s);
  // The same with the target exactly in the centre.
  void fly_to_centered(double lon, double lat, std::optional<double> zoom,
                       double base_duration_s);
  // A flight to a warning: (lon, lat) lands at the focus spot (`focus_frame`).
  // With the spot at the view's centre it is `fly_to_centered` when
  // `centred`, else `fly_to`. `zoom` is the flat map's, the scale the
  // warning's fits are made in: on the globe the flight goes to the zoom
  // that shows the ground there at that scale (`zoom_at_flat_scale`).
  void fly_to_focus(double lon, double lat, std::optional<double> zoom, double base_duration_s, bool centred);
  // A flight to what the user picked (a report, volcano or station row, a
  // typhoon): (lon, lat) lands at the focus spot as a warning does, so the
  // panels over the map do not hide it, at this view's own `zoom`; with the
  // spot at the view's centre it is `fly_to_centered`.
  void fly_to_pick(double lon, double lat, std::optional<double> zoom, double base_duration_s);
  // The zoom of this view that shows the ground at `lat` at the scale of the
  // flat map at `flat_zoom`: the same zoom on the flat map, on the globe the
  // zoom with as many points per km near the view's centre in a view of
  // this width, within 2 to 12.
  double zoom_at_flat_scale(double flat_zoom, double lat) const;
  // The view centre that shows (lon, lat) at the focus spot at `zoom`.
  LonLat focus_centre(double lon, double lat, double zoom) const;
  // The side of the part of the map a warning is framed in.
  float focus_side() const { return focus_frame.side > 0.0f ? focus_frame.side : view_px; }
  // The map area as last drawn, in screen points.
  const ImRect& view_rect() const { return view_rect_; }
  // Advances the flight (called by `ui`); true while it continues.
  bool tick_flight();
  // True while flying or holding: the main window repaints fast then.
  bool wants_anim_repaint() const;
  // One step of the slow zoom-out that keeps a growing wave front in view,
  // with an optional glide of the centre towards (lon, lat).
  void apply_linear_zoom_out(bool first, bool recentre, double target_zoom, double rate,
                             double frame_time_s, double lon, double lat);

  // Tests run flights and blinking on a clock of their own.
  void set_clock(const MonoClock& clock) { clock_ = &clock; }
  const MonoClock& clock() const { return *clock_; }
  // The basemap and fault meshes replayed while the view is still.
  std::span<const SharedMesh> static_meshes() const;

 private:
  void start_flight(double lon, double lat, std::optional<double> zoom, double base_duration_s,
                    bool framed);
  // To the focus spot; `framed` as `fly_to` where the spot is the centre.
  void fly_to_spot(double lon, double lat, std::optional<double> zoom, double base_duration_s, bool framed);
  double lat_limit() const;
  std::uint64_t static_key(const ImRect& rect, bool vector_visible, bool show_faults) const;

  const MonoClock* clock_;
  std::optional<std::vector<SharedMesh>> static_meshes_;
  std::uint64_t static_key_ = 0;
  std::size_t tile_capacity_ = 256;  // the tile cache's own default
  ImVec2 drag_seen_{0.0f, 0.0f};  // drag distance already applied this press
  ImRect view_rect_{0.0f, 0.0f, 720.0f, 720.0f};
};

}  // namespace tesk_map
