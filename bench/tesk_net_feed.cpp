// The feed path on the loopback interface: a WebSocket server in this binary
// pushes Wolfx frames through the connection loop and the decoder into the
// event channel.
//
//   BM_LoopbackLatency   server send → event in the channel (median_us)
//   BM_BurstThroughput   10,000 frames through the loop and the decoder
//   BM_HubDrop           dropping a hub with 10 open connections
//   BM_SteadyMemory      resident memory while every Wolfx task of a hub runs
//                        and its frames reach the store (QUORVEL_BENCH_SECS,
//                        default 5; sampled every tenth of the run)

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/loopback.hpp"
#include "support/resident_memory.hpp"
#include "tesk_net/hub.hpp"
#include "tesk_net/sources/wolfx.hpp"
#include "tesk_util/clock.hpp"

namespace {

using tesk_bench::HttpServer;
using tesk_bench::WsServer;
namespace asio = tesk_bench::asio;
using Clock = std::chrono::steady_clock;

constexpr const char* kJmaWarning =
    R"({"type":"jma_eew","Title":"緊急地震速報（予報）","EventID":"20240101090000","Serial":3,)"
    R"("Hypocenter":"石川県能登地方","Magunitude":6.1,"Depth":"10km","Latitude":37.5,"Longitude":137.2,)"
    R"("OriginTime":"2024/01/01 09:00:00","MaxIntensity":"5弱","isFinal":false,"isCancel":false})";

constexpr const char* kCencList =
    R"({"No1":{"type":"automatic","magnitude":3.1,"latitude":30.1,"longitude":103.2,"depth":10,)"
    R"("placeName":"四川雅安市","time":"2024-01-01 08:00:00"},)"
    R"("No2":{"type":"reviewed","magnitude":4.2,"latitude":31.1,"longitude":104.2,"depth":12,)"
    R"("placeName":"四川绵阳市","time":"2024-01-01 07:00:00"}})";

tesk_config::WolfxSourceConfig jma_only(std::vector<std::string> urls) {
  tesk_config::WolfxSourceConfig c;
  c.jma_eew = true;
  c.sc_eew = c.fj_eew = c.cq_eew = c.cenc_eew = c.cwa_eew = c.cenc_eqlist = c.jma_eqlist = false;
  c.ws_urls = std::move(urls);
  return c;
}

// The next early warning from the channel (health events skipped).
bool next_eew(tesk_net::bus::EventReceiver& rx) {
  for (;;) {
    auto got = rx.recv_for(5000);
    auto* ev = std::get_if<tesk_net::bus::NetEvent>(&got);
    if (ev == nullptr) return false;
    if (ev->is<tesk_net::bus::NetEvent::Eew>()) return true;
  }
}

void BM_LoopbackLatency(benchmark::State& state) {
  WsServer server;
  tesk_net::Runtime rt;
  auto [tx, rx] = tesk_net::bus::channel();
  auto tasks = tesk_net::sources::wolfx::spawn(rt, tx, jma_only({server.url("/all_eew")}));
  auto& ws = *server.wait_for(1);
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ws.write(asio::buffer(std::string_view(kJmaWarning)));
    if (!next_eew(rx)) state.SkipWithError("no event");
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(took);
    us.push_back(took * 1e6);
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) state.counters["median_us"] = us[us.size() / 2];
  for (auto& t : tasks) t.abort();
}
BENCHMARK(BM_LoopbackLatency)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_BurstThroughput(benchmark::State& state) {
  constexpr int kFrames = 10'000;
  WsServer server;
  tesk_net::Runtime rt;
  auto [tx, rx] = tesk_net::bus::channel();
  auto tasks = tesk_net::sources::wolfx::spawn(rt, tx, jma_only({server.url("/all_eew")}));
  auto& ws = *server.wait_for(1);
  for (auto _ : state) {
    std::thread writer([&] {
      for (int i = 0; i < kFrames; ++i) ws.write(asio::buffer(std::string_view(kJmaWarning)));
    });
    for (int i = 0; i < kFrames; ++i) {
      if (!next_eew(rx)) {
        state.SkipWithError("lost frames");
        break;
      }
    }
    writer.join();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  for (auto& t : tasks) t.abort();
}
BENCHMARK(BM_BurstThroughput)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_HubDrop(benchmark::State& state) {
  constexpr std::size_t kTasks = 10;
  WsServer server;
  tesk_net::Runtime rt;
  tesk_config::SourcesConfig sources;
  sources.tesk.enabled = sources.p2pquake.enabled = sources.fssn.enabled = sources.pancakes.enabled = false;
  sources.typhoon.enabled = sources.stations.jma_enabled = sources.stations.snet_enabled = false;
  sources.stations.kma_enabled = false;
  sources.wolfx = jma_only(std::vector<std::string>(kTasks, server.url("/all_eew")));
  std::size_t opened = 0;
  std::vector<double> stop_ms;
  for (auto _ : state) {
    auto hub = tesk_net::spawn_hub_with_assets(rt, sources, std::nullopt);
    opened += kTasks;
    server.wait_for(opened);
    auto tasks = hub.tasks();
    const auto t0 = Clock::now();
    hub = tesk_net::NetHub();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    // Until every task has unwound and dropped its socket.
    while (!std::all_of(tasks.begin(), tasks.end(), [](auto& t) { return t.finished(); })) std::this_thread::yield();
    stop_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(stop_ms.begin(), stop_ms.end());
  if (!stop_ms.empty()) state.counters["all_stopped_ms"] = stop_ms[stop_ms.size() / 2];
}
BENCHMARK(BM_HubDrop)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

// A JMA, a Sichuan and a CENC warning on the general stream, a CWA warning on
// its own stream; event ids cycle so that the store both adds and replaces.
std::string jma_frame(std::size_t n) {
  return R"({"type":"jma_eew","Title":"緊急地震速報（予報）","EventID":"2024010109)" + std::to_string(n % 500) +
         R"(","Serial":)" + std::to_string(n % 9 + 1) +
         R"(,"Hypocenter":"石川県能登地方","Magunitude":6.1,"Depth":"10km","Latitude":37.5,"Longitude":137.2,)"
         R"("OriginTime":"2024/01/01 09:00:00","MaxIntensity":"5弱","isFinal":false,"isCancel":false})";
}
std::string cn_frame(const char* type, std::size_t n) {
  return std::string(R"({"type":")") + type + R"(","EventID":"cn)" + std::to_string(n % 500) +
         R"(","HypoCenter":"四川汶川","OriginTime":"2024-01-01 08:00:00","Magnitude":5,"Depth":10,)"
         R"("Latitude":30.5,"Longitude":103.5,"MaxIntensity":"6"})";
}
std::string cwa_frame(std::size_t n) {
  return R"({"type":"cwa_eew","EventID":"cwa)" + std::to_string(n % 500) +
         R"(","HypoCenter":"花蓮縣近海","ReportNum":2,"OriginTime":"2024-01-01 08:59:00","Magnitude":5,)"
         R"("Depth":10,"Latitude":23.9,"Longitude":121.7,"MaxIntensity":"4"})";
}

