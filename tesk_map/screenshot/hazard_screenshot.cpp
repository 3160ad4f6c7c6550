// Draws the hazard layers with the shipped files in a real window (SDL2,
// OpenGL 3, the toolkit's own backends): the active faults over Japan, a
// typhoon with its wind areas and tracks, and a tsunami notice on the
// Japanese coast. Reads the frames back, checks that each layer's colours are
// on screen where they belong, and writes the frames to the paths given
// (faults, typhoon, tsunami). Exit 0 on success, 1 on a failed check, 77
// (skipped) without a display.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gl_window.hpp"
#include "tesk_map/fault_lines.hpp"
#include "tesk_map/map_viewport.hpp"
#include "tesk_map/station_overlay.hpp"
#include "tesk_map/tsunami_coast.hpp"
#include "tesk_map/typhoon_overlay.hpp"
#include "tesk_map/vector_basemap.hpp"

namespace {

using namespace tesk_map::screenshot;

constexpr char kName[] = "hazard screenshot";
constexpr int kWidth = 1280;
constexpr int kHeight = 800;
// Inside the coast's shown seconds (not the first of five).
constexpr std::int64_t kShownMs = 1'790'000'002'500;

int count_where(const Frame& px, bool (*pred)(Rgb8)) {
  int n = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) n += pred(px.at(x, y)) ? 1 : 0;
  }
  return n;
}

int fail(const char* what) { return tesk_map::screenshot::fail(kName, what); }

