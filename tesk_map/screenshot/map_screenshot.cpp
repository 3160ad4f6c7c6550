// Draws the map viewport with a live warning in a real window (SDL2, OpenGL 3,
// the toolkit's own backends), reads the frame back and checks that the
// warning is where it belongs: the epicentre cross at the centre, the S front
// in the level's colour at the radius the travel table gives, the marker
// textures uploaded. Writes the frame to the path given as its argument.
// Exit 0 on success, 1 on a failed check, 77 (skipped) without a display.

#include <imgui.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gl_window.hpp"
#include "tesk_core/palette.hpp"
#include "tesk_map/map_viewport.hpp"

namespace {

using namespace tesk_map::screenshot;

constexpr char kName[] = "map screenshot";
constexpr int kWidth = 960;
constexpr int kHeight = 640;
constexpr std::int64_t kNow = 1'700'000'000'000;

tesk_travel::TravelEngine engine() {
  tesk_travel::TravelTable t;
  t.depths_km = {0.0, 700.0};
  for (double d = 0.0; d <= 5000.0; d += 50.0) t.distances_km.push_back(d);
  std::vector<double> p;
  std::vector<double> s;
  for (double d : t.distances_km) {
    p.push_back(d / 6.0);
    s.push_back(d / 3.5);
  }
  t.p_times_s = {p, p};
  t.s_times_s = {s, s};
  tesk_travel::TravelEngine e;
  e.primary = std::move(t);
  return e;
}

// Any pixel within `r` of (x, y) close to `want`.
bool any_near(const Frame& px, int x, int y, int r, Rgb8 want, int tol) {
  for (int dy = -r; dy <= r; ++dy) {
    for (int dx = -r; dx <= r; ++dx) {
      const int xx = x + dx;
      const int yy = y + dy;
      if (xx < 0 || yy < 0 || xx >= kWidth || yy >= kHeight) continue;
      if (near(px.at(xx, yy), want, tol)) return true;
    }
  }
  return false;
}

int fail(const char* what) { return tesk_map::screenshot::fail(kName, what); }

}  // namespace

int main(int argc, char** argv) {
  const char* out_path = argc > 1 ? argv[1] : "map_screenshot.png";
  GlWindow window(kName, kWidth, kHeight);
  if (!window.ok()) return kSkipped;

  int status = 0;
  {
    const auto travel = engine();
    tesk_core::EewReport r;
    r.source = "wolfx-jma-eew";
    r.event_id = "20260101000000";
    r.place = "Noto Peninsula";
    r.magnitude = 7.6;
    r.depth_km = 10.0;
    r.lat = 37.5;
    r.lon = 137.3;
    r.level = 9;
    r.origin_ms = kNow - 60'000;  // S about 210 km out
    const std::vector<tesk_core::EewReport> live = {r};

    tesk_map::MapViewport vp;
    vp.center_lon = r.lon;
    vp.center_lat = r.lat;
    vp.zoom = 6.0;
    tesk_map::MapFrameInput in;
    in.focus = &live[0];
    in.marker_eews = live;
    in.wave_eews = live;
    in.travel = &travel;
    in.now_ms = kNow;  // an even half-second: the markers are shown
    in.home = tesk_map::LonLat{139.7, 35.7};

    Frame px(kWidth, kHeight);
    const auto draw = [&](const char* path) {
      for (int frame = 0; frame < 3; ++frame) {
        window.draw(
            [&] {
              draw_full_window(vp, in, kWidth, kHeight);
              // The badges along the bottom edge, to see the textures.
              ImDrawList* fg = ImGui::GetForegroundDrawList();
              float x = 4.0f;
              for (std::uint8_t level = 0; level <= 9; ++level) {
                if (auto it = vp.icons.shindo_inst.find(level); it != vp.icons.shindo_inst.end()) {
                  fg->AddImage(it->second.id(), ImVec2(x, kHeight - 40.0f), ImVec2(x + 36.0f, kHeight - 4.0f));
                }
                x += 38.0f;
              }
              for (std::uint8_t level = 1; level <= 12; ++level) {
                if (auto it = vp.icons.csis_inst.find(level); it != vp.icons.csis_inst.end()) {
                  fg->AddImage(it->second.id(), ImVec2(x, kHeight - 40.0f), ImVec2(x + 36.0f, kHeight - 4.0f));
                }
                x += 38.0f;
              }
            },
            px);
      }
      write_png(kName, path, px);
    };

    const int cx = kWidth / 2;
    const int cy = kHeight / 2;
    const double s_km = travel.surface_distance_for_elapsed(true, r.depth_km, 60.0);
    const auto rgb = tesk_core::palette::color_for(r.intensity_kind, r.level);
    const Rgb8 s_col{rgb.r, rgb.g, rgb.b};
    const Rgb8 cross_col{0xf1, 0x5a, 0x24};

    draw(out_path);
    if (!vp.icons.cross || vp.icons.shindo_inst.size() != 10 || vp.icons.csis_inst.size() != 12) {
      status = fail("marker textures missing");
    } else if (!any_near(px, cx, cy, 3, cross_col, 24)) {
      status = fail("no epicentre cross at the centre");
    } else {
      // The S front: 60 s along the table, drawn where the flat map puts that
      // many km at this latitude; west of the epicentre (east has the label
      // and the home marker).
      const double m_per_px = 2.0 * tesk_map::kPi * 6371000.0 *
                              std::cos(r.lat * tesk_map::kDegToRad) / (256.0 * std::exp2(6.0));
      const int radius = static_cast<int>(std::lround(s_km * 1000.0 / m_per_px));
      if (!any_near(px, cx - radius, cy, 3, s_col, 40)) status = fail("no S front at its radius");
      if (any_near(px, cx - radius / 2, cy, 2, s_col, 10)) status = fail("S colour inside the front");
    }

    // The same warning on the globe: the front where the globe puts the
    // point that far due west.
    vp.projection = tesk_map::projection::ProjectionMode::Globe;
    vp.center_lon = r.lon;
    vp.center_lat = r.lat;
    const std::string globe_path = std::string(out_path) + ".globe.png";
    draw(globe_path.c_str());
    if (status == 0) {
      const auto view = tesk_map::projection::ViewCtx::make(
          tesk_map::projection::ProjectionMode::Globe, ImRect(0, 0, kWidth, kHeight), r.lon, r.lat,
          vp.zoom);
      const auto west = tesk_map::destination_point(r.lon, r.lat, s_km / 6371.0, 270.0);
      const auto at = view.project(west.lon, west.lat);
      if (!any_near(px, cx, cy, 3, cross_col, 24)) {
        status = fail("globe: no epicentre cross at the centre");
      } else if (!at || !any_near(px, static_cast<int>(at->x), static_cast<int>(at->y), 3, s_col, 40)) {
        status = fail("globe: no S front at its radius");
      }
    }
  }
  return status;
}
