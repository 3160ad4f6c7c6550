// The hub with every event feed switched on against loopback servers.

#include <algorithm>
#include <future>
#include <set>

#include <boost/asio/post.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/http_peer.hpp"
#include "support/loop_fixture.hpp"
#include "tesk_net/hub.hpp"
#include "tesk_net/sources/p2pquake.hpp"
#include "tesk_net/sources/pancakes.hpp"
#include "tesk_net/sources/tesk.hpp"
#include "tesk_net/sources/typhoon.hpp"
#include "tesk_net/sources/wolfx.hpp"
#include "tesk_util/clock.hpp"

namespace {

using tesk_core::LinkState;
using tesk_net::bus::NetEvent;
using tesk_test::HttpPeer;
using tesk_test::HttpReply;
using tesk_test::HttpSeen;
using tesk_test::LoopHarness;
using tesk_test::PeerConn;
using tesk_test::wait_until;
using tesk_test::WsPeer;
namespace asio = boost::asio;
namespace slot = tesk_core::health_slot;
using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1'704'067'260'000;  // a minute after the warnings' origin

constexpr const char* kJmaWarning =
    R"({"type":"jma_eew","Title":"緊急地震速報（予報）","EventID":"20240101090000","Serial":3,)"
    R"("Hypocenter":"石川県能登地方","Magunitude":6.1,"Depth":"10km","Latitude":37.5,"Longitude":137.2,)"
    R"("OriginTime":"2024/01/01 09:00:00","MaxIntensity":"5弱","isFinal":false,"isCancel":false})";
constexpr const char* kTeskRecord =
    R"({"type":"cenc","Data":{"magnitude":3.0,"latitude":30,"longitude":103,"depth":10,"placeName":"四川",)"
    R"("shockTime":"2024-01-01 08:00:00"}})";
constexpr const char* kHubFssnReport =
    R"({"type":"report","Data":{"magnitude":"5.2","latitude":"30.1","longitude":"103.2","depth":"10km",)"
    R"("placeName_zh":"四川雅安市芦山县","shockTime":"2024-01-01 08:30:00"}})";
constexpr const char* kHistory =
    R"([{"code":551,"earthquake":{"maxScale":30,"time":"2024/01/01 09:00:00","hypocenter":)"
    R"({"name":"石川県能登地方","latitude":37.5,"longitude":137.2,"depth":10,"magnitude":5.2}}}])";
constexpr const char* kVolcano = R"({"source":"jma_volcano","payload":{"volcanoName":"桜島","title":"噴火警報"}})";
constexpr const char* kTyphoons = R"({"data":[{"id":"2405","name":"海葵","lng":130,"lat":20}]})";

tesk_config::SourcesConfig all_feeds_off() {
  tesk_config::SourcesConfig s;
  s.tesk.enabled = s.wolfx.enabled = s.p2pquake.enabled = s.fssn.enabled = s.pancakes.enabled = false;
  s.typhoon.enabled = s.stations.jma_enabled = s.stations.snet_enabled = s.stations.kma_enabled = false;
  return s;
}

// Every feed's server: WebSockets that push one frame per connection, and
// HTTP answers by path.
struct Servers {
  using PeerScript = tesk_test::PeerScript;
  static PeerScript push(const char* frame) {
    return [frame](PeerConn& conn) -> asio::awaitable<void> { co_await conn.send_text(frame); };
  }
  PeerScript tesk_script = push(kTeskRecord);
  PeerScript fssn_script = push(kHubFssnReport);
  std::unique_ptr<WsPeer> tesk = std::make_unique<WsPeer>(tesk_script);
  WsPeer wolfx{push(kJmaWarning)};
  std::unique_ptr<WsPeer> fssn = std::make_unique<WsPeer>(fssn_script);
  WsPeer pancakes{push(kVolcano)};
  HttpPeer http{[](const HttpSeen& s) {
    if (s.target.starts_with("/v2/history")) return HttpReply{200, "OK", kHistory};
    if (s.target.starts_with("/get/typhoon.php")) return HttpReply{200, "OK", kTyphoons};
    if (s.target.starts_with("/api/v1/alert/")) return HttpReply{200, "OK", "[]"};
    return HttpReply{404, "Not Found", ""};
  }};

