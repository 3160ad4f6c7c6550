#include "tesk_map/map_viewport.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "key_hasher.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_map/overlay.hpp"
#include "tesk_util/num.hpp"
#include "tesk_util/text.hpp"

namespace tesk_map {
namespace {

using projection::ProjectionMode;
using projection::ViewCtx;

// The wheel arrives in notches; the zoom rule is written in points, at 50
// points per notch (0.1 zoom level).
constexpr float kWheelPointsPerNotch = 50.0f;
constexpr double kWheelZoomPerPoint = 0.002;
constexpr double kMinZoom = 2.0;
constexpr double kMaxZoom = 12.0;
constexpr auto kSnapHold = std::chrono::milliseconds(camera::kSnapHoldMs);
constexpr auto kFlightHold = std::chrono::milliseconds(camera::kFlightHoldMs);
constexpr ImU32 kGlobeRim = IM_COL32(85, 88, 96, 255);
constexpr int kBasemapRepaintMs = 50;
constexpr int kFaultRepaintMs = 16;

void hash_rgba(KeyHasher& h, Rgba c) {
  h.u64(4);
  const std::uint8_t b[4] = {c.r, c.g, c.b, c.a};
  h.bytes(b, 4);
}

void request_repaint(std::optional<int>& slot, std::optional<int> ms) {
  if (!ms) return;
  slot = slot ? std::min(*slot, *ms) : *ms;
}

}  // namespace

MapViewport::MapViewport()
    : textures(marker_icons::make_gl_texture_sink()), clock_(&SteadyMonoClock::instance()) {}
MapViewport::MapViewport(MapViewport&&) noexcept = default;
MapViewport& MapViewport::operator=(MapViewport&&) noexcept = default;
MapViewport::~MapViewport() = default;

std::span<const SharedMesh> MapViewport::static_meshes() const {
  if (!static_meshes_) return {};
  return *static_meshes_;
}

double MapViewport::lat_limit() const {
  return projection == ProjectionMode::Globe ? kGlobeLatLimit : kFlatLatLimit;
}

void MapViewport::clear_tile_cache() {
  if (tile_cache) tile_cache->clear();
}

void MapViewport::set_tile_capacity(std::size_t slots) {
  tile_capacity_ = std::clamp<std::size_t>(slots, 64, 800);
  if (tile_cache) tile_cache->set_capacity(tile_capacity_);
}

// ---------------------------------------------------------------------------
// Camera

void MapViewport::fly_to(double lon, double lat, std::optional<double> z, double base_s) {
  start_flight(lon, lat, z, base_s, true);
}

void MapViewport::fly_to_centered(double lon, double lat, std::optional<double> z,
                                  double base_s) {
  start_flight(lon, lat, z, base_s, false);
}

double MapViewport::zoom_at_flat_scale(double flat_zoom, double lat) const {
  if (projection != ProjectionMode::Globe || !std::isfinite(flat_zoom)) return flat_zoom;
  // Near the view's centre the globe shows w / (sqrt(3) * altitude) points
  // per km, the altitude being 2^(6.5 - zoom) Earth radii; the flat map
  // 256 * 2^zoom / (2 pi R cos lat). Equal scales differ by a fixed number
  // of zoom levels, which grows as the window narrows: the globe scales
  // with the view's width, the flat map does not.
  const double at_lat = std::isfinite(lat) ? std::clamp(lat, -kFlatLatLimit, kFlatLatLimit) : 0.0;
  const double cos_lat = std::cos(at_lat * kDegToRad);
  const double width = std::fmax(view_rect_.GetWidth(), 1.0f);
  const double shift = std::log2(256.0 * 1.7320508075688772 / (2.0 * kPi * cos_lat * width));
  return std::clamp(6.5 + flat_zoom + shift, kMinZoom, kMaxZoom);
}

void MapViewport::fly_to_focus(double lon, double lat, std::optional<double> z, double base_s, bool centred) {
  if (z) z = zoom_at_flat_scale(*z, lat);
  fly_to_spot(lon, lat, z, base_s, !centred);
}

void MapViewport::fly_to_pick(double lon, double lat, std::optional<double> z, double base_s) {
  fly_to_spot(lon, lat, z, base_s, false);
}

void MapViewport::fly_to_spot(double lon, double lat, std::optional<double> z, double base_s, bool framed) {
  if (focus_frame.offset.x == 0.0f && focus_frame.offset.y == 0.0f) {
    start_flight(lon, lat, z, base_s, framed);
    return;
  }
  // Off the view's centre the globe's own off-centre framing would move the
  // target back under the panels: the spot decides alone.
  const double to_zoom = tesk_util::num::clamp_nan(z.value_or(zoom), kMinZoom, kMaxZoom, zoom);
  const LonLat c = focus_centre(lon, lat, to_zoom);
  start_flight(c.lon, c.lat, z, base_s, false);
}

LonLat MapViewport::focus_centre(double lon, double lat, double at_zoom) const {
  if (!std::isfinite(lon) || !std::isfinite(lat)) return {lon, lat};
  if (focus_frame.offset.x == 0.0f && focus_frame.offset.y == 0.0f) return {lon, lat};
  const double z = tesk_util::num::clamp_nan(at_zoom, kMinZoom, kMaxZoom, zoom);
  // The view centred on the point, with its content moved by the offset:
  // the point then lies at the spot. That is exact on the flat map; the
  // globe's panning is linear around the centre and counts a degree of
  // longitude as a degree of arc, so there the miss is panned away until
  // the point lands within half a point of the spot.
  const ViewCtx centred = ViewCtx::make(projection, view_rect_, lon, lat, z);
  LonLat c = centred.pan_by_delta(focus_frame.offset);
  c.lat = std::clamp(c.lat, -lat_limit(), lat_limit());
  if (projection != ProjectionMode::Globe) return c;
  const ImVec2 mid = view_rect_.GetCenter();
  const ImVec2 spot(mid.x + focus_frame.offset.x, mid.y + focus_frame.offset.y);
  for (int i = 0; i < 12; ++i) {
    const ViewCtx view = ViewCtx::make(projection, view_rect_, c.lon, c.lat, z);
    const auto p = view.project(lon, lat);
    if (!p) break;
    const ImVec2 miss(spot.x - p->x, spot.y - p->y);
    if (std::hypot(miss.x, miss.y) < 0.5f) break;
    c = view.pan_by_delta(miss);
    c.lat = std::clamp(c.lat, -lat_limit(), lat_limit());
  }
  return c;
}

void MapViewport::start_flight(double lon, double lat, std::optional<double> z, double base_s,
                               bool framed) {
  // A target without a finite position cannot be flown to; the camera stays.
  if (!std::isfinite(lon) || !std::isfinite(lat)) return;
  // An unusable zoom keeps the current one.
  const double current = tesk_util::num::clamp_nan(zoom, kMinZoom, kMaxZoom, kMinZoom);
  const double to_zoom = tesk_util::num::clamp_nan(z.value_or(zoom), kMinZoom, kMaxZoom, current);
  const bool globe = projection == ProjectionMode::Globe;
  if (globe && framed) {
    const LonLat c = camera::globe_framed_center(lon, lat, to_zoom);
    lon = c.lon;
    lat = c.lat;
  }
  const double limit = lat_limit();
  const double dlon = std::fabs(wrap_lon(lon - center_lon));
  const double d = std::sqrt((lat - center_lat) * (lat - center_lat) + dlon * dlon);
  const MonoTime now = clock_->now();
  if (d < 0.05 && std::fabs(zoom - to_zoom) < 0.12) {
    flight.reset();
    hold_until = now + kSnapHold;
    center_lon = wrap_lon(lon);
    center_lat = std::clamp(lat, -limit, limit);
    zoom = to_zoom;
    user_moved = false;
    return;
  }
  const double floor_s = globe ? 0.85 : 0.55;
  const double cap_s = globe ? camera::kGlobeFlightCapS : camera::kFlatFlightCapS;
  const double divisor = globe ? 9000.0 : 12000.0;
  const double duration =
      std::fmax(std::fmin(cap_s, d * 111.0 / divisor + std::fmax(base_s, floor_s)), 0.05);
  camera::CameraFlight f;
  f.start = now;
  f.from_lon = wrap_lon(center_lon);
  f.from_lat = std::clamp(center_lat, -limit, limit);
  f.from_zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
  f.to_lon = wrap_lon(lon);
  f.to_lat = std::clamp(lat, -limit, limit);
  f.to_zoom = to_zoom;
  f.duration_s = duration;
  f.globe = globe;
  flight = f;
  hold_until.reset();
}

bool MapViewport::tick_flight() {
  const MonoTime now = clock_->now();
  if (hold_until && now >= *hold_until) hold_until.reset();
  if (!flight) return false;
  const camera::FlightSample s = flight->tick(now);
  center_lon = s.lon;
  center_lat = s.lat;
  zoom = s.zoom;
  if (s.finished) {
    center_lon = flight->to_lon;
    center_lat = flight->to_lat;
    zoom = flight->to_zoom;
    flight.reset();
    hold_until = now + kFlightHold;
    return false;
  }
  return true;
}

bool MapViewport::wants_anim_repaint() const {
  if (flight) return true;
  return hold_until && clock_->now() < *hold_until;
}

void MapViewport::apply_linear_zoom_out(bool first, bool recentre, double target_zoom,
                                        double rate, double frame_time_s, double lon,
                                        double lat) {
  if (flight || user_moved) return;
  if (hold_until && clock_->now() < *hold_until) return;
  const double t = std::clamp(target_zoom, kMinZoom, kMaxZoom);
  if (!first && t >= zoom - 0.02) return;
  const double dt = tesk_util::num::clamp_nan(frame_time_s, 0.0001, 0.25, 0.0001);
  if (zoom - 0.02 > t) {
    const double stepped = zoom - tesk_util::num::clamp_nan(rate, 0.05, 2.0, 0.05) * dt;
    zoom = std::clamp(std::fmax(stepped, t), kMinZoom, kMaxZoom);
  }
  if (!(first && recentre)) return;
  if (!std::isfinite(lon) || !std::isfinite(lat)) return;
  const double limit = lat_limit();
  const double tlon = wrap_lon(lon);
  const double tlat = std::clamp(lat, -limit, limit);
  const double dlon = wrap_lon(tlon - center_lon);
  const double dlat = tlat - center_lat;
  if (std::fabs(dlon) <= 0.05 && std::fabs(dlat) <= 0.05) return;
  const double k = std::clamp(1.0 - std::pow(0.8200000000000001, 30.0 * dt), 0.0, 1.0);
  center_lon = wrap_lon(center_lon + dlon * k);
  center_lat = std::clamp(center_lat + dlat * k, -limit, limit);
}

// ---------------------------------------------------------------------------
// Frame

std::uint64_t MapViewport::static_key(const ImRect& rect, bool vector_visible,
                                      bool show_faults) const {
  using tesk_util::num::saturating_cast;
  KeyHasher h;
  h.f64(center_lon);
  h.f64(center_lat);
  h.f64(zoom);
  h.i32(saturating_cast<std::int32_t>(rect.GetWidth()));
  h.i32(saturating_cast<std::int32_t>(rect.GetHeight()));
  h.i32(saturating_cast<std::int32_t>(rect.Min.x));
  h.i32(saturating_cast<std::int32_t>(rect.Min.y));
  h.u64(static_cast<std::uint64_t>(projection));
  h.u64(static_cast<std::uint64_t>(quality));
  hash_rgba(h, bg);
  hash_rgba(h, vector_style.fill);
  hash_rgba(h, vector_style.outline);
  hash_rgba(h, vector_style.border);
  h.u8(vector_visible ? 1 : 0);
  h.u8(show_faults ? 1 : 0);
  // The layers' data: a load or clear changes what the same view shows.
  h.u64(basemap ? basemap->generation() : 0);
  h.u64(faults ? faults->generation() : 0);
  return h.value();
}

MapUiResult MapViewport::ui(const MapFrameInput& in) {
  MapUiResult result;

  // The main window writes the camera directly (the default view, a restore
  // after a save); a value no operation here could produce would put every
  // marker at a wrong place, so it is brought back to the start view.
  if (!std::isfinite(center_lon) || !std::isfinite(center_lat)) {
    center_lon = 135.0;
    center_lat = 35.0;
  }
  // Only out-of-range values are touched: wrapping changes the last bit of
  // some in-range ones, which would change the static key every frame.
  if (!(center_lon > -180.0 && center_lon <= 180.0)) center_lon = wrap_lon(center_lon);
  center_lat = std::clamp(center_lat, -lat_limit(), lat_limit());
  zoom = tesk_util::num::clamp_nan(zoom, kMinZoom, kMaxZoom, 6.8);

  // What the loader threads finished since the last frame; a new layer
  // invalidates the replayed static meshes.
  if (basemap && basemap->poll()) {
    request_repaint(result.repaint_after_ms, kBasemapRepaintMs);
    static_meshes_.reset();
  }
  if (faults && faults->poll()) {
    request_repaint(result.repaint_after_ms, kFaultRepaintMs);
    static_meshes_.reset();
  }
  if (textures) icons.ensure(textures);
  tick_flight();
  const bool flying_after_tick = flight.has_value();

  // Layout: everything left in the window, sensing clicks and drags.
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 size(std::fmax(avail.x, 1.0f), std::fmax(avail.y, 1.0f));
  const bool pressed = ImGui::InvisibleButton(
      "##quorvel_map", size, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  const bool active = ImGui::IsItemActive();
  const ImRect rect(origin, ImVec2(origin.x + size.x, origin.y + size.y));
  view_px = std::fmax(std::fmin(rect.GetWidth(), rect.GetHeight()), 120.0f);
  view_rect_ = rect;
  const ImGuiIO& io = ImGui::GetIO();
  const std::optional<ImVec2> pointer =
      ImGui::IsMousePosValid(&io.MousePos) ? std::optional<ImVec2>(io.MousePos) : std::nullopt;

  // Input, read against the view as it was before this frame's changes.
  const ViewCtx before = ViewCtx::make(projection, rect, center_lon, center_lat, zoom);
  const bool dragging = active && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
  if (dragging) {
    // The whole distance since the press, less what earlier frames applied,
    // so the drag threshold does not leave the map behind the pointer.
    const ImVec2 total = ImGui::GetMouseDragDelta(ImGuiMouseButton_Left);
    const ImVec2 delta(total.x - drag_seen_.x, total.y - drag_seen_.y);
    drag_seen_ = total;
    flight.reset();
    hold_until.reset();
    user_moved = true;
    const LonLat c = before.pan_by_delta(delta);
    center_lon = c.lon;
    center_lat = std::clamp(c.lat, -lat_limit(), lat_limit());
  } else if (!active) {
    drag_seen_ = ImVec2(0.0f, 0.0f);
  }
  const float wheel_dy = io.MouseWheel * kWheelPointsPerNotch;
  const bool wheeling = wheel_dy != 0.0f && hovered;
  if (wheeling) {
    flight.reset();
    hold_until.reset();
    user_moved = true;
    const double z2 = std::clamp(zoom + kWheelZoomPerPoint * wheel_dy, kMinZoom, kMaxZoom);
    if (std::fabs(z2 - zoom) > 1e-9) {
      if (projection == ProjectionMode::Flat && pointer) {
        // Keep the place under the pointer where it is.
        const LonLat under = before.screen_to_lonlat(*pointer);
        zoom = z2;
        const double world = projection::world_size(z2);
        const ImVec2 c = rect.GetCenter();
        const double x = projection::mercator_x(under.lon, world) - (pointer->x - c.x);
        const double y = projection::mercator_y(under.lat, world) - (pointer->y - c.y);
        center_lon = wrap_lon(x / world * 360.0 - 180.0);
        center_lat =
            std::clamp(projection::mercator_lat(y, world), -kFlatLatLimit, kFlatLatLimit);
      } else {
        zoom = z2;
      }
    }
  }
  const bool moving = dragging || wheeling || flying_after_tick;
  const bool flying_now = flight.has_value();

  // The frame's view and the key under which its static layers are cached.
  const ViewCtx view = ViewCtx::make(projection, rect, center_lon, center_lat, zoom);
  const bool vector_visible =
      basemap_mode != BasemapMode::Tiles || projection == ProjectionMode::Globe;
  const std::uint64_t key = static_key(rect, vector_visible, in.show_faults);

  ImDrawList& painter = *ImGui::GetWindowDrawList();
  painter.PushClipRect(rect.Min, rect.Max, true);

  // Background, then tiles (flat map) or the globe disk.
  painter.AddRectFilled(rect.Min, rect.Max, to_im_col(bg));
  if (projection == ProjectionMode::Flat) {
    if (basemap_mode != BasemapMode::Vector && tile_cache) {
      tile_cache->set_background(bg);
      tile_cache->set_camera_flying(flying_now);
      request_repaint(result.repaint_after_ms,
                      tile_cache->paint(painter, rect, center_lon, center_lat, zoom));
    }
  } else if (view.camera) {
    const float r = static_cast<float>(view.camera->disk_radius_px);
    painter.AddCircleFilled(rect.GetCenter(), r, to_im_col(bg), 0);
    painter.AddCircle(rect.GetCenter(), r, kGlobeRim, 0, 1.2f);
  }

  // Basemap and faults: replayed while the view is still.
  if (!moving && static_meshes_ && !static_meshes_->empty() && static_key_ == key) {
    for (const SharedMesh& m : *static_meshes_) add_mesh(painter, *m);
  } else {
    if (vector_visible && basemap) {
      basemap->paint(painter, view, vector_style, quality);
    }
    if (in.show_faults && faults) {
      const PaintQuality q = flying_after_tick ? lowered_for_flight(quality) : quality;
      faults->paint(painter, view, bg.r < 80, q, moving);
    }
    if (!moving) {
      std::vector<SharedMesh> meshes;
      if (vector_visible && basemap) {
        if (SharedMesh m = basemap->cached_mesh()) meshes.push_back(std::move(m));
      }
      if (in.show_faults && faults) {
        if (SharedMesh m = faults->cached_mesh()) meshes.push_back(std::move(m));
      }
      if (meshes.empty()) {
        static_meshes_.reset();
      } else {
        static_meshes_ = std::move(meshes);
        static_key_ = key;
      }
    } else {
      static_meshes_.reset();
    }
  }

  // Tsunami coast, unless the notice is withdrawn.
  if (in.tsunami && coast && !in.tsunami->is_cancel &&
      !tesk_util::text::ascii_iequals(in.tsunami->grade, "cancel")) {
    request_repaint(result.repaint_after_ms,
                    coast->paint(painter, view, in.tsunami->areas, in.now_ms));
  }

  // What the event header shows, when it is a station or a record: that
  // marker is highlighted.
  std::optional<std::string_view> highlight_code;
  std::optional<std::string_view> highlight_place;
  const bool focus_real = in.focus && !tesk_core::is_pseudo_report(*in.focus);
  if (in.focus) {
    const std::string_view id = in.focus->event_id;
    if (id.starts_with(tesk_core::kStationIdPrefix)) {
      highlight_code = id.substr(tesk_core::kStationIdPrefix.size());
    } else if (id.starts_with(tesk_core::kRecordIdPrefix)) {
      highlight_place = in.focus->place;
    }
  }

  // Stations, records, volcanoes and typhoons, home; volcanoes and typhoons
  // wait while a flight runs, to keep its frames quick.
  overlay::LabelInk ink = overlay::label_ink(bg);
  ink.glyphs = in.glyphs;
  if (station_layer) {
    station_layer->paint(painter, view, in.stations, highlight_code, icons,
                         flying_now ? lowered_for_flight(quality) : quality, ink, in.station_staleness);
  }
  overlay::paint_records(painter, view, in.records, highlight_place, &icons);
  if (!flying_now) {
    if (volcano_layer) {
      volcano_layer->paint(painter, view, in.volcanoes, in.volcano_selected, in.selected_index, ink);
    }
    if (typhoon_layer && !in.typhoons.empty()) {
      const std::optional<ImVec2> hover = hovered ? pointer : std::nullopt;
      result.typhoon_hover =
          typhoon_layer->paint(painter, view, in.typhoons, in.forecast_agency, hover);
    }
  }
  if (in.home) overlay::paint_home(painter, view, &icons, in.home->lon, in.home->lat);

  // Early warnings over everything: markers, then wave fronts with their
  // epicentres.
  const bool blink_on = overlay::blink_phase(in.wave_eews, in.now_ms);
  std::optional<overlay::FocusKey> focus_key;
  if (in.focus) focus_key = overlay::FocusKey{in.focus->event_ref};
  overlay::paint_eew_markers(painter, view, in.marker_eews, in.marker_numbers, focus_key, &icons, blink_on, ink);
  if (in.show_wave_rings) {
    bool focus_drawn = false;
    for (const auto& r : in.wave_eews) {
      if (tesk_core::is_pseudo_report(r)) continue;
      const bool focused = focus_key && focus_key->matches(r);
      focus_drawn = focus_drawn || focused;
      // A withdrawn warning has no wave fronts.
      if (r.is_cancel) continue;
      overlay::paint_wave_overlay(painter, view, &r, in.travel, &icons, focused,
                                  overlay::elapsed_since_origin_s(in.now_ms, r.origin_ms),
                                  blink_on, ink);
    }
    if (focus_real && !focus_drawn) {
      if (in.focus->is_cancel) {
        overlay::paint_marker_only(painter, view, *in.focus, &icons, ink);
      } else {
        overlay::paint_wave_overlay(painter, view, in.focus, in.travel, &icons, true,
                                    overlay::elapsed_since_origin_s(in.now_ms, in.focus->origin_ms),
                                    blink_on, ink);
      }
    }
  } else if (focus_real) {
    const bool listed = std::any_of(in.marker_eews.begin(), in.marker_eews.end(),
                                    [&](const auto& r) { return focus_key->matches(r); });
    if (!listed) overlay::paint_marker_only(painter, view, *in.focus, &icons, ink);
  }
  painter.PopClipRect();

  // Click and response.
  // A release after a drag is the end of a pan, not a click; keyboard
  // activation counts as a primary click.
  const bool primary_click =
      pressed && !io.MouseReleased[ImGuiMouseButton_Right] &&
      io.MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] <
          io.MouseDragThreshold * io.MouseDragThreshold;
  if (primary_click) {
    if (pointer) {
      const LonLat p = view.screen_to_lonlat(*pointer);
      const double limit = lat_limit();
      result.clicked = LonLat{wrap_lon(p.lon), std::clamp(p.lat, -limit, limit)};
    }
  }
  result.response.rect = rect;
  result.response.hovered = hovered;
  result.response.clicked = result.clicked.has_value();
  result.response.secondary_clicked = hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right);
  result.response.dragging = dragging;
  result.response.pointer = hovered ? pointer : std::nullopt;
  return result;
}

}  // namespace tesk_map
