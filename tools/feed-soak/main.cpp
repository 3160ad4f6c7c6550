// feed-soak: every event feed of a hub against loopback servers that misbehave.
//
// The WebSocket servers (own relay, Wolfx, FAN Studio, Pancakes) send a few
// valid frames on each connection and then commit one fault: drop the
// connection, stall in the middle of a frame, send garbage, announce an
// oversized frame, close properly, or restart (stop listening for a while).
// The HTTP server (P2PQuake history, typhoon list, Pancakes lists) keeps each
// client's connection open between answers, as the real services do, and
// answers with faults too: 5xx, a hang, garbage, a body that breaks off, or a
// restart, each of which ends the connection.
// After the given number of faults in all, the servers behave, the hub
// drains, and the tool reports per feed:
//   - valid frames and bodies sent, and the events they should have made that
//     never reached the channel (must be 0);
//   - the longest time from a server ending a connection to the next
//     connection, in nominal seconds, against the back-off the loop allows
//     after a connection that had opened (1.137 s), and after a restart
//     (at most the capped wait of 60.22 s).
// A crash or a sanitizer report ends the process with a non-zero status; a
// lost event or a late reconnect makes the status 1.
//
//   feed-soak [--faults N] [--time-scale F] [--seed S]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "tesk_net/hub.hpp"
#include "tesk_util/clock.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using tesk_net::bus::NetEvent;

// [SECTION] shared bookkeeping

struct Budget {
  std::atomic<int> left;
  std::mutex mutex;
  std::map<std::string, int> by_kind;
  // Takes one fault of `kind` when any is left.
  bool take(const std::string& kind) {
    if (left.fetch_sub(1) <= 0) {
      left.fetch_add(1);
      return false;
    }
    std::lock_guard lock(mutex);
    by_kind[kind] += 1;
    return true;
  }
};

struct FeedStats {
  std::string name;
  std::atomic<long> sent{0};      // valid frames or bodies fully written
  std::atomic<long> received{0};  // their events taken from the channel
  std::mutex mutex;
  int connections = 0;
  std::optional<Clock::time_point> ended;  // the server ended the latest connection
  bool after_restart = false;
  double worst_drop_s = 0;     // nominal
  double worst_restart_s = 0;  // nominal

  // Returns the connection's number.
  int connection_opened(double scale) {
    std::lock_guard lock(mutex);
    if (ended) {
      const double nominal = std::chrono::duration<double>(Clock::now() - *ended).count() / scale;
      double& worst = after_restart ? worst_restart_s : worst_drop_s;
      worst = std::max(worst, nominal);
      ended.reset();
    }
    return ++connections;
  }
  // Only the latest connection counts: an older one the client has already
  // given up (a refused oversized frame) ends without the client waiting.
  void connection_ended(int number, bool restart) {
    std::lock_guard lock(mutex);
    if (number != connections) return;
    ended = Clock::now();
    after_restart = restart;
  }
  int connection_count() {
    std::lock_guard lock(mutex);
    return connections;
  }
};