  tesk_config::SourcesConfig sources() const {
    auto s = all_feeds_off();
    s.tesk.enabled = true;
    s.tesk.access_token = "qvat_Loopback0123456789";
    s.tesk.ws_url = tesk->url("/all");
    s.wolfx.enabled = true;
    s.wolfx.cenc_eqlist = false;
    s.wolfx.ws_urls = {wolfx.url("/all_eew")};
    s.p2pquake.enabled = true;
    s.p2pquake.http_history = http.url("/v2/history");
    s.fssn.enabled = true;
    s.fssn.ws_url = fssn->url("/fssn");
    s.pancakes.enabled = true;
    s.pancakes.base_url = http.url("");
    s.pancakes.ws_url = pancakes.url("");
    s.typhoon.enabled = true;
    s.typhoon.url = http.url("/get/typhoon.php");
    return s;
  }
};

struct Store {
  tesk_util::ManualClock clock{kNow};
  tesk_core::AppSnapshot snap = tesk_core::AppSnapshot::empty(clock);
  std::vector<std::pair<std::string, LinkState>> health;

  // Drains the hub into the store until `done` holds.
  bool pump(tesk_net::NetHub& hub, const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    return wait_until([&] {
      for (;;) {
        auto got = hub.try_recv();
        auto* ev = std::get_if<NetEvent>(&got);
        if (ev == nullptr) break;
        if (const auto* h = ev->get_if<NetEvent::Health>()) health.emplace_back(h->source, h->state);
        tesk_net::apply_event_filtered(snap, std::move(*ev), nullptr);
      }
      return done();
    }, timeout);
  }
  bool all_connected() const {
    for (std::size_t i = 0; i < tesk_core::kHealthSlots; ++i) {
      if (snap.health[i] != LinkState::Connected) return false;
    }
    return true;
  }
};

TEST(HubFeedsTest, EveryFeedConnectsAndReachesTheStore) {
  Servers servers;
  LoopHarness h(0.001);
  Store store;
  auto hub = tesk_net::spawn_hub_with_assets(h.runtime(), servers.sources(), std::nullopt);
  std::vector<std::string> names;
  for (const auto& t : hub.tasks()) names.push_back(t.name());
  EXPECT_EQ(names, (std::vector<std::string>{"ws:tesk", "ws:wolfx", "p2pquake:poll", "ws:fssn", "pancakes:lists",
                                             "ws:pancakes", "typhoon:poll"}));
  ASSERT_TRUE(store.pump(hub, [&] {
    return store.all_connected() && !store.snap.eews.empty() && store.snap.records.size() >= 3 &&
           !store.snap.volcanoes.empty() && !store.snap.typhoons.empty();
  })) << store.snap.records.size();
  std::set<std::string> record_sources;
  for (const auto& r : store.snap.records) record_sources.insert(r.source);
  EXPECT_EQ(record_sources, (std::set<std::string>{"cenc", "fssn", "p2pquake"}));
  EXPECT_EQ(store.snap.typhoons[0].name, "海葵");
  bool typhoon_link = false;
  for (const auto& [source, state] : store.health) typhoon_link = typhoon_link || (source == "typhoon" && state == LinkState::Connected);
  EXPECT_TRUE(typhoon_link);
  EXPECT_EQ(h.logs.matching({"info [tesk_net] tesk-net: spawning source tasks tesk=true wolfx=true p2p=true fssn=true "
                             "pancakes=true typhoon=true"})
                .size(),
            1u);
  // The key reached the own relay and no log line.
  EXPECT_EQ(servers.tesk->record().target_list().at(0), "/all?key=qvat_Loopback0123456789");
  for (const auto& line : h.logs.lines()) EXPECT_EQ(line.find("Loopback0123456789"), std::string::npos) << line;
}

TEST(HubFeedsTest, ServerRestartsAreSurvived) {
  Servers servers;
  LoopHarness h(0.001);
  Store store;
  auto hub = tesk_net::spawn_hub_with_assets(h.runtime(), servers.sources(), std::nullopt);
  ASSERT_TRUE(store.pump(hub, [&] { return store.all_connected(); }));

  const auto tesk_port = servers.tesk->port();
  const auto fssn_port = servers.fssn->port();
  servers.tesk->stop();
  servers.fssn->stop();
  ASSERT_TRUE(store.pump(hub, [&] {
    return store.snap.health[slot::kTesk] == LinkState::Failed && store.snap.health[slot::kFssn] == LinkState::Failed;
  }));
  store.snap.records.clear();
  servers.tesk = std::make_unique<WsPeer>(servers.tesk_script, WsPeer::Options{.port = tesk_port});
  servers.fssn = std::make_unique<WsPeer>(servers.fssn_script, WsPeer::Options{.port = fssn_port});
  ASSERT_TRUE(store.pump(hub, [&] {
    bool tesk_record = false;
    bool fssn_record = false;
    for (const auto& r : store.snap.records) {
      tesk_record = tesk_record || r.source == "cenc";
      fssn_record = fssn_record || r.source == "fssn";
    }
    return store.all_connected() && tesk_record && fssn_record;
  }));
  // The restarted relay got a key again on its new connection.
  EXPECT_EQ(servers.tesk->record().target_list().at(0), "/all?key=qvat_Loopback0123456789");
}

TEST(HubFeedsTest, DroppingTheHubReturnsAtOnceWhilePollsHang) {
  // Real time: every poll and list request hangs in its server.
  HttpPeer hung([](const HttpSeen&) { return HttpReply{.hang = true}; });
  LoopHarness h(1.0);
  auto sources = all_feeds_off();
  sources.p2pquake.enabled = true;
  sources.p2pquake.http_history = hung.url("/v2/history");
  sources.pancakes.enabled = true;
  sources.pancakes.base_url = hung.url("");
  sources.pancakes.ws_url = "ws://127.0.0.1:" + std::to_string(tesk_test::closed_port());
  sources.typhoon.enabled = true;
  sources.typhoon.url = hung.url("/get/typhoon.php");
  std::vector<tesk_net::TaskHandle> tasks;
  {
    auto hub = tesk_net::spawn_hub_with_assets(h.runtime(), sources, std::nullopt);
    tasks = hub.tasks();
    ASSERT_EQ(tasks.size(), 4u);
    // Two pool threads: the third request waits its turn.
    ASSERT_TRUE(wait_until([&] { return hung.requests() >= 2; }));
    const auto t0 = std::chrono::steady_clock::now();
    hub = tesk_net::NetHub();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, tesk_test::kAtOnce);
  }
  EXPECT_TRUE(wait_until([&] {
    for (auto& t : tasks) {
      if (!t.finished()) return false;
    }
    return true;
  }, tesk_test::kUnwound));
  // The abandoned requests hand both pool threads back within about a second.
  std::promise<void> a;
  std::promise<void> b;
  asio::post(h.runtime().blocking(), [&a] { a.set_value(); });
  asio::post(h.runtime().blocking(), [&b] { b.set_value(); });
  EXPECT_EQ(a.get_future().wait_for(3s), std::future_status::ready);
  EXPECT_EQ(b.get_future().wait_for(3s), std::future_status::ready);
}

