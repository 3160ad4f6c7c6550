// The main window's frames, headless (the toolkit's CPU work; no GPU).
//
// Targets: a whole-window frame without the basemap, with 80 warnings
// (10 live), 80 records, 2,500 stations, 40 volcano notices, a tsunami
// notice and 5 typhoons at 1920 × 1080 under 3 ms; the station list
// scrolled to its middle under 0.5 ms; rasterising every badge on the first
// frame under 200 ms in all.

#include <benchmark/benchmark.h>

#include "../tesk_ui/tests/support/headless_ui.hpp"
#include "../tesk_ui/tests/support/window_fixture.hpp"
#include "tesk_config/config.hpp"
#include "tesk_ui/intensity_icons.hpp"
#include "tesk_ui/main_shell.hpp"
#include "tesk_ui/sidebar.hpp"

#include <imgui_internal.h>
#include <spdlog/spdlog.h>

namespace {

constexpr std::int64_t kNow = 1'765'555'809'000;

struct Busy {
  Busy() {
    shell.map.textures = ui.sink;
    shell.map.icons.attempted = true;
    config.sources.typhoon.enabled = true;
    tesk_ui::test::fill_busy_store(snap, kNow);
  }
  void frame() {
    ui.frame([&] { (void)shell.ui(ui.ctx, snap, nullptr, config); });
  }
  tesk_ui::test::HeadlessUi ui{ImVec2(1920, 1080)};
  tesk_util::ManualClock clock{kNow};
  // No travel tables, for the store or the window: S waves run at 4 km/s.
  tesk_core::AppSnapshot snap = tesk_core::AppSnapshot::empty(clock);
  tesk_config::AppConfig config = tesk_config::AppConfig::defaults();
  tesk_ui::MainShell shell;
};

void BM_WholeWindowFrame(benchmark::State& state) {
  spdlog::set_level(spdlog::level::off);
  Busy b;
  b.snap.request_tab(static_cast<tesk_core::ListKind>(state.range(0)), tesk_core::FocusBy::Hand);
  for (int i = 0; i < 5; ++i) b.frame();  // badges, atlas, first layouts
  for (auto _ : state) b.frame();
  state.counters["vertices"] = static_cast<double>(ImGui::GetDrawData()->TotalVtxCount);
}
BENCHMARK(BM_WholeWindowFrame)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgName("tab")->Unit(benchmark::kMillisecond);

void BM_StationListMiddle(benchmark::State& state) {
  spdlog::set_level(spdlog::level::off);
  Busy b;
  tesk_ui::IntensityIcons icons;
  icons.ensure(b.ui.sink);
  const tesk_ui::theme::ThemePalette palette = tesk_ui::theme::ThemePalette::dark();
  const tesk_ui::SidebarInput in{.palette = &palette, .scale_preference = "auto", .icons = &icons};
  b.snap.request_tab(tesk_core::ListKind::Station, tesk_core::FocusBy::Hand);
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(280, 1080));
    ImGui::Begin("sidebar", nullptr, ImGuiWindowFlags_NoDecoration);
    (void)tesk_ui::draw_sidebar(b.ui.ctx, b.snap, in);
    ImGui::End();
  };
  for (int i = 0; i < 4; ++i) b.ui.frame(draw);
  // Scroll the list child to its middle.
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if ((w->Flags & ImGuiWindowFlags_ChildWindow) != 0 && w->ScrollMax.y > 0.0F) ImGui::SetScrollY(w, w->ScrollMax.y * 0.5F);
  }
  b.ui.frame(draw);
  for (auto _ : state) b.ui.frame(draw);
  state.counters["vertices"] = static_cast<double>(ImGui::GetDrawData()->TotalVtxCount);
}
BENCHMARK(BM_StationListMiddle)->Unit(benchmark::kMicrosecond);

void BM_BadgeRasterisation(benchmark::State& state) {
  spdlog::set_level(spdlog::level::off);
  auto sink = std::make_shared<tesk_ui::test::RecordingSink>();
  for (auto _ : state) {
    tesk_ui::IntensityIcons icons;
    icons.ensure(sink);
    benchmark::DoNotOptimize(icons.shindo.size());
  }
}
BENCHMARK(BM_BadgeRasterisation)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
