// One settings frame on its busiest page: the Sources page with every feed
// and every sub-row switched on, drawn headless (no rendering), all within
// the toolkit's NewFrame and Render. Processor time per frame.
#include "tesk_config/config.hpp"
#include "tesk_ui/context.hpp"
#include "tesk_ui/settings/session.hpp"

#include <benchmark/benchmark.h>
#include <imgui.h>

namespace {

void BM_SettingsFrameSourcesPage(benchmark::State& state) {
  ImGuiContext* imgui = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1920, 1080);
  io.DeltaTime = 1.0F / 60.0F;
  tesk_ui::Context ctx;
  ctx.set_fonts(tesk_ui::fonts::FontBook());
  if (!ctx.fonts().build(*io.Fonts)) state.SkipWithError("font atlas");
  unsigned char* px = nullptr;
  int w = 0;
  int h = 0;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);

  tesk_config::AppConfig live = tesk_config::AppConfig::defaults();
  auto& s = live.sources;
  s.stations.snet_enabled = true;
  s.wolfx.sc_eew = s.wolfx.fj_eew = s.wolfx.cq_eew = s.wolfx.cwa_eew = true;
  s.tesk.refresh_token = "qvrt_0123456789abcdef";
  s.tesk.refresh_expire_at = 1.9e9;
  tesk_ui::settings::SettingsSession session;
  session.open_with(live);
  const tesk_ui::settings::FeedStatus feeds{1, 1, 1, 1, 1, 0, 1, 2, 0, 0};
  std::int64_t frames = 0;
  for (auto _ : state) {
    ctx.begin_frame(tesk_ui::Context::Clock::now());
    ImGui::NewFrame();
    auto action = session.ui(ctx, live, feeds);
    benchmark::DoNotOptimize(action);
    ImGui::Render();
    ++frames;
  }
  state.SetItemsProcessed(frames);
  ImGui::DestroyContext(imgui);
}
BENCHMARK(BM_SettingsFrameSourcesPage)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
