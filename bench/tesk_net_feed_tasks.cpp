// The FAN Studio, Pancakes, P2PQuake, typhoon and own-service tasks.
//
//   BM_FssnLatency       server send → FAN Studio record in the channel (median_us)
//   BM_PancakesLatency   server send → GlobalQuake warning in the channel (median_us)
//   BM_P2pBody20         a P2PQuake body of 20 reports decoded and sent
//   BM_TyphoonList10     a list of 10 typhoons with tracks and forecasts read and sent
//   BM_AllFeedsMemory    resident memory of a hub running every event feed against
//                        loopback servers at 100× time (QUORVEL_BENCH_SECS, default
//                        10; sampled every tenth of the run)

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "support/loopback.hpp"
#include "support/resident_memory.hpp"
#include "tesk_net/adapter/p2pquake.hpp"
#include "tesk_net/hub.hpp"
#include "tesk_net/sources/fssn.hpp"
#include "tesk_net/sources/pancakes.hpp"
#include "tesk_net/sources/typhoon.hpp"
#include "tesk_util/clock.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tesk_net::bus::NetEvent;
using namespace tesk_bench;

// The id repeats after 500 frames and the minute after 60, so the whole text repeats only after
// 3000: frame 500 is "f0" again, but at 08:20 instead of 08:00. The 2000 iterations of
// BM_FssnLatency therefore send no text twice.
std::string fssn_frame(std::size_t n) {
  return fmt::format(R"({{"type":"report","Data":{{"id":"f{}","magnitude":"5.2","latitude":"30.1","longitude":"103.2",)"
                     R"("depth":"10km","placeName_zh":"四川雅安市芦山县","shockTime":"2024-01-01 08:{:02}:00"}}}})",
                     n % 500, n % 60);
}

// An id comes back after 500 frames with another revision: frame 0 is "gq0" revision 1, and frame
// 500 is "gq0" revision 6, as 500 % 9 + 1 = 6.
std::string gq_frame(std::size_t n) {
  return fmt::format(R"({{"source":"gq","type":"earthquake","action":"update","payload":{{"id":"gq{}",)"
                     R"("magnitude":4.5,"latitude":35.6,"longitude":139.7,"depth":30,"revision":{}}}}})",
                     n % 500, n % 9 + 1);
}

// The scale steps through 10 to 50 in tens and the magnitude grows by 0.1 a report: report 7 has
// scale 30 and magnitude 3.7. maxScale and the scale of the report's one point use the same
// formula, so they agree.
std::string p2p_body(std::size_t items) {
  std::string body = "[";
  for (std::size_t i = 0; i < items; ++i) {
    if (i > 0) body += ",";
    body += fmt::format(R"({{"id":"p{}","code":551,"time":"2024/01/01 09:{:02}:00.000","issue":{{"type":"DetailScale"}},)"
                        R"("earthquake":{{"maxScale":{},"time":"2024/01/01 09:{:02}:00","domesticTsunami":"None",)"
                        R"("hypocenter":{{"name":"石川県能登地方","latitude":37.5,"longitude":137.2,"depth":10,)"
                        R"("magnitude":{:.1f}}}}},"points":[{{"pref":"石川県","addr":"輪島市","scale":{}}}]}})",
                        i, i % 60, 10 + (i % 5) * 10, i % 60, 3.0 + 0.1 * static_cast<double>(i), 10 + (i % 5) * 10);
  }
  return body + "]";
}

