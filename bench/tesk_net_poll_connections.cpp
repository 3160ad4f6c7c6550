// Connections and TLS handshakes of every polling task against loopback
// servers that keep connections open, per nominal minute of the task, and
// the P2PQuake poll's time from request to event.
//
// Each task runs for QUORVEL_BENCH_MINUTES nominal minutes (default 2) at a
// shrunk time scale (QUORVEL_BENCH_SCALE, default 0.05): the counts per
// nominal minute are those of the task at its real intervals, since a
// loopback request takes far less than any interval.
//
// The request-to-event time is taken at the real interval of one second:
// the gap between two records, less the interval, is one poll from the
// start of its request to its record in the channel.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "support/http_peer.hpp"
#include "support/images.hpp"
#include "support/test_cert.hpp"
#include "tesk_net/bus.hpp"
#include "tesk_net/runtime.hpp"
#include "tesk_net/sources/p2pquake.hpp"
#include "tesk_net/sources/pancakes.hpp"
#include "tesk_net/sources/stations.hpp"
#include "tesk_net/sources/typhoon.hpp"
#include "tesk_net/sources/wolfx.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tesk_net::bus::NetEvent;
using tesk_test::HttpPeer;
using tesk_test::HttpPeerMode;
using tesk_test::HttpReply;
using tesk_test::HttpSeen;
namespace fs = std::filesystem;

// The list holds a single report because p2p_request_to_event takes every record for one poll; a
// second report here would add gaps of nearly zero.
constexpr const char* kHistory =
    R"([{"code":551,"earthquake":{"maxScale":30,"time":"2024/01/01 09:00:00","hypocenter":)"
    R"({"name":"石川県能登地方","latitude":37.5,"longitude":137.2,"depth":10,"magnitude":5.2}}}])";

// An empty variable counts as unset. Text that does not begin with a number gives 0 rather than
// the fallback.
double env_number(const char* name, double fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atof(v) : fallback;
}

// One row of the table. The peer is built from tls and answer; spawn then gets the peer's base
// address and starts the task against it.
struct Task {
  const char* name;
  bool tls;
  std::function<HttpReply(const HttpSeen&)> answer;
  std::function<std::vector<tesk_net::TaskHandle>(tesk_net::Runtime&, tesk_net::bus::EventSender,
                                                  const std::string& base)>
      spawn;
};

// The static is set up on first use, so the NIED and MSIL tasks read the same files and main
// removes that same folder. The process id in the name keeps two runs apart. Each ofstream is a
// temporary that closes at the end of its statement, so both files are complete before the path is
// returned.
fs::path stations_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / fmt::format("quorvel_bench_stations_{}", ::getpid());
    fs::create_directories(d);
    std::ofstream(d / "nied_point.csv") << "Type,Code,Excluded,Name,Region,Lat,Lon,X,Y\n"
                                           "K,IBR001,false,水戸,茨城,36.4,140.5,1,0\n";
    std::ofstream(d / "pixels.csv") << "x,y,_,code,lon,lat\n1,1,_,N.S1N01,144.0,41.0\n";
    return d;
  }();
  return dir;
}

