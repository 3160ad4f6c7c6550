// The main window in a real window (SDL, OpenGL, the badge and logo
// textures on the GPU) over a fixed store: a live JMA warning, a CENC
// report, stations, a tsunami notice and a countdown. The screenshot test
// starts it under a virtual X server, photographs the screen and checks the
// header card and clock regions; it runs until the window is closed. Its
// steps are told on stderr (unbuffered, so they survive a kill) and tell a
// test that gave up where the program stood.
//
//   tesk_ui_window_shot <dark|light> [<language>]

#include "tesk_config/config.hpp"
#include "tesk_core/state.hpp"
#include "tesk_ui/main_shell.hpp"
#include "tesk_ui/native_window.hpp"
#include "tesk_util/clock.hpp"

#include <cstdio>
#include <memory>
#include <string>

namespace {

tesk_core::AppSnapshot demo_store() {
  auto snap = tesk_core::AppSnapshot::empty();
  const std::int64_t now = tesk_util::now_ms();

  tesk_core::EewReport jma;
  jma.source = "wolfx-jma-eew";
  jma.event_id = "20261212161000";
  jma.serial = 4;
  jma.place = "石川県能登地方";
  jma.magnitude = 6.8;
  jma.depth_km = 10.0;
  jma.lat = 37.5;
  jma.lon = 137.2;
  jma.origin_ms = now - 4'000;
  jma.intensity_text = "6弱";
  jma.intensity_kind = tesk_core::IntensityKind::Jma;
  jma.level = 7;
  jma.is_warning = true;
  snap.upsert_eew(jma);

  tesk_core::EqRecord cenc;
  cenc.source = "cenc";
  cenc.place = "四川甘孜州泸定县";
  cenc.time_text = "2026-12-12 15:02:11";
  cenc.magnitude = 5.9;
  cenc.depth_km = 16.0;
  cenc.lat = 29.59;
  cenc.lon = 102.08;
  cenc.origin_ms = now - 3'600'000;
  cenc.intensity_kind = tesk_core::IntensityKind::Cn;
  cenc.level = 8;
  cenc.intensity_text = "Ⅷ";
  snap.upsert_record(cenc);

  std::vector<tesk_core::StationSample> stations;
  for (int i = 0; i < 120; ++i) {
    tesk_core::StationSample s;
    s.code = std::to_string(i);
    s.name = "観測点" + std::to_string(i);
    s.lat = 36.0 + (i % 12) * 0.25;
    s.lon = 136.0 + (i / 12) * 0.3;
    s.value = 5.5 - i * 0.07;
    s.level = static_cast<std::uint8_t>(std::max(0, 7 - i / 15));
    stations.push_back(s);
  }
  snap.merge_stations("kmoni", std::move(stations));
  snap.touch_station_clock("kmoni", now);

  tesk_core::TsunamiInfo tsunami;
  tsunami.title = "津波警報";
  tsunami.grade = "Warning";
  tsunami.area_text = "能登、富山県、石川県加賀";
  tsunami.areas.push_back({"能登", "Warning"});
  tsunami.expire_ms = now + 3 * 3'600'000;
  tsunami.issued_ms = now;
  tsunami.priority = 3;
  snap.upsert_tsunami(tsunami);

  snap.countdown_secs = 27;
  snap.local_intensity_kind = tesk_core::IntensityKind::Jma;
  snap.local_intensity_level = 5;
  snap.local_intensity_text = "5弱";
  snap.request_tab(tesk_core::ListKind::Record, tesk_core::FocusBy::Hand);
  return snap;
}

class ShotApp final : public tesk_ui::App {
 public:
  ShotApp(std::string theme, std::string language) : snap_(demo_store()) {
    config_.ui.theme = std::move(theme);
    config_.ui.language = std::move(language);
    config_.ui.show_nied_clock = true;
    shell_.show_nied_clock = true;
    shell_.home_lat = 36.6;
    shell_.home_lon = 136.6;
    shell_.map.center_lat = 36.8;
    shell_.map.center_lon = 137.0;
    shell_.map.zoom = 7.5;
  }
  void update(tesk_ui::Context& ctx) override {
    if (!built_first_) {
      built_first_ = true;
      std::fprintf(stderr, "window shot: first frame being built\n");
    }
    (void)shell_.ui(ctx, snap_, nullptr, config_);
    ctx.request_repaint_after(std::chrono::milliseconds{100});
  }

 private:
  tesk_core::AppSnapshot snap_;
  tesk_config::AppConfig config_ = tesk_config::AppConfig::defaults();
  tesk_ui::MainShell shell_;
  bool built_first_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string theme = argc > 1 ? argv[1] : "dark";
  const std::string language = argc > 2 ? argv[2] : "zh-CN";
  tesk_ui::NativeOptions options;
  options.inner_width = 1600;
  options.inner_height = 900;
  options.position = tesk_ui::WindowPosition{0, 0};
  options.title = "Quorvel window shot";
  options.vsync = false;
  std::fprintf(stderr, "window shot: starting SDL and opening the window (theme %s)\n", theme.c_str());
  const auto ran = tesk_ui::run_native("Quorvel window shot", options, [&](tesk_ui::Context&) {
    std::fprintf(stderr, "window shot: window, OpenGL context and fonts ready\n");
    return tesk_util::Result<std::unique_ptr<tesk_ui::App>>(std::make_unique<ShotApp>(theme, language));
  });
  if (!ran) {
    std::fprintf(stderr, "window shot: %s\n", ran.error().display().c_str());
    return 1;
  }
  std::fprintf(stderr, "window shot: window closed\n");
  return 0;
}
