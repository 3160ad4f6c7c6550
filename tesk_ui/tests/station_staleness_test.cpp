// The whole main window drawn headless: a station network whose data went
// stale is faded on the map and in the list in the same frame as the card's
// time turns red, and comes back opaque with its next batch.
#include "tesk_ui/main_shell.hpp"

#include "support/headless_ui.hpp"
#include "tesk_core/palette.hpp"
#include "tesk_core/station_freshness.hpp"
#include "tesk_map/station_overlay.hpp"
#include "store_writers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace {

constexpr std::int64_t kNow = 1'765'555'809'000;

tesk_core::StationSample station(std::string code, double lon, double lat, double value, std::uint8_t level) {
  tesk_core::StationSample s;
  s.code = std::move(code);
  s.name = "観測点";
  s.lat = lat;
  s.lon = lon;
  s.value = value;
  s.level = level;
  s.intensity_kind = tesk_core::IntensityKind::Jma;
  s.intensity_text = level == 6 ? "5强" : "1";
  return s;
}

// Vertices of the frame in `rgb` at opacity `alpha`.
int painted(const ImDrawData* d, tesk_core::Rgb rgb, int alpha) {
  int n = 0;
  const ImU32 want = IM_COL32(rgb.r, rgb.g, rgb.b, alpha);
  for (int i = 0; i < d->CmdListsCount; ++i) {
    for (const ImDrawVert& v : d->CmdLists[i]->VtxBuffer) n += v.col == want ? 1 : 0;
  }
  return n;
}

TEST(StationStalenessInTheWindow, MapAndListFadeWithTheCardsClock) {
  tesk_ui::test::HeadlessUi ui;
  tesk_util::ManualClock clock{kNow};
  tesk_core::AppSnapshot snap = tesk_core::AppSnapshot::empty(clock);
  tesk_config::AppConfig config = tesk_config::AppConfig::defaults();
  config.ui.show_legend = false;  // its colour bars hold the palette's colours too
  tesk_ui::MainShell shell;
  shell.map.textures = ui.sink;
  shell.map.icons.attempted = true;  // no badge textures: the stations are coloured dots
  shell.map.station_layer = std::make_unique<tesk_map::overlay::StationOverlay>();
  shell.map.center_lon = 140.0;
  shell.map.center_lat = 36.0;
  shell.map.zoom = 7.0;
  shell.map.user_moved = true;

  // The strong station sets the card's peak (and its colour); the weak one's
  // colour is drawn only by the map and the list.
  snap.merge_stations("kmoni", {station("A", 140.0, 36.0, 5.2, 6), station("B", 140.2, 36.1, 1.0, 1)});
  tesk_core::FocusWriter::tab(snap, tesk_core::ListKind::Station);
  const tesk_core::Rgb weak = tesk_core::palette::instrumental_rgb(1.0);
  const int faded = tesk_core::kStaleReadingAlpha;
  const auto frame = [&] {
    ImDrawData* d = nullptr;
    for (int i = 0; i < 3; ++i) d = ui.frame([&] { (void)shell.ui(ui.ctx, snap, nullptr, config); });
    return d;
  };

  const ImDrawData* live = frame();
  const int live_opaque = painted(live, weak, 255);
  EXPECT_GT(live_opaque, 0);
  EXPECT_EQ(painted(live, weak, faded), 0);

  // The relay froze: nothing for 8 s is still live, a moment more is not.
  clock.advance_ms(8'000);
  EXPECT_EQ(painted(frame(), weak, faded), 0);
  clock.advance_ms(1);
  const ImDrawData* stale = frame();
  EXPECT_EQ(painted(stale, weak, 255), 0);
  EXPECT_EQ(painted(stale, weak, faded), live_opaque) << "every mark of the station, on the map and in its row";

  // It recovers with its next batch.
  snap.merge_stations("kmoni", {station("A", 140.0, 36.0, 5.2, 6), station("B", 140.2, 36.1, 1.0, 1)});
  const ImDrawData* back = frame();
  EXPECT_EQ(painted(back, weak, 255), live_opaque);
  EXPECT_EQ(painted(back, weak, faded), 0);
}

}  // namespace