// Threads of served connections, joined as they finish.
class Workers {
 public:
  ~Workers() { join_all(); }
  void start(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    for (auto it = items_.begin(); it != items_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = items_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    items_.push_back({std::thread([work = std::move(work), done] {
                        work();
                        done->store(true);
                      }),
                      done});
  }
  void join_all() {
    std::vector<Item> items;
    {
      std::lock_guard lock(mutex_);
      items.swap(items_);
    }
    for (auto& i : items) i.thread.join();
  }

 private:
  struct Item {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::vector<Item> items_;
};

std::atomic<bool> g_quiet{false};  // no more faults, no more frames: the end

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// [SECTION] a listener that can go away and come back

// Accepts on 127.0.0.1 (the same port after a restart) and hands each
// connection to `serve` on a thread of its own. Sockets live while served;
// `stop` shuts every open one and joins every thread.
class Listener {
 public:
  explicit Listener(std::function<void(tcp::socket&)> serve) : serve_(std::move(serve)) { open(0); }
  ~Listener() { stop(); }
  std::uint16_t port() const { return port_; }

  // Stops listening for `down_ms`, then listens again (unless stopping).
  // `drop_open`: the connections still open end too, as a server restart
  // ends the kept connections of HTTP clients.
  void restart(int down_ms, bool drop_open = false) {
    {
      std::lock_guard lock(listen_mutex_);
      close();
    }
    if (drop_open) shutdown_open();
    sleep_ms(down_ms);
    std::lock_guard lock(listen_mutex_);
    if (!stopping_) open(port_);
  }

  void stop() {
    stopping_ = true;
    {
      std::lock_guard lock(listen_mutex_);
      close();
    }
    shutdown_open();
    workers_.join_all();
  }

 private:
  void shutdown_open() {
    std::lock_guard lock(sockets_mutex_);
    for (auto* s : sockets_) {
      beast::error_code ec;
      s->shutdown(tcp::socket::shutdown_both, ec);
    }
  }

  void open(std::uint16_t port) {
    acceptor_ = std::make_unique<tcp::acceptor>(io_);
    const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    acceptor_->open(ep.protocol());
    acceptor_->set_option(tcp::acceptor::reuse_address(true));
    acceptor_->bind(ep);
    acceptor_->listen();
    port_ = acceptor_->local_endpoint().port();
    closing_ = false;
    accept_thread_ = std::thread([this, acceptor = acceptor_.get()] {
      for (;;) {
        auto socket = std::make_shared<tcp::socket>(io_);
        beast::error_code ec;
        acceptor->accept(*socket, ec);
        if (ec || closing_) return;
        workers_.start([this, socket] {
          {
            std::lock_guard lock(sockets_mutex_);
            if (stopping_) return;
            sockets_.push_back(socket.get());
          }
          serve_(*socket);
          std::lock_guard lock(sockets_mutex_);
          sockets_.erase(std::find(sockets_.begin(), sockets_.end(), socket.get()));
        });
      }
    });
  }

  // listen_mutex_ held.
  void close() {
    if (!accept_thread_.joinable()) return;
    closing_ = true;
    {
      asio::io_context io;
      tcp::socket s(io);
      beast::error_code ec;
      s.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
    }
    accept_thread_.join();
    beast::error_code ec;
    acceptor_->close(ec);
  }

  std::function<void(tcp::socket&)> serve_;
  asio::io_context io_;
  std::mutex listen_mutex_;
  std::unique_ptr<tcp::acceptor> acceptor_;
  std::uint16_t port_ = 0;
  std::thread accept_thread_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> stopping_{false};
  std::mutex sockets_mutex_;
  std::vector<tcp::socket*> sockets_;
  Workers workers_;
};

class Dice {
 public:
  explicit Dice(unsigned seed) : rng_(seed) {}
  int operator()(int n) {
    std::lock_guard lock(mutex_);
    return std::uniform_int_distribution<int>(0, n - 1)(rng_);
  }

 private:
  std::mutex mutex_;
  std::mt19937 rng_;
};

// Ends our side with a FIN, then reads what the client still sends until it
// closes: closing with unread data would reset the connection, and a reset
// can destroy frames the client has received but not yet read.
void finish(tcp::socket& s) {
  beast::error_code ec;
  s.shutdown(tcp::socket::shutdown_send, ec);
  s.non_blocking(true, ec);
  const auto until = Clock::now() + std::chrono::seconds(2);
  char buf[4096];
  while (Clock::now() < until) {
    (void)s.read_some(asio::buffer(buf), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      sleep_ms(2);
      continue;
    }
    if (ec) break;
  }
  s.close(ec);
}

// [SECTION] WebSocket servers

// One WebSocket feed's server: a few valid frames on every connection, then
// one fault.
class FaultyWs {
 public:
  FaultyWs(std::string name, std::function<std::string(long)> frame, Budget& budget, FeedStats& stats, double scale,
           unsigned seed)
      : frame_(std::move(frame)), budget_(budget), stats_(stats), scale_(scale), dice_(seed),
        listener_([this](tcp::socket& s) { serve(s); }) {
    stats_.name = std::move(name);
  }

  std::string url(const std::string& path) const { return fmt::format("ws://127.0.0.1:{}{}", listener_.port(), path); }
  void stop() { listener_.stop(); }

 private:
  void serve(tcp::socket& socket) {
    websocket::stream<tcp::socket&> ws(socket);
    beast::error_code ec;
    ws.accept(ec);
    if (ec) return;
    const int number = stats_.connection_opened(scale_);
    const auto end = [&](bool restart) {
      stats_.connection_ended(number, restart);
      finish(socket);
    };
    for (;;) {
      // A few valid frames, 5 to 20 ms apart. The client's own texts are
      // read only when the connection ends.
      const int frames = 1 + dice_(5);
      for (int i = 0; i < frames; ++i) {
        ws.text(true);
        ws.write(asio::buffer(frame_(next_id_.fetch_add(1))), ec);
        if (ec) return;  // the client left; it is already reconnecting
        stats_.sent.fetch_add(1);
        sleep_ms(5 + dice_(16));
      }
      if (g_quiet) continue;
      static const char* kKinds[] = {"ws drop", "ws stall mid-frame", "ws garbage", "ws oversized frame",
                                     "ws close frame", "ws restart"};
      // Restarts are rarer: they take the longest.
      int kind = dice_(11);
      kind = kind >= 10 ? 5 : kind / 2;
      if (!budget_.take(kKinds[kind])) continue;
      switch (kind) {
        case 0:
          end(false);
          return;
        case 1: {
          // A text frame header announcing 200 bytes, then 20 of them.
          const unsigned char head[] = {0x81, 126, 0, 200};
          std::string part(reinterpret_cast<const char*>(head), sizeof head);
          part += std::string(20, 'x');
          asio::write(socket, asio::buffer(part), ec);
          sleep_ms(100 + dice_(900));
          end(false);
          return;
        }
        case 2:
          // Not JSON, but valid UTF-8: the connection survives it.
          ws.write(asio::buffer("\x7f{garbage " + std::to_string(dice_(1000)) + " 垃圾"), ec);
          if (ec) return;
          continue;
        case 3: {
          // A header announcing 64 MiB: refused before any of it is read.
          const unsigned char head[] = {0x81, 127, 0, 0, 0, 0, 0x04, 0, 0, 0};
          std::string part(reinterpret_cast<const char*>(head), sizeof head);
          part += std::string(1024, 'x');
          asio::write(socket, asio::buffer(part), ec);
          end(false);
          return;
        }
        case 4:
          // A proper close: Beast waits for the client's answer.
          ws.close(websocket::close_code::going_away, ec);
          end(false);
          return;
        default:
          stats_.connection_ended(number, true);
          finish(socket);
          listener_.restart(200 + dice_(1800));
          // The wait counts from the listener's return.
          stats_.connection_ended(number, true);
          return;
      }
    }
  }

  std::function<std::string(long)> frame_;
  Budget& budget_;
  FeedStats& stats_;
  double scale_;
  Dice dice_;
  std::atomic<long> next_id_{0};
  Listener listener_;  // last: its threads use everything above
};

// [SECTION] the HTTP server

class FaultyHttp {
 public:
  struct Route {
    std::string prefix;
    FeedStats* stats;  // nullptr: answers that make no event
    std::string body;
  };

  FaultyHttp(std::vector<Route> routes, Budget& budget, unsigned seed)
      : routes_(std::move(routes)), budget_(budget), dice_(seed), listener_([this](tcp::socket& s) { serve(s); }) {}
  ~FaultyHttp() { stop(); }
  std::string url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", listener_.port(), path); }
  void stop() {
    listener_.stop();
    if (restarter_.joinable()) restarter_.join();
  }

 private:
  // Answers requests for as long as the client keeps the connection; every
  // fault ends it, as a failing server would.
  void serve(tcp::socket& socket) {
    beast::flat_buffer buffer;
    while (serve_one(socket, buffer)) {
    }
  }

  // True when the connection stays open for the next request.
  bool serve_one(tcp::socket& socket, beast::flat_buffer& buffer) {
    beast::error_code ec;
    http::request<http::string_body> req;
    http::read(socket, buffer, req, ec);
    if (ec) {
      finish(socket);
      return false;
    }
    const std::string target(req.target());
    const Route* route = nullptr;
    for (const auto& r : routes_) {
      if (target.starts_with(r.prefix)) route = &r;
    }
    const auto respond = [&](unsigned status, const std::string& body, bool keep) {
      http::response<http::string_body> res{static_cast<http::status>(status), req.version()};
      res.set(http::field::content_type, "application/json");
      res.body() = body;
      res.keep_alive(keep && req.keep_alive());
      res.prepare_payload();
      http::write(socket, res, ec);
      const bool written = !ec;
      if (!written || !res.keep_alive()) finish(socket);
      return written;
    };
    static const char* kKinds[] = {"http 5xx", "http hang", "http garbage", "http broken body", "http restart"};
    int kind = -1;
    if (!g_quiet && dice_(3) == 0) {
      kind = dice_(9);
      kind = kind >= 8 ? 4 : kind / 2;
      if (kind == 4 && restarting_.exchange(true)) kind = 0;  // one restart at a time
      if (!budget_.take(kKinds[kind])) {
        if (kind == 4) restarting_ = false;
        kind = -1;
      }
    }
    switch (kind) {
      case 0:
        respond(500 + static_cast<unsigned>(dice_(4)), "<html>down</html>", false);
        return false;
      case 1:
        // Longer than a poll interval, shorter than any request time-out.
        sleep_ms(1000 + dice_(2000));
        finish(socket);
        return false;
      case 2:
        respond(200, "\x01<html>not json", false);
        return false;
      case 3: {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n[{\"code\":551";
        asio::write(socket, asio::buffer(head), ec);
        sleep_ms(20);
        finish(socket);
        return false;
      }
      case 4: {
        finish(socket);
        std::lock_guard lock(restarter_mutex_);
        if (restarter_.joinable()) restarter_.join();  // the last one has finished
        restarter_ = std::thread([this, down = 200 + dice_(1800)] {
          listener_.restart(down, true);
          restarting_ = false;
        });
        return false;
      }
      default:
        break;
    }
    const std::string body = route != nullptr ? route->body : std::string("[]");
    const bool written = respond(200, body, true);
    if (written && route != nullptr && route->stats != nullptr) route->stats->sent.fetch_add(1);
    return written && req.keep_alive();
  }

  std::vector<Route> routes_;
  Budget& budget_;
  Dice dice_;
  std::atomic<bool> restarting_{false};
  std::mutex restarter_mutex_;
  std::thread restarter_;
  Listener listener_;  // last: its threads use everything above
};

// [SECTION] frames and bodies

std::string tesk_frame(long n) { return fmt::format(R"({{"type":"jma-eew","Data":{{"id":"t{}","isCancel":true}}}})", n); }

std::string wolfx_frame(long n) {
  return fmt::format(R"({{"type":"jma_eew","Title":"緊急地震速報（予報）","EventID":"w{}","Serial":1,)"
                     R"("Hypocenter":"石川県能登地方","Magunitude":6.1,"Depth":"10km","Latitude":37.5,"Longitude":137.2,)"
                     R"("OriginTime":"2024/01/01 09:00:00","MaxIntensity":"5弱","isFinal":false,"isCancel":false}})",
                     n);
}

std::string fssn_frame(long n) {
  return fmt::format(R"({{"type":"report","Data":{{"id":"f{}","magnitude":"5.2","latitude":"30.1","longitude":"103.2",)"
                     R"("depth":"10km","placeName_zh":"四川雅安市芦山县","shockTime":"2024-01-01 08:00:00"}}}})",
                     n);
}

std::string pancakes_frame(long n) {
  return fmt::format(R"({{"source":"gq","type":"earthquake","action":"update","payload":{{"id":"g{}",)"
                     R"("magnitude":4.5,"latitude":35.6,"longitude":139.7,"depth":30}}}})",
                     n);
}

const char* kHistory =
    R"([{"code":551,"earthquake":{"maxScale":30,"time":"2024/01/01 09:00:00","hypocenter":)"
    R"({"name":"石川県能登地方","latitude":37.5,"longitude":137.2,"depth":10,"magnitude":5.2}}}])";
const char* kTyphoons = R"({"data":[{"id":"2405","name":"海葵","lng":130,"lat":20}]})";

double arg_double(int argc, char** argv, const char* name, double fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::atof(argv[i + 1]);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int faults = static_cast<int>(arg_double(argc, argv, "--faults", 1000));
  const double scale = arg_double(argc, argv, "--time-scale", 0.1);
  const auto seed = static_cast<unsigned>(arg_double(argc, argv, "--seed", 1));
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("soak", std::make_shared<spdlog::sinks::null_sink_mt>()));

  Budget budget{faults};
  FeedStats tesk, wolfx, fssn, pancakes, p2p, typhoon;
  p2p.name = "p2pquake";
  typhoon.name = "typhoon";
  {
    tesk_net::Runtime rt(tesk_net::RuntimeOptions{.time_scale = scale});
    FaultyWs tesk_ws("tesk", tesk_frame, budget, tesk, scale, seed);
    FaultyWs wolfx_ws("wolfx", wolfx_frame, budget, wolfx, scale, seed + 1);
    FaultyWs fssn_ws("fssn", fssn_frame, budget, fssn, scale, seed + 2);
    FaultyWs pancakes_ws("pancakes", pancakes_frame, budget, pancakes, scale, seed + 3);
    FaultyHttp http({{"/v2/history", &p2p, kHistory}, {"/get/typhoon.php", &typhoon, kTyphoons},
                     {"/api/v1/alert/", nullptr, "[]"}},
                    budget, seed + 4);

    tesk_config::SourcesConfig sources;
    sources.stations.jma_enabled = sources.stations.snet_enabled = sources.stations.kma_enabled = false;
    sources.tesk.access_token = "qvat_Soak0123456789";
    sources.tesk.ws_url = tesk_ws.url("/all");
    sources.wolfx.cenc_eqlist = false;
    sources.wolfx.ws_urls = {wolfx_ws.url("/all_eew")};
    sources.p2pquake.http_history = http.url("/v2/history");
    sources.fssn.ws_url = fssn_ws.url("/fssn");
    sources.pancakes.base_url = http.url("");
    sources.pancakes.ws_url = pancakes_ws.url("");
    sources.typhoon.url = http.url("/get/typhoon.php");
    tesk_util::ManualClock clock(1'704'067'260'000);
    // No travel tables: the store's S waves run at 4 km/s.
    auto snapshot = tesk_core::AppSnapshot::empty(clock);
    auto hub = tesk_net::spawn_hub_with_assets(rt, sources, std::nullopt);

    const auto drain = [&] {
      for (;;) {
        auto got = hub.try_recv();
        auto* ev = std::get_if<NetEvent>(&got);
        if (ev == nullptr) return;
        if (const auto* e = ev->get_if<NetEvent::Eew>()) {
          const std::string& s = e->report.source;
          (s.starts_with("wolfx") ? wolfx : s == "gq" ? pancakes : tesk).received.fetch_add(1);
        } else if (const auto* r = ev->get_if<NetEvent::Record>()) {
          (r->record.source == "fssn" ? fssn : p2p).received.fetch_add(1);
        } else if (ev->is<NetEvent::Typhoons>()) {
          typhoon.received.fetch_add(1);
        }
        tesk_net::apply_event_filtered(snapshot, std::move(*ev), nullptr);
      }
    };
    const auto t0 = Clock::now();
    while (budget.left.load() > 0) {
      drain();
      sleep_ms(5);
      if (Clock::now() - t0 > std::chrono::minutes(30)) {
        std::fprintf(stderr, "feed-soak: faults not used up after 30 minutes\n");
        break;
      }
    }
    // Behaving servers: every link comes back and the last frames arrive.
    g_quiet = true;
    const auto quiet_from = Clock::now();
    while (Clock::now() - quiet_from < std::chrono::seconds(5)) {
      drain();
      sleep_ms(5);
    }
    const double soak_s = std::chrono::duration<double>(Clock::now() - t0).count();
    tesk_ws.stop();
    wolfx_ws.stop();
    fssn_ws.stop();
    pancakes_ws.stop();
    http.stop();
    sleep_ms(200);
    drain();
    hub = tesk_net::NetHub();

    std::printf("feed-soak: %d faults in %.1f s (time scale %g, seed %u)\n", faults - budget.left.load(), soak_s, scale,
                seed);
    for (const auto& [kind, n] : budget.by_kind) std::printf("  %-20s %d\n", kind.c_str(), n);
    bool ok = true;
    // The back-off waits are nominal; opening a connection takes real time
    // that the shrunk scale inflates, so the excess is judged in real time.
    constexpr double kDropWait = 1.137;   // a connection that had opened
    constexpr double kCappedWait = 60.22;  // the longest wait of the loop
    constexpr double kSetupMs = 250;      // connect and upgrade on a busy machine
    std::printf("%-10s %8s %8s %6s %6s %13s %15s\n", "feed", "sent", "events", "lost", "conns", "drop→conn s",
                "restart→conn s");
    double worst_excess_ms = 0;
    for (FeedStats* s : {&tesk, &wolfx, &fssn, &pancakes, &p2p, &typhoon}) {
      const long lost = std::max(0L, s->sent.load() - s->received.load());
      std::printf("%-10s %8ld %8ld %6ld %6d %13.3f %15.3f\n", s->name.c_str(), s->sent.load(), s->received.load(), lost,
                  s->connection_count(), s->worst_drop_s, s->worst_restart_s);
      ok = ok && lost == 0;
      const double excess_ms = std::max(s->worst_drop_s - kDropWait, s->worst_restart_s - kCappedWait) * scale * 1000;
      worst_excess_ms = std::max(worst_excess_ms, excess_ms);
    }
    ok = ok && worst_excess_ms <= kSetupMs;
    std::printf("allowed (nominal): %.3f s after a drop, at most %.3f s after a restart; "
                "longest excess %.0f ms real (limit %.0f ms)\n",
                kDropWait, kCappedWait, worst_excess_ms, kSetupMs);
    std::printf("result: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
  }
}