std::vector<Task> tasks() {
  // Shared by the NIED and MSIL handlers, whose lambdas are copied into the tasks; a plain number
  // captured by value would count separately in each copy. MSIL goes on from the count NIED
  // reached.
  auto counter = std::make_shared<std::atomic<int>>(0);
  tesk_test::GifPlan g;
  g.width = 3;
  g.height = 2;
  g.palette = {{255, 255, 0}, {255, 0, 0}, {128, 128, 128}, {0, 0, 255}};
  // Row by row for 3 × 2 pixels: the one NIED station is at x 1, y 0, so it falls on index 1, the
  // red entry.
  g.indices = {0, 1, 2, 3, 3, 3};
  const std::string gif = tesk_test::make_gif(g);
  const std::string tile = tesk_test::solid_png(4, 4, {255, 0, 0});
  return {
      {"p2pquake", true, [](const HttpSeen&) { return HttpReply{200, "OK", kHistory}; },
       [](tesk_net::Runtime& rt, tesk_net::bus::EventSender tx, const std::string& base) {
         tesk_config::P2pSourceConfig c;
         c.http_history = base + "/v2/history";
         return tesk_net::sources::p2pquake::spawn(rt, std::move(tx), c);
       }},
      {"typhoon", true,
       [](const HttpSeen&) { return HttpReply{200, "OK", R"({"data":[{"id":"2405","name":"海葵","lng":130,"lat":20}]})"}; },
       [](tesk_net::Runtime& rt, tesk_net::bus::EventSender tx, const std::string& base) {
         tesk_config::TyphoonSourceConfig c;
         c.enabled = true;
         c.url = base + "/get/typhoon.php";
         return tesk_net::sources::typhoon::spawn(rt, std::move(tx), c);
       }},
      {"wolfx cenc list", true, [](const HttpSeen&) { return HttpReply{200, "OK", "{}"}; },
       [](tesk_net::Runtime& rt, tesk_net::bus::EventSender tx, const std::string& base) {
         tesk_config::WolfxSourceConfig c;
         c.enabled = true;
         // With these off and no WebSocket address left, only the HTTP list poll adds to the
         // peer's counts.
         c.jma_eew = c.sc_eew = c.fj_eew = c.cq_eew = c.cenc_eew = c.cwa_eew = c.jma_eqlist = false;
         c.ws_urls.clear();
         c.http_eqlist = base + "/cenc_eqlist.json";
         return tesk_net::sources::wolfx::spawn(rt, std::move(tx), c);
       }},
      {"pancakes lists", true, [](const HttpSeen&) { return HttpReply{200, "OK", "[]"}; },
       [](tesk_net::Runtime& rt, tesk_net::bus::EventSender tx, const std::string& base) {
         tesk_config::PancakesSourceConfig c;
         c.base_url = base;
         c.ws_url = std::string("ws://127.0.0.1:1");
         return tesk_net::sources::pancakes::spawn(rt, std::move(tx), c);
       }},
      // The monitor shows a new image every second: a new time each cycle.
      {"nied", false,
       [counter, gif](const HttpSeen& s) {
         // Only latest.json advances the counter, so fetching the image does not use up a time:
         // count 7 gives a latest_time ending in 000007.
         if (s.target.ends_with("latest.json")) {
           return HttpReply{200, "OK", fmt::format(R"({{"latest_time":"20240101{:06}"}})", counter->fetch_add(1))};
         }
         return HttpReply{200, "OK", gif};
       },
       [](tesk_net::Runtime& rt, tesk_net::bus::EventSender tx, const std::string& base) {
         std::vector<tesk_net::TaskHandle> h;
         h.push_back(tesk_net::sources::stations::spawn_nied_image(rt, stations_dir(), std::move(tx), false, base));
         return h;
       }},
      // MSIL names a new time about once a minute: every twelfth cycle.
      {"msil", true,
       [counter, tile](const HttpSeen& s) {
         if (s.target.ends_with("targetTimes.json")) {
           // Integer division holds the time for twelve requests: counts 24 to 35 give 0002, and
           // 36 gives 0003.
           return HttpReply{200, "OK", fmt::format(R"([{{"validtime":"2024010109{:04}"}}])", counter->fetch_add(1) / 12)};
         }
         return HttpReply{200, "OK", tile};
       },
       [](tesk_net::Runtime& rt, tesk_net::bus::EventSender tx, const std::string& base) {
         std::vector<tesk_net::TaskHandle> h;
         h.push_back(tesk_net::sources::stations::spawn_snet_original(
             rt, std::move(tx), std::string("ws://127.0.0.1:1"), stations_dir(), base));
         return h;
       }},
  };
}