void BM_SteadyMemory(benchmark::State& state) {
  // Every Wolfx task of a hub: the general stream with every query, the CWA
  // stream, and the CENC list poll (45 s shrunk to 0.45 s, so the poll and
  // the 30 s pings run a hundred times as often as in use). The frames are
  // drained into the store as the shell does once per frame.
  const char* env = std::getenv("QUORVEL_BENCH_SECS");
  const int secs = env != nullptr ? std::max(1, std::atoi(env)) : 5;
  WsServer server;
  WsServer cwa_server;
  // Every HTTP request gets the CENC list.
  HttpServer list([](const std::string&) { return tesk_bench::HttpAnswer{200, kCencList}; });
  tesk_net::Runtime rt(tesk_net::RuntimeOptions{.time_scale = 0.01});
  tesk_config::SourcesConfig sources;
  sources.tesk.enabled = sources.p2pquake.enabled = sources.fssn.enabled = sources.pancakes.enabled = false;
  sources.typhoon.enabled = sources.stations.jma_enabled = sources.stations.snet_enabled = false;
  sources.stations.kma_enabled = false;
  auto& w = sources.wolfx;
  w.enabled = true;
  w.jma_eew = w.sc_eew = w.fj_eew = w.cq_eew = w.cenc_eew = w.cwa_eew = w.cenc_eqlist = w.jma_eqlist = true;
  w.ws_urls = {server.url("/all_eew"), cwa_server.url("/all_eew?s=cwa_eew")};
  w.http_eqlist = list.url("/cenc_eqlist.json");
  tesk_util::ManualClock clock(1'704'067'260'000);  // a minute after the warnings' origin
  auto snapshot = tesk_core::AppSnapshot::empty(clock);
  auto hub = tesk_net::spawn_hub_with_assets(rt, sources, std::nullopt);
  auto& general = *server.wait_for(1);
  auto& cwa = *cwa_server.wait_for(1);
  std::size_t eews = 0;
  std::size_t records = 0;
  const auto drain = [&] {
    for (;;) {
      auto got = hub.try_recv();
      auto* ev = std::get_if<tesk_net::bus::NetEvent>(&got);
      if (ev == nullptr) return;
      eews += ev->is<tesk_net::bus::NetEvent::Eew>() ? 1 : 0;
      records += ev->is<tesk_net::bus::NetEvent::Record>() ? 1 : 0;
      tesk_net::apply_event_filtered(snapshot, std::move(*ev), nullptr);
    }
  };
  std::vector<double> samples;  // one per tenth of the run
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(secs);
    auto next_sample = start + std::chrono::milliseconds(secs * 100);
    std::size_t n = 0;
    while (Clock::now() < end) {
      general.write(asio::buffer(jma_frame(n)));
      general.write(asio::buffer(cn_frame(n % 2 == 0 ? "sc_eew" : "cenc_eew", n)));
      cwa.write(asio::buffer(cwa_frame(n)));
      n += 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      drain();
      if (Clock::now() >= next_sample) {
        samples.push_back(tesk_bench::resident_mib());
        next_sample += std::chrono::milliseconds(secs * 100);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    drain();
    state.counters["frames"] = static_cast<double>(n * 3);
  }
  state.counters["eews"] = static_cast<double>(eews);
  state.counters["records"] = static_cast<double>(records);
  state.counters["list_requests"] = list.requests();
  state.counters["store_eews"] = static_cast<double>(snapshot.eews.size());
  tesk_bench::report_resident(state, samples);
}
BENCHMARK(BM_SteadyMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
