// A save that changes the feed settings with every feed on, against loopback
// servers: the time from the save (the click's frame) until the first event
// of the new hub arrives in its channel, which is when the main window can
// first show anything of the new feeds. The old hub is emptied into the
// store and dropped inside the measured time, as a save does.
#include "support/loopback.hpp"
#include "tesk_app/intake.hpp"
#include "tesk_app/settings_actions.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// One hub is already running when the loop starts, so every round, the first included, replaces a
// live hub. Each round changes one setting, saves it and polls the hub until an event turns up.
void BM_SaveRestartsHubUntilFirstEvent(benchmark::State& state) {
  // Locals are destroyed in reverse order: the hub goes before the runtime it was spawned on, and
  // both go before the servers they connect to. Keep the servers declared first.
  tesk_bench::WsServer ws;
  // The WebSocket server only completes handshakes and sends no frames here, and every HTTP answer
  // is an empty JSON list, so neither supplies any quake or station entries.
  tesk_bench::HttpServer http([](const std::string&) { return tesk_bench::HttpAnswer{200, "[]"}; });

  tesk_config::AppConfig config = tesk_config::AppConfig::defaults();
  auto& s = config.sources;
  s.tesk.ws_url = ws.url("/all");
  s.tesk.station_ws_url = ws.url("/kmoni");
  s.tesk.access_token = "qvat_bench_access_token";
  s.wolfx.ws_urls = {ws.url("/all_eew")};
  s.wolfx.http_eqlist = http.url("/cenc_eqlist.json");
  s.wolfx.sc_eew = s.wolfx.fj_eew = s.wolfx.cq_eew = s.wolfx.cwa_eew = true;
  s.p2pquake.ws_url = ws.url("/v2/ws");
  s.p2pquake.http_history = http.url("/v2/history");
  s.fssn.ws_url = ws.url("/fssn");
  s.pancakes.base_url = http.url("");
  s.pancakes.ws_url = ws.url("");
  s.stations.snet_enabled = true;
  s.stations.jma_tesk_ws = ws.url("/kmoni");
  s.stations.snet_tesk_ws = ws.url("/s-net");
  s.stations.kma_tesk_ws = ws.url("/kma-station");
  s.typhoon.url = http.url("/get/typhoon.php");

  tesk_net::Runtime runtime;
  tesk_ui::MainShell shell;
  tesk_ui::Context ctx;
  std::optional<tesk_travel::TravelEngine> travel;
  std::optional<tesk_net::NetHub> hub = tesk_net::spawn_hub_with_assets(runtime, config.sources, std::nullopt);
  tesk_core::AppSnapshot snapshot = tesk_core::AppSnapshot::empty();
  std::filesystem::path geodata = "/nonexistent";
  const std::filesystem::path media = "/nonexistent";
  std::optional<double> lat;
  std::optional<double> lon;
  bool known = false;
  quorvel::LinkCues link_cues;
  quorvel::IntakeMemory speech;
  const quorvel::IntakeContext intake{.audio_config = &config.audio, .filters = &config.filters};
  quorvel::SettingsTargets live{.config = config, .shell = shell, .ctx = ctx, .travel = travel,
                                .audio = nullptr, .hub = hub, .runtime = &runtime, .snapshot = snapshot,
                                .geodata_dir = geodata, .media_dir = media, .resource_root = media,
                                .home_lat = lat, .home_lon = lon, .home_known = known, .link_cues = link_cues,
                                .take_queued = [&](tesk_net::NetHub& old) {
                                  // Drains into the same snapshot on every save. The lambda
                                  // captures by reference, so `snapshot`, `intake` and `speech`
                                  // must outlive `live`.
                                  quorvel::drain_events(old, snapshot, intake, speech);
                                }};
  quorvel::SettingsEffects effects;
  // Reports success without writing anything, which keeps disk time out of the figure.
  effects.save_overlay = [](const tesk_config::AppConfig&) -> tesk_util::Result<tesk_config::OverlaySaved> {
    return tesk_config::OverlaySaved{.path = "/dev/null", .kept_copy = std::nullopt};
  };
  std::map<std::size_t, int> first_kinds;
  int round = 0;
  for (auto _ : state) {
    tesk_config::AppConfig next = live.config;
    // Round 1 gives 1.6, round 2 gives 1.5, round 3 gives 1.6 again, so two saves in a row never
    // carry the same value.
    next.sources.p2pquake.poll_secs = 1.5 + 0.1 * (++round % 2);  // a run-time change every time
    // Started after the copy and the edit, so preparing the new settings is not timed.
    const auto t0 = Clock::now();
    (void)quorvel::save_settings(std::move(next), false, live, effects);
    bool got = false;
    while (!got && Clock::now() - t0 < std::chrono::seconds(10)) {
      auto event = hub->try_recv();
      // Any result other than an event gives up the time slice and polls again, until 10 s have
      // passed since the save.
      if (auto* e = std::get_if<tesk_net::bus::NetEvent>(&event)) {
        ++first_kinds[e->value.index()];
        got = true;
      } else {
        std::this_thread::yield();
      }
    }
    const auto t1 = Clock::now();
    if (!got) state.SkipWithError("no event from the new hub within 10 s");
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  // Rounds whose first event was the variant's alternative 0, as a plain total out of 50. If there
  // was none, the lookup inserts and reads 0.
  state.counters["first_was_health"] = first_kinds[0];
}
// Only the time passed to SetIterationTime is reported. The fixed count makes 25 saves with each
// of the two poll values.
BENCHMARK(BM_SaveRestartsHubUntilFirstEvent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