void count_connections(double minutes, double scale) {
  std::printf("%-16s %5s %9s %13s %12s   (%.1f nominal minutes at time scale %g)\n", "task", "tls", "requests/min",
              "connections/min", "handshakes/min", minutes, scale);
  for (const Task& t : tasks()) {
    HttpPeer peer(t.answer, t.tls, "127.0.0.1", HttpPeerMode::KeepAlive);
    {
      // The peer's own certificate is given as the CA file so that the client can verify it in the
      // TLS handshake.
      tesk_net::Runtime rt(
          tesk_net::RuntimeOptions{.time_scale = scale, .tls_ca_file = tesk_test::test_cert().cert_file});
      auto [tx, rx] = tesk_net::bus::channel();
      auto handles = t.spawn(rt, tx, peer.url(""));
      // Nominal minutes become real seconds: 2 minutes at scale 0.05 run for 2 * 60 * 0.05 = 6
      // seconds.
      const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(minutes * 60.0 * scale));
      while (Clock::now() < until) {
        while (std::holds_alternative<NetEvent>(rx.try_recv())) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      for (auto& h : handles) h.abort();
    }
    // The counts are read after the block has ended, when the tasks are aborted and the runtime is
    // gone. The divisor is nominal minutes: 120 requests in 2 minutes print as 60.0.
    std::printf("%-16s %5s %12.1f %15.1f %14.1f\n", t.name, t.tls ? "yes" : "no", peer.requests() / minutes,
                peer.connections() / minutes, peer.handshakes() / minutes);
  }
}

// Measuring a number of gaps takes one record more than that. The first record is only a starting
// point, which keeps the connection and handshake of the first poll out of the times.
void p2p_request_to_event(int polls) {
  HttpPeer peer([](const HttpSeen&) { return HttpReply{200, "OK", kHistory}; }, true, "127.0.0.1",
                HttpPeerMode::KeepAlive);
  tesk_net::Runtime rt(tesk_net::RuntimeOptions{.tls_ca_file = tesk_test::test_cert().cert_file});
  auto [tx, rx] = tesk_net::bus::channel();
  tesk_config::P2pSourceConfig c;
  c.http_history = peer.url("/v2/history");
  // Must match the 1000 ms taken off each gap below.
  c.poll_secs = 1.0;
  auto handles = tesk_net::sources::p2pquake::spawn(rt, tx, c);
  std::vector<Clock::time_point> at;
  // 20 polls may take up to 70 seconds, after which the gaps measured so far are reported.
  const auto give_up = Clock::now() + std::chrono::seconds(polls * 3 + 10);
  while (static_cast<int>(at.size()) < polls + 1 && Clock::now() < give_up) {
    auto got = rx.try_recv();
    if (auto* e = std::get_if<NetEvent>(&got); e != nullptr && e->is<NetEvent::Record>()) {
      at.push_back(Clock::now());
    } else if (!std::holds_alternative<NetEvent>(got)) {
      // Only a receive without an event leads to a pause; an event of another kind is dropped and
      // the next one read at once. The pause is short because it adds to the time stamped on a
      // record.
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  for (auto& h : handles) h.abort();
  std::vector<double> ms;
  for (std::size_t i = 1; i < at.size(); ++i) {
    // A gap of 1012.5 ms counts as a poll of 12.5 ms.
    ms.push_back(std::chrono::duration<double, std::milli>(at[i] - at[i - 1]).count() - 1000.0);
  }
  std::sort(ms.begin(), ms.end());
  // This is also the case with a single record, which has no gap.
  if (ms.empty()) {
    std::printf("p2pquake: no records\n");
    return;
  }
  std::printf("p2pquake request→event over https, %zu polls: median %.2f ms, max %.2f ms; %d connections, "
              "%d handshakes\n",
              ms.size(), ms[ms.size() / 2], ms.back(), peer.connections(), peer.handshakes());
}

}  // namespace

int main() {
  // Set before the first task starts, so that messages sent to the default logger do not mix with
  // the printed table.
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>()));
  count_connections(env_number("QUORVEL_BENCH_MINUTES", 2.0), env_number("QUORVEL_BENCH_SCALE", 0.05));
  p2p_request_to_event(static_cast<int>(env_number("QUORVEL_BENCH_POLLS", 20)));
  std::error_code ec;
  fs::remove_all(stations_dir(), ec);
  return 0;
}