// Every request of every poll and the token exchange hang at once (a network
// that swallows packets); a warning feed that loses its connection must still
// reconnect at once, not after the hung requests' time-outs.
TEST(HubFeedsTest, AReconnectNeverWaitsBehindHungRequests) {
  HttpPeer hung([](const HttpSeen&) { return HttpReply{.hang = true}; });
  HttpPeer hung_tls([](const HttpSeen&) { return HttpReply{.hang = true}; }, true);
  // The first connection is dropped at once; the second brings a warning.
  WsPeer wolfx([](PeerConn& conn) -> asio::awaitable<void> {
    if (conn.index == 0) {
      conn.drop();
      co_return;
    }
    co_await conn.send_text(kJmaWarning);
  });
  tesk_test::LogCapture logs;
  auto runtime = std::make_unique<tesk_net::Runtime>(
      tesk_net::RuntimeOptions{.time_scale = 0.01, .tls_ca_file = tesk_test::test_cert().cert_file});
  tesk_net::Runtime& rt = *runtime;
  auto [tx, rx] = tesk_net::bus::channel();
  std::vector<tesk_net::TaskHandle> tasks;
  const auto add = [&tasks](std::vector<tesk_net::TaskHandle> more) {
    for (auto& t : more) tasks.push_back(std::move(t));
  };
  auto sources = all_feeds_off();
  sources.p2pquake.enabled = sources.typhoon.enabled = sources.pancakes.enabled = sources.tesk.enabled = true;
  sources.p2pquake.http_history = hung.url("/v2/history");
  sources.typhoon.url = hung.url("/get/typhoon.php");
  sources.pancakes.base_url = hung.url("");
  sources.pancakes.ws_url = "ws://127.0.0.1:" + std::to_string(tesk_test::closed_port());
  sources.tesk.refresh_token = "qvrt_Hung0123456789";
  sources.tesk.ws_url = "ws://127.0.0.1:" + std::to_string(tesk_test::closed_port()) + "/all";
  tesk_net::auth::AuthOptions auth;
  auth.base = hung_tls.url("");
  tesk_config::WolfxSourceConfig list;
  list.cenc_eew = list.jma_eew = list.jma_eqlist = false;
  list.ws_urls.clear();
  list.http_eqlist = hung.url("/cenc_eqlist.json");
  add(tesk_net::sources::tesk::spawn(rt, tx, sources.tesk, auth));
  add(tesk_net::sources::wolfx::spawn(rt, tx, list));
  add(tesk_net::sources::p2pquake::spawn(rt, tx, sources.p2pquake));
  add(tesk_net::sources::pancakes::spawn(rt, tx, sources.pancakes));
  add(tesk_net::sources::typhoon::spawn(rt, tx, sources.typhoon));
  ASSERT_TRUE(wait_until([&] { return hung.requests() >= 4 && hung_tls.requests() >= 1; }));

  tesk_config::WolfxSourceConfig stream;
  stream.cenc_eqlist = false;
  stream.ws_urls = {wolfx.url("/all_eew")};
  add(tesk_net::sources::wolfx::spawn(rt, tx, stream));
  // The second connection follows 1.137 nominal seconds later (11 ms here),
  // far inside any request's time-out.
  int warnings = 0;
  EXPECT_TRUE(wait_until([&] {
    for (;;) {
      auto got = rx.try_recv();
      auto* ev = std::get_if<NetEvent>(&got);
      if (ev == nullptr) break;
      warnings += ev->is<NetEvent::Eew>() ? 1 : 0;
    }
    return warnings >= 1;
  }, 3s));
  EXPECT_EQ(wolfx.record().accepted.load(), 2);
  // Aborted, the hung requests hand their threads back within about a
  // second; the run time's end then waits for nothing.
  for (auto& t : tasks) t.abort();
  EXPECT_TRUE(wait_until([&] {
    return std::all_of(tasks.begin(), tasks.end(), [](const auto& t) { return t.finished(); });
  }, tesk_test::kUnwound));
  const auto t0 = std::chrono::steady_clock::now();
  runtime.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

// A user and password typed into feed addresses reach no log line: not the
// spawn lines, not the attempts, not the failures of the connections and of
// the HTTP polls.
TEST(HubFeedsTest, NoLogLineCarriesTheUserInfoOfAnAddress) {
  const std::string port = std::to_string(tesk_test::closed_port());
  const auto address = [&](std::string_view scheme, std::string_view path) {
    return fmt::format("{}://quakeuser:hunter2pw@127.0.0.1:{}{}", scheme, port, path);
  };
  auto s = all_feeds_off();
  s.tesk.enabled = true;
  s.tesk.access_token = "qvat_Loopback0123456789";
  s.tesk.ws_url = address("ws", "/all");
  s.wolfx.enabled = true;
  s.wolfx.ws_urls = {address("wss", "/all_eew")};
  s.wolfx.http_eqlist = address("http", "/cenc_eqlist.json");
  s.p2pquake.enabled = true;
  s.p2pquake.http_history = address("https", "/v2/history");
  s.fssn.enabled = true;
  s.fssn.ws_url = address("ws", "/fssn");
  s.pancakes.enabled = true;
  s.pancakes.base_url = address("http", "");
  s.pancakes.ws_url = address("ws", "");
  s.typhoon.enabled = true;
  s.typhoon.url = address("http", "/get/typhoon.php");
  s.stations.jma_enabled = s.stations.snet_enabled = s.stations.kma_enabled = true;
  s.stations.jma_source = s.stations.snet_source = "tesk";
  s.stations.jma_tesk_ws = address("ws", "/kmoni");
  s.stations.snet_tesk_ws = address("ws", "/s-net");
  s.stations.kma_tesk_ws = address("ws", "/kma-station");
  LoopHarness h(0.001);
  auto hub = tesk_net::spawn_hub_with_assets(h.runtime(), s, std::nullopt);
  const std::vector<std::vector<std::string_view>> failures = {
      {"connect failed", "source=tesk"},   {"connect failed", "source=wolfx"},
      {"connect failed", "source=fssn"},   {"connect failed", "source=pancakes"},
      {"connect failed", "source=kmoni"},  {"connect failed", "source=s-net"},
      {"connect failed", "source=kma-station"},
      {"p2p fetch: "},                     {"typhoon fetch: "},
      {"wolfx eqlist: "},                  {"pancakes http: "},
  };
  const auto seen = [&](const std::vector<std::string_view>& parts) {
    for (const auto& line : h.logs.lines()) {
      if (std::all_of(parts.begin(), parts.end(), [&](auto part) { return line.find(part) != std::string::npos; })) {
        return true;
      }
    }
    return false;
  };
  for (const auto& parts : failures) {
    EXPECT_TRUE(wait_until([&] { return seen(parts); }, 10s)) << parts[0];
  }
  hub.shutdown();
  const auto lines = h.logs.lines();
  std::size_t addresses = 0;
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("hunter2pw"), std::string::npos) << line;
    EXPECT_EQ(line.find("quakeuser"), std::string::npos) << line;
    addresses += line.find("://***@127.0.0.1:" + port) != std::string::npos ? 1 : 0;
  }
  // Spawn lines and first attempts of the seven connections and two polls
  // that name their address: the addresses are there, masked.
  EXPECT_GE(addresses, 7u + 7u + 2u);
}