// Ten typhoons, each with a 40-point track and three agencies' forecasts of
// ten points on its last point.
std::string typhoon_body() {
  std::string body = R"({"data":[)";
  for (int t = 0; t < 10; ++t) {
    if (t > 0) body += ",";
    body += fmt::format(R"({{"id":"24{:02}","name":"台风{}","enname":"T{}","isactive":"1","type":"台风","power":"12",)"
                        R"("pressure":"960","updateTime":"2024-08-01 08:00","points":[)",
                        t, t, t);
    for (int p = 0; p < 40; ++p) {
      if (p > 0) body += ",";
      // The object stays open here, since the last point still takes a "forecast" member; the
      // brace after that block closes it. The longitude is a quoted string and the latitude a bare
      // number, so the reader has to take both forms.
      body += fmt::format(R"({{"lng":"{:.1f}","lat":{:.1f},"time":"2024-08-0{} {:02}:00","strong":"强热带风暴","power":10,)"
                          R"("speed":28,"pressure":980,"movedirection":"西北","movespeed":20,"radius7":"150|120|100|130",)"
                          R"("radius10":"60|60|50|50","radius12":"")",
                          120.0 + 0.2 * p, 15.0 + 0.1 * p + t, 1 + p / 24, p % 24);
      if (p == 39) {
        body += R"(,"forecast":[)";
        for (int f = 0; f < 3; ++f) {
          if (f > 0) body += ",";
          body += fmt::format(R"({{"tm":"agency{}","forecastpoints":[)", f);
          for (int q = 0; q < 10; ++q) {
            if (q > 0) body += ",";
            // The forecasts go on where the track ends: for typhoon 0 the last track point is at
            // 127.8, 18.9 and the first forecast point at 128.0, 19.0, on the following day. The
            // three agencies give the same points.
            body += fmt::format(R"({{"lng":{:.1f},"lat":{:.1f},"time":"2024-08-03 {:02}:00","strong":"台风","power":12}})",
                                128.0 + 0.5 * q, 19.0 + 0.4 * q + t, q);
          }
          body += "]}";
        }
        body += "]";
      }
      body += "}";
    }
    body += "]}";
  }
  return body + "]}";
}

// The next event of `kind` from the channel (link states skipped).
template <class Kind>
bool next_of(tesk_net::bus::EventReceiver& rx) {
  for (;;) {
    // The limit applies to each receive, so skipping an event of another kind starts the wait
    // afresh.
    auto got = rx.recv_for(5000);
    auto* ev = std::get_if<NetEvent>(&got);
    if (ev == nullptr) return false;
    if (ev->is<Kind>()) return true;
  }
}

// Each iteration sends one frame and then waits for an event of Kind, so frames do not queue up
// behind one another. The caller must have spawned the feed's task first, as wait_for(1) needs it
// to connect.
template <class Kind>
void run_latency(benchmark::State& state, WsServer& server, tesk_net::bus::EventReceiver& rx,
                 std::string (*frame)(std::size_t)) {
  auto ws = server.wait_for(1);
  std::vector<double> us;
  std::size_t n = 0;
  for (auto _ : state) {
    const std::string text = frame(n++);
    // The text is built before the clock starts, which keeps its formatting out of the latency.
    const auto t0 = Clock::now();
    ws->write(asio::buffer(text));
    if (!next_of<Kind>(rx)) state.SkipWithError("no event");
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(took);
    us.push_back(took * 1e6);
  }
  std::sort(us.begin(), us.end());
  // With an even count this is the upper of the two middle values: of 2000 times, the one at index
  // 1000. The check keeps an empty list from being indexed.
  if (!us.empty()) state.counters["median_us"] = us[us.size() / 2];
}

