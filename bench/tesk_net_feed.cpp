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
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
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
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "tesk_net/hub.hpp"
#include "tesk_net/sources/wolfx.hpp"
#include "tesk_util/clock.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr const char* kJmaWarning =
    R"({"type":"jma_eew","Title":"緊急地震速報（予報）","EventID":"20240101090000","Serial":3,)"
    R"("Hypocenter":"石川県能登地方","Magunitude":6.1,"Depth":"10km","Latitude":37.5,"Longitude":137.2,)"
    R"("OriginTime":"2024/01/01 09:00:00","MaxIntensity":"5弱","isFinal":false,"isCancel":false})";

// Accepts connections on 127.0.0.1 on its own thread once started and hands
// each to `serve`; `stop` (or destruction) wakes the blocked accept with a
// connection of its own and joins the thread. Sockets made here belong to its
// io_context, so an owner keeps it as its first member and stops it first.
class LoopbackAcceptor {
 public:
  LoopbackAcceptor() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
  }
  // Called from the owner's constructor body, once what `serve` touches exists.
  void start(std::function<void(tcp::socket)> serve) {
    thread_ = std::thread([this, serve = std::move(serve)] {
      for (;;) {
        tcp::socket s(io_);
        beast::error_code ec;
        acceptor_.accept(s, ec);
        if (ec || stopping_) return;
        serve(std::move(s));
      }
    });
  }
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;
  ~LoopbackAcceptor() { stop(); }
  void stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    {
      asio::io_context io;
      tcp::socket s(io);
      beast::error_code ec;
      s.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
    }
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Accepts WebSocket connections and keeps them.
class Server {
 public:
  ~Server() { acceptor_.stop(); }
  Server() {
    acceptor_.start([this](tcp::socket s) {
      beast::error_code ec;
      s.set_option(tcp::no_delay(true), ec);
      auto ws = std::make_unique<websocket::stream<tcp::socket>>(std::move(s));
      ws->accept(ec);
      if (ec) return;
      std::lock_guard lock(mutex_);
      conns_.push_back(std::move(ws));
      changed_.notify_all();
    });
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.port()) + "/all_eew"; }
  websocket::stream<tcp::socket>& wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return conns_.size() >= n; });
    return *conns_[n - 1];
  }

 private:
  LoopbackAcceptor acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> conns_;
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
BENCHMARK(BM_BurstThroughput)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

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

// Answers every HTTP request with the CENC list, one request per connection.
class ListServer {
 public:
  ~ListServer() { acceptor_.stop(); }
  ListServer() {
    acceptor_.start([this](tcp::socket s) {
      beast::error_code ec;
      beast::flat_buffer buf;
      http::request<http::string_body> req;
      http::read(s, buf, req, ec);
      if (ec) return;
      http::response<http::string_body> res{http::status::ok, req.version()};
      res.set(http::field::content_type, "application/json");
      res.body() = kCencList;
      res.prepare_payload();
      http::write(s, res, ec);
      s.shutdown(tcp::socket::shutdown_both, ec);
      requests_.fetch_add(1);
    });
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.port()) + "/cenc_eqlist.json";
  }
  int requests() const { return requests_.load(); }

 private:
  static constexpr const char* kCencList =
      R"({"No1":{"type":"automatic","magnitude":3.1,"latitude":30.1,"longitude":103.2,"depth":10,)"
      R"("placeName":"四川雅安市","time":"2024-01-01 08:00:00"},)"
      R"("No2":{"type":"reviewed","magnitude":4.2,"latitude":31.1,"longitude":104.2,"depth":12,)"
      R"("placeName":"四川绵阳市","time":"2024-01-01 07:00:00"}})";
  LoopbackAcceptor acceptor_;
  std::atomic<int> requests_{0};
};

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
  Server server;
  Server cwa_server;
  ListServer list;
  tesk_net::Runtime rt(tesk_net::RuntimeOptions{.time_scale = 0.01});
  tesk_config::SourcesConfig sources;
  sources.tesk.enabled = sources.p2pquake.enabled = sources.fssn.enabled = sources.pancakes.enabled = false;
  sources.typhoon.enabled = sources.stations.jma_enabled = sources.stations.snet_enabled = false;
  sources.stations.kma_enabled = false;
  auto& w = sources.wolfx;
  w.enabled = true;
  w.jma_eew = w.sc_eew = w.fj_eew = w.cq_eew = w.cenc_eew = w.cwa_eew = w.cenc_eqlist = w.jma_eqlist = true;
  w.ws_urls = {server.url(), cwa_server.url() + "?s=cwa_eew"};
  w.http_eqlist = list.url();
  tesk_util::ManualClock clock(1'704'067'260'000);  // a minute after the warnings' origin
  auto snapshot = tesk_core::AppSnapshot::empty(clock);
  auto hub = tesk_net::spawn_hub_with_assets(rt, sources, std::nullopt);
  auto& general = server.wait_for(1);
  auto& cwa = cwa_server.wait_for(1);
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
        samples.push_back(resident_mib());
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
  if (!samples.empty()) {
    state.counters["rss_first_tenth_mib"] = samples.front();
    state.counters["rss_half_mib"] = samples[samples.size() / 2];
    state.counters["rss_end_mib"] = samples.back();
    state.counters["rss_max_mib"] = *std::max_element(samples.begin(), samples.end());
  }
}
BENCHMARK(BM_SteadyMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