tesk_core::TyphoonInfo typhoon() {
  tesk_core::TyphoonInfo t;
  t.id = "2614";
  t.name = "Test";
  t.grade = "超强台风";
  t.power = 17;
  for (int k = 0; k < 12; ++k) {
    tesk_core::TyphoonTrackPoint p;
    p.lon = 134.0 - k * 0.6;
    p.lat = 17.0 + k * 0.8;
    p.grade = k < 4 ? "强热带风暴" : (k < 8 ? "台风" : "超强台风");
    p.power = k < 4 ? 10 : (k < 8 ? 13 : 17);
    p.time = "2026-09-0" + std::to_string(1 + k / 4);
    t.points.push_back(p);
  }
  auto& last = t.points.back();
  last.radius7 = tesk_core::TyphoonQuadrants{420, 380, 300, 340};
  last.radius10 = tesk_core::TyphoonQuadrants{180, 160, 120, 0};
  last.radius12 = tesk_core::TyphoonQuadrants{80, 70, 60, 70};
  const char* agencies[] = {"中国", "日本", "美国"};
  for (int f = 0; f < 3; ++f) {
    tesk_core::TyphoonForecast fc;
    fc.agency = agencies[f];
    for (int k = 0; k < 6; ++k) {
      fc.points.push_back({"", "", last.lon - k * (0.5 - f * 0.15), last.lat + k * (0.7 + f * 0.1), 0});
    }
    last.forecasts.push_back(fc);
  }
  t.lon = last.lon;
  t.lat = last.lat;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  // Given one path, the other two frames go beside it.
  const std::filesystem::path first = argc > 1 ? argv[1] : "map_faults.png";
  const std::string faults_path = first.string();
  const std::string typhoon_path = argc > 2 ? argv[2] : (first.parent_path() / "map_typhoon.png").string();
  const std::string tsunami_path = argc > 3 ? argv[3] : (first.parent_path() / "map_tsunami.png").string();
  GlWindow window(kName, kWidth, kHeight);
  if (!window.ok()) return kSkipped;

  int status = 0;
  {
    namespace vb = tesk_map::vector_basemap;
    const std::filesystem::path geodata = std::filesystem::path(TESK_SOURCE_DIR) / "resources" / "geodata";
    // As the shell installs them: the basemap loads in the background, the
    // faults and the coast on this thread.
    auto basemap = std::make_unique<vb::VectorBasemap>();
    vb::VectorBasemap& base = *basemap;
    base.load_dir(geodata, false);
    auto faults = std::make_unique<tesk_map::fault_lines::FaultLines>();
    faults->load_dir(geodata);
    auto coast = std::make_unique<tesk_map::tsunami_coast::TsunamiCoast>();
    coast->load_dir(geodata);
    tesk_map::MapViewport vp;
    vp.basemap = std::move(basemap);
    vp.faults = std::move(faults);
    vp.coast = std::move(coast);
    vp.station_layer = std::make_unique<tesk_map::overlay::StationOverlay>();
    vp.volcano_layer = std::make_unique<tesk_map::overlay::VolcanoOverlay>();
    vp.typhoon_layer = std::make_unique<tesk_map::overlay::TyphoonOverlay>();
    // Central Japan at a zoom where every level is drawn unthinned.
    vp.center_lon = 137.8;
    vp.center_lat = 36.3;
    vp.zoom = 6.3;

    Frame px(kWidth, kHeight);
    const auto frame = [&](const tesk_map::MapFrameInput& in) {
      window.draw([&] { draw_full_window(vp, in, kWidth, kHeight); }, px);
    };
    tesk_map::MapFrameInput in;
    in.now_ms = kShownMs;
    in.show_faults = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (base.status() != vb::BasemapStatus::Done && std::chrono::steady_clock::now() < until) {
      frame(in);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (base.status() != vb::BasemapStatus::Done) return fail("basemap did not load");
    frame(in);
    frame(in);
    write_png(kName, faults_path.c_str(), px);
    // The global fault colour (196, 106, 74) at alpha 160 over the dark map.
    const int fault_px = count_where(px, [](Rgb8 c) { return c.r > 110 && c.r > c.g + 35 && c.g > c.b; });
    if (fault_px < 1500) status = fail("too few fault pixels over Japan");

    const std::vector<tesk_core::TyphoonInfo> typhoons = {typhoon()};
    tesk_map::MapFrameInput ty = in;
    ty.show_faults = false;
    ty.typhoons = typhoons;
    ty.forecast_agency = "全部";
    vp.center_lon = 129.0;
    vp.center_lat = 24.5;
    vp.zoom = 5.6;
    frame(ty);
    frame(ty);
    write_png(kName, typhoon_path.c_str(), px);
    // The force-7 area's green fill over the sea.
    const int wind_px = count_where(px, [](Rgb8 c) { return c.g > c.r + 20 && c.g > c.b + 20; });
    if (status == 0 && wind_px < 15000) status = fail("too few wind-area pixels");

    tesk_core::TsunamiInfo notice;
    notice.grade = "Warning";
    notice.areas = {{"北海道太平洋沿岸東部", "Warning"},    {"北海道太平洋沿岸中部", "Watch"},
                    {"青森県太平洋沿岸", "Warning"},        {"岩手県", "MajorWarning"},
                    {"宮城県", "MajorWarning"},             {"福島県", "Warning"},
                    {"茨城県", "Warning"},                  {"千葉県九十九里・外房", "Watch"},
                    {"伊豆諸島", "Watch"},                  {"小笠原諸島", "Forecast"},
                    {"東京湾内湾", "Forecast"},             {"相模湾・三浦半島", "Watch"}};
    tesk_map::MapFrameInput ts = in;
    ts.show_faults = false;
    ts.tsunami = &notice;
    vp.center_lon = 141.0;
    vp.center_lat = 38.5;
    vp.zoom = 5.4;
    frame(ts);
    frame(ts);
    write_png(kName, tsunami_path.c_str(), px);
    const int major_px = count_where(px, [](Rgb8 c) { return c.r > 170 && c.g < 40 && c.b > 170; });
    const int warn_px = count_where(px, [](Rgb8 c) { return c.r > 220 && c.g < 40 && c.b < 40; });
    const int watch_px = count_where(px, [](Rgb8 c) { return c.r > 220 && c.g > 220 && c.b < 60; });
    if (status == 0 && (major_px < 300 || warn_px < 300 || watch_px < 200)) {
      std::fprintf(stderr, "major %d warning %d watch %d\n", major_px, warn_px, watch_px);
      status = fail("the notice's coast is not drawn in its grades' colours");
    }
    // The first second of five hides the coast.
    ts.now_ms = 1'790'000'000'500;
    frame(ts);
    if (status == 0 && count_where(px, [](Rgb8 c) { return c.r > 170 && c.g < 40 && c.b > 170; }) > 0) {
      status = fail("the coast shows in its hidden second");
    }
  }
  return status;
}