// The server is declared before the runtime and so destroyed after it, and the tasks are aborted
// while both still exist.
void BM_FssnLatency(benchmark::State& state) {
  WsServer server;
  tesk_net::Runtime rt;
  auto [tx, rx] = tesk_net::bus::channel();
  tesk_config::FssnSourceConfig config;
  config.ws_url = server.url("/fssn");
  auto tasks = tesk_net::sources::fssn::spawn(rt, tx, config);
  run_latency<NetEvent::Record>(state, server, rx, &fssn_frame);
  for (auto& t : tasks) t.abort();
}
BENCHMARK(BM_FssnLatency)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_PancakesLatency(benchmark::State& state) {
  WsServer server;
  // Every list request gets an empty list, so the events timed come from the WebSocket frames
  // alone.
  HttpServer lists([](const std::string&) { return HttpAnswer{200, "[]"}; });
  tesk_net::Runtime rt;
  auto [tx, rx] = tesk_net::bus::channel();
  tesk_config::PancakesSourceConfig config;
  config.base_url = lists.url("");
  config.ws_url = server.url("");
  config.gq_min_magnitude = 0;
  auto tasks = tesk_net::sources::pancakes::spawn(rt, tx, config);
  run_latency<NetEvent::Eew>(state, server, rx, &gq_frame);
  for (auto& t : tasks) t.abort();
}
BENCHMARK(BM_PancakesLatency)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// No runtime or server takes part: the body goes straight to the adapter, and the events are taken
// out again within the timed loop, so the time covers decoding, sending and receiving.
void BM_P2pBody20(benchmark::State& state) {
  const std::string body = p2p_body(20);
  auto [tx, rx] = tesk_net::bus::channel();
  std::size_t records = 0;
  for (auto _ : state) {
    tesk_net::adapter::ingest_p2p_items(tx, body);
    while (std::holds_alternative<NetEvent>(rx.try_recv())) ++records;
  }
  state.counters["records_per_body"] = static_cast<double>(records) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_P2pBody20)->Unit(benchmark::kMicrosecond);

void BM_TyphoonList10(benchmark::State& state) {
  const std::string body = typhoon_body();
  auto [tx, rx] = tesk_net::bus::channel();
  std::size_t typhoons = 0;
  for (auto _ : state) {
    auto list = tesk_net::sources::typhoon::parse_typhoon_list(body);
    if (!list) {
      state.SkipWithError("not read");
      break;
    }
    // The size has to be read before the list is moved into the event below.
    typhoons = list->size();
    (void)tx.send(NetEvent{NetEvent::Typhoons{std::move(*list)}});
    (void)rx.try_recv();
  }
  state.counters["typhoons"] = static_cast<double>(typhoons);
  state.counters["body_kib"] = static_cast<double>(body.size()) / 1024.0;
}
BENCHMARK(BM_TyphoonList10)->Unit(benchmark::kMicrosecond);

// The number is appended to the event id without padding, and the serial runs from 1 to 9: frame
// 10 has an id ending in "0910" and serial 2.
std::string jma_frame(std::size_t n) {
  return R"({"type":"jma_eew","Title":"緊急地震速報（予報）","EventID":"2024010109)" + std::to_string(n % 500) +
         R"(","Serial":)" + std::to_string(n % 9 + 1) +
         R"(,"Hypocenter":"石川県能登地方","Magunitude":6.1,"Depth":"10km","Latitude":37.5,"Longitude":137.2,)"
         R"("OriginTime":"2024/01/01 09:00:00","MaxIntensity":"5弱","isFinal":false,"isCancel":false})";
}

std::string tesk_frame(std::size_t n) {
  return fmt::format(R"({{"type":"cenc","Data":{{"id":"c{}","magnitude":3.{},"latitude":30,"longitude":103,)"
                     R"("depth":10,"placeName":"四川","shockTime":"2024-01-01 07:{:02}:00"}}}})",
                     n % 500, n % 10, n % 60);
}

// BM_AllFeedsMemory calls this for odd n only, so it sends 50 different titles, numbered 1 to 99.
std::string volcano_frame(std::size_t n) {
  return fmt::format(R"({{"source":"jma_volcano","payload":{{"volcanoName":"桜島","title":"噴火警報 {}"}}}})", n % 100);
}

