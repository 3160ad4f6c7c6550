// The feed path on the loopback interface: a WebSocket server in this binary
// pushes Wolfx frames through the connection loop and the decoder into the
// event channel.
//
//   BM_LoopbackLatency   server send → event in the channel (median_us)
//   BM_BurstThroughput   10,000 frames through the loop and the decoder
//   BM_HubDrop           dropping a hub with 10 open connections
//   BM_SteadyMemory      resident memory while every Wolfx stream task of a
//                        hub receives frames (QUORVEL_BENCH_SECS, default 5)

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "tesk_net/hub.hpp"
#include "tesk_net/sources/wolfx.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr const char* kJmaWarning =
    R"({"type":"jma_eew","Title":"緊急地震速報（予報）","EventID":"20240101090000","Serial":3,)"
    R"("Hypocenter":"石川県能登地方","Magunitude":6.1,"Depth":"10km","Latitude":37.5,"Longitude":137.2,)"
    R"("OriginTime":"2024/01/01 09:00:00","MaxIntensity":"5弱","isFinal":false,"isCancel":false})";

// Accepts WebSocket connections on its own thread and keeps them.
class Server {
 public:
  Server() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      for (;;) {
        tcp::socket s(io_);
        beast::error_code ec;
        acceptor_.accept(s, ec);
        if (ec || stopping_) return;
        s.set_option(tcp::no_delay(true), ec);
        auto ws = std::make_unique<websocket::stream<tcp::socket>>(std::move(s));
        ws->accept(ec);
        if (ec) continue;
        std::lock_guard lock(mutex_);
        conns_.push_back(std::move(ws));
        changed_.notify_all();
      }
    });
  }
  ~Server() {
    stopping_ = true;
    {
      asio::io_context io;
      tcp::socket s(io);
      beast::error_code ec;
      s.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
    }
    thread_.join();
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/all_eew"; }
  websocket::stream<tcp::socket>& wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return conns_.size() >= n; });
    return *conns_[n - 1];
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> conns_;
  std::atomic<bool> stopping_{false};
};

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
  Server server;
  tesk_net::Runtime rt;
  auto [tx, rx] = tesk_net::bus::channel();
  auto tasks = tesk_net::sources::wolfx::spawn(rt, tx, jma_only({server.url()}));
  auto& ws = server.wait_for(1);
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
  Server server;
  tesk_net::Runtime rt;
  auto [tx, rx] = tesk_net::bus::channel();
  auto tasks = tesk_net::sources::wolfx::spawn(rt, tx, jma_only({server.url()}));
  auto& ws = server.wait_for(1);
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
BENCHMARK(BM_BurstThroughput)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_HubDrop(benchmark::State& state) {
  constexpr std::size_t kTasks = 10;
  Server server;
  tesk_net::Runtime rt;
  tesk_config::SourcesConfig sources;
  sources.tesk.enabled = sources.p2pquake.enabled = sources.fssn.enabled = sources.pancakes.enabled = false;
  sources.typhoon.enabled = sources.stations.jma_enabled = sources.stations.snet_enabled = false;
  sources.stations.kma_enabled = false;
  sources.wolfx = jma_only(std::vector<std::string>(kTasks, server.url()));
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

double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

void BM_SteadyMemory(benchmark::State& state) {
  // One stream per Wolfx address a user might list, fed at a steady rate.
  constexpr std::size_t kStreams = 4;
  const char* env = std::getenv("QUORVEL_BENCH_SECS");
  const int secs = env != nullptr ? std::max(1, std::atoi(env)) : 5;
  Server server;
  tesk_net::Runtime rt;
  auto [tx, rx] = tesk_net::bus::channel();
  auto tasks = tesk_net::sources::wolfx::spawn(rt, tx, jma_only(std::vector<std::string>(kStreams, server.url())));
  std::vector<websocket::stream<tcp::socket>*> conns;
  for (std::size_t i = 1; i <= kStreams; ++i) conns.push_back(&server.wait_for(i));
  double first_mib = 0;
  double last_mib = 0;
  for (auto _ : state) {
    const auto end = Clock::now() + std::chrono::seconds(secs);
    const auto warm = Clock::now() + std::chrono::seconds(std::max(1, secs / 10));
    std::size_t frames = 0;
    while (Clock::now() < end) {
      for (auto* ws : conns) ws->write(asio::buffer(std::string_view(kJmaWarning)));
      // The shell drains the channel once per frame.
      for (std::size_t i = 0; i < kStreams; ++i) next_eew(rx);
      frames += kStreams;
      if (first_mib == 0 && Clock::now() >= warm) first_mib = resident_mib();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    last_mib = resident_mib();
    state.counters["frames"] = static_cast<double>(frames);
  }
  state.counters["rss_after_warmup_mib"] = first_mib;
  state.counters["rss_end_mib"] = last_mib;
  for (auto& t : tasks) t.abort();
}
BENCHMARK(BM_SteadyMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