// The base64 of `text`, as an HTTP client sends a user and password.
std::string base64(std::string_view text) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    const auto n = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8) |
                   static_cast<unsigned char>(text[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kDigits[(n >> shift) & 63];
  }
  if (i + 1 == text.size()) {
    const auto n = static_cast<unsigned char>(text[i]) << 16;
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == text.size()) {
    const auto n = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8);
    for (int shift : {18, 12, 6}) out += kDigits[(n >> shift) & 63];
    out += '=';
  }
  return out;
}

// People type passwords into feed addresses without percent-encoding them.
// Whatever a password holds, no part of it reaches a log line: an address
// either connects to the host after its user and password, sending the user
// and password whole (HTTP), or, when it may be read with two different
// hosts, is refused before any lookup, so that no part of a password is
// resolved or logged as a host.
TEST(HubFeedsTest, UnencodedPasswordsReachNoLogLine) {
  struct Case {
    const char* user_info;              // as typed between "://" and the host
    std::vector<std::string_view> parts;  // every piece that must stay out of the log
    bool connects;
  };
  const std::vector<Case> cases = {
      {"slashuser:paSLA/SHpw", {"slashuser", "paSLA", "SHpw"}, true},
      {"blankuser:fsBLANK PW04x", {"blankuser", "fsBLANK", "PW04x"}, true},
      {"hashuser:x1HASH@leakpart#", {"hashuser", "x1HASH", "leakpart"}, true},
      {"quser:qpwQ?tailQ", {"quser", "qpwQ", "tailQ"}, true},
      // "@" then "?": the address may also mean the host "leakq".
      {"qmuser:x1QM@leakq?", {"qmuser", "x1QM", "leakq"}, false},
      // A user alone, with a "/": the host may be "tokSLASH".
      {"tokSLASH/tailPW9", {"tokSLASH", "tailPW9"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user_info);
    WsPeer ws{[](PeerConn& conn) -> asio::awaitable<void> { co_await conn.sleep(50ms); }};
    HttpPeer http{[](const HttpSeen&) { return HttpReply{200, "OK", kTyphoons}; }};
    const auto address = [&](std::string_view scheme, std::uint16_t port, std::string_view path) {
      return fmt::format("{}://{}@127.0.0.1:{}{}", scheme, c.user_info, port, path);
    };
    const std::uint16_t http_port = static_cast<std::uint16_t>(std::stoi(http.url("").substr(17)));
    auto s = all_feeds_off();
    s.tesk.enabled = true;
    s.tesk.access_token = "qvat_Loopback0123456789";
    s.tesk.ws_url = address("ws", ws.port(), "/all");
    s.fssn.enabled = true;
    s.fssn.ws_url = address("ws", ws.port(), "/fssn");
    s.typhoon.enabled = true;
    s.typhoon.url = address("http", http_port, "/get/typhoon.php");
    LoopHarness h(0.001);
    auto hub = tesk_net::spawn_hub_with_assets(h.runtime(), s, std::nullopt);
    if (c.connects) {
      EXPECT_TRUE(wait_until([&] {
        const auto targets = ws.record().target_list();
        const auto has = [&](std::string_view prefix) {
          return std::any_of(targets.begin(), targets.end(), [&](const auto& t) { return t.starts_with(prefix); });
        };
        return has("/fssn") && has("/all?key=") && http.requests() > 0;
      }, 10s)) << fmt::format("targets {} requests {}\n{}", fmt::join(ws.record().target_list(), " "),
                              http.requests(), fmt::join(h.logs.lines(), "\n"));
      // What the connection sends as the user and password is all of it.
      const auto seen = http.seen();
      ASSERT_FALSE(seen.empty());
      EXPECT_TRUE(seen.front().target.starts_with("/get/typhoon.php?_=")) << seen.front().target;
      EXPECT_NE(seen.front().head.find("Authorization: Basic " + base64(c.user_info)), std::string::npos)
          << seen.front().head;
    } else {
      EXPECT_TRUE(wait_until([&] {
        return h.logs.matching({"connect failed", "source=fssn", "ambiguous address"}).size() +
                   h.logs.matching({"connect failed", "source=tesk", "ambiguous address"}).size() >=
               2 && h.logs.contains("typhoon fetch: ");
      }, 10s));
      EXPECT_EQ(ws.record().accepted.load(), 0);
      EXPECT_EQ(http.requests(), 0);
    }
    hub.shutdown();
    std::size_t masked = 0;
    for (const auto& line : h.logs.lines()) {
      for (std::string_view part : c.parts) EXPECT_EQ(line.find(part), std::string::npos) << line;
      masked += line.find("://***@127.0.0.1:") != std::string::npos ? 1 : 0;
    }
    // The spawn lines and the first attempts name their addresses, masked.
    EXPECT_GE(masked, 3u);
  }
}

}  // namespace