void BM_AllFeedsMemory(benchmark::State& state) {
  // Every event feed of a hub against loopback servers at 100× time: polls
  // every 15 ms (P2PQuake) and 100 ms (typhoon), pings and list requests a
  // hundred times as often as in use; the WebSockets receive a frame each
  // every 2 ms, and the events are drained into the store as the shell does.
  const char* env = std::getenv("QUORVEL_BENCH_SECS");
  // atoi gives 0 for text that is no number, and max raises that, like a negative value, to one
  // second.
  const int secs = env != nullptr ? std::max(1, std::atoi(env)) : 10;
  WsServer tesk;
  WsServer wolfx;
  WsServer fssn;
  WsServer pancakes;
  const std::string history = p2p_body(20);
  const std::string typhoons = typhoon_body();
  // The handler holds both bodies by reference; they are declared before the server and so outlive
  // it. The last return answers the list requests under the Pancakes base address.
  HttpServer http([&](const std::string& target) {
    if (target.starts_with("/v2/history")) return HttpAnswer{200, history};
    if (target.starts_with("/get/typhoon.php")) return HttpAnswer{200, typhoons};
    return HttpAnswer{200, "[]"};
  });
  tesk_net::Runtime rt(tesk_net::RuntimeOptions{.time_scale = 0.01});
  tesk_config::SourcesConfig sources;
  sources.stations.jma_enabled = sources.stations.snet_enabled = sources.stations.kma_enabled = false;
  sources.tesk.access_token = "qvat_Bench0123456789";
  sources.tesk.ws_url = tesk.url("/all");
  sources.wolfx.cenc_eqlist = false;
  sources.wolfx.ws_urls = {wolfx.url("/all_eew")};
  sources.p2pquake.http_history = http.url("/v2/history");
  sources.fssn.ws_url = fssn.url("/fssn");
  sources.pancakes.base_url = http.url("");
  sources.pancakes.ws_url = pancakes.url("");
  sources.typhoon.url = http.url("/get/typhoon.php");
  tesk_util::ManualClock clock(1'704'067'260'000);
  auto snapshot = tesk_core::AppSnapshot::empty(clock);
  auto hub = tesk_net::spawn_hub_with_assets(rt, sources, std::nullopt);
  // Frames are written through these four connections, so the run starts only after every feed has
  // connected.
  auto tesk_ws = tesk.wait_for(1);
  auto wolfx_ws = wolfx.wait_for(1);
  auto fssn_ws = fssn.wait_for(1);
  auto pancakes_ws = pancakes.wait_for(1);
  std::size_t events = 0;
  // Empties the channel without waiting. Each event is moved into the snapshot, so the resident
  // memory measured includes what the store keeps.
  const auto drain = [&] {
    for (;;) {
      auto got = hub.try_recv();
      auto* ev = std::get_if<NetEvent>(&got);
      if (ev == nullptr) return;
      ++events;
      tesk_net::apply_event_filtered(snapshot, std::move(*ev), nullptr);
    }
  };
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(secs);
    // A tenth of the run in milliseconds: 10 seconds give a sample every 1000. Later due times are
    // counted from the previous due time, not from now, so a late sample does not shift the ones
    // after it.
    auto next_sample = start + std::chrono::milliseconds(secs * 100);
    std::size_t n = 0;
    while (Clock::now() < end) {
      beast::error_code ec;
      tesk_ws->write(asio::buffer(tesk_frame(n)), ec);
      wolfx_ws->write(asio::buffer(jma_frame(n)), ec);
      fssn_ws->write(asio::buffer(fssn_frame(n)), ec);
      pancakes_ws->write(asio::buffer(n % 2 == 0 ? gq_frame(n) : volcano_frame(n)), ec);
      ++n;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      drain();
      if (Clock::now() >= next_sample) {
        samples.push_back(tesk_bench::resident_mib());
        next_sample += std::chrono::milliseconds(secs * 100);
      }
    }
    // Frames still on their way get time to reach the channel before the last drain; without the
    // pause they could be missing from the events count.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    drain();
    state.counters["frames"] = static_cast<double>(n * 4);
  }
  state.counters["events"] = static_cast<double>(events);
  state.counters["http_requests"] = http.requests();
  // The first connection of each of the four servers is no reconnect, so 4 is taken off the total.
  state.counters["reconnects"] =
      static_cast<double>(tesk.count() + wolfx.count() + fssn.count() + pancakes.count() - 4);
  tesk_bench::report_resident(state, samples);
}
BENCHMARK(BM_AllFeedsMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
