// The FAN Studio and Pancakes tasks against loopback WebSocket and HTTP
// servers, on a shrunk clock.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include "tesk_util/nlohmann_json.hpp"

#include "support/capture.hpp"
#include "support/http_peer.hpp"
#include "support/loop_fixture.hpp"
#include "tesk_net/sources/fssn.hpp"
#include "tesk_net/sources/pancakes.hpp"

namespace {

using tesk_core::LinkState;
using tesk_net::bus::NetEvent;
using tesk_test::field_value;
using tesk_test::HttpPeer;
using tesk_test::HttpReply;
using tesk_test::field_value;
using tesk_test::HttpSeen;
using tesk_test::LoopHarness;
using tesk_test::PeerConn;
using tesk_test::wait_until;
using tesk_test::WsPeer;
namespace asio = boost::asio;
namespace fssn = tesk_net::sources::fssn;
namespace pancakes = tesk_net::sources::pancakes;
using namespace std::chrono_literals;

constexpr const char* kFssnReport =
    R"({"type":"report","Data":{"magnitude":"5.2","latitude":"30.1","longitude":"103.2","depth":"10km",)"
    R"("placeName_zh":"四川雅安市芦山县","shockTime":"2024-01-01 08:00:00"}})";
constexpr const char* kGqQuake = R"({"magnitude":4.0,"latitude":35.6,"longitude":139.7,"depth":30})";

std::size_t count_of(const std::vector<NetEvent>& events, auto is) {
  std::size_t n = 0;
  for (const auto& e : events) n += is(e) ? 1 : 0;
  return n;
}

TEST(FssnFeedTest, LoopSettingsAndSwitch) {
  const auto o = fssn::loop_opts("wss://example.net/fssn");
  EXPECT_EQ(o.url, "wss://example.net/fssn");
  EXPECT_EQ(o.source, "fssn");
  EXPECT_FALSE(o.resolve_url);
  EXPECT_EQ(o.on_open, (std::vector<std::string>{"fssnlist"}));
  EXPECT_EQ(o.periodic, (std::vector<std::string>{"ping"}));
  EXPECT_EQ(o.periodic_secs, 20u);
  EXPECT_EQ(o.max_backoff_secs, 60u);
  EXPECT_EQ(o.stale_secs, 60u);
  // Its own text pings get answers: no control frames needed.
  EXPECT_EQ(o.ping_secs, 0u);

  LoopHarness h(0.001);
  tesk_config::FssnSourceConfig off;
  off.enabled = false;
  EXPECT_TRUE(fssn::spawn(h.runtime(), h.sender(), off).empty());
  EXPECT_TRUE(h.states(1, 50ms).empty());
  EXPECT_TRUE(h.logs.lines().empty());
}

// One report on opening, then silence: a ping every 20 s, and 60 s after the
// report the watchdog drops the link and a new connection follows.
TEST(FssnFeedTest, PingsEveryTwentySecondsAndReconnectsAfterAMinuteOfSilence) {
  WsPeer peer([](PeerConn& conn) -> asio::awaitable<void> {
    if (conn.index == 0) co_await conn.send_text(kFssnReport);
  });
  // 1 nominal second = 5 ms, so that a loaded machine's stall of a few tens
  // of milliseconds stays well inside the minute the watchdog allows.
  LoopHarness h(0.005);
  tesk_config::FssnSourceConfig config;
  config.ws_url = peer.url("/fssn");
  auto handles = fssn::spawn(h.runtime(), h.sender(), config);
  ASSERT_EQ(handles.size(), 1u);
  ASSERT_TRUE(wait_until([&] { return peer.record().accepted.load() >= 2; }));
  EXPECT_EQ(h.states(5), (std::vector<LinkState>{LinkState::Connecting, LinkState::Connected, LinkState::Connecting,
                                                 LinkState::Connecting, LinkState::Connected}));
  for (auto& t : handles) t.abort();
  ASSERT_EQ(h.others.size(), 1u);
  EXPECT_TRUE(h.others[0].is<NetEvent::Record>());
  {
    std::lock_guard lock(peer.record().mutex);
    const auto& got = peer.record().received;
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0], "fssnlist");
    // Two pings (20 s and 40 s) before the watchdog at 60 s; the third may
    // race it.
    const auto pings = std::count(got.begin(), got.end(), std::string("ping"));
    EXPECT_GE(pings, 2);
  }
  const auto stale = h.logs.matching({"watchdog stale → reconnect", "source=fssn"});
  ASSERT_FALSE(stale.empty());
  const long age = tesk_test::field_value(stale[0], "age_s");
  EXPECT_GE(age, 60) << stale[0];
  EXPECT_LE(age, 120) << stale[0];
  EXPECT_EQ(h.logs.matching({"info [tesk_net::sources::fssn] fssn: spawn ws url=ws://127.0.0.1:"}).size(), 1u);
}

TEST(PancakesFeedTest, Addresses) {
  struct Case {
    const char* base;
    const char* ws;
    const char* client;
    const char* want_base;
    const char* want_ws;
  };
  const Case cases[] = {
      {"https://p.example//", "wss://p.example/", "quorvel", "https://p.example",
       "wss://p.example/api/v1/alert/ws/all?clientId=quorvel"},
      {"https://p.example/x", "wss://p.example", " \u3000", "https://p.example/x",
       "wss://p.example/api/v1/alert/ws/all?clientId=quorvel"},
      {" https://p.example/ ", "wss://p.example//", "  me  ", " https://p.example/ ",
       "wss://p.example/api/v1/alert/ws/all?clientId=me"},
      {"", "", "a&admin=1#x", "", "/api/v1/alert/ws/all?clientId=a%26admin%3D1%23x"},
      {"", "", "客户 1/2", "", "/api/v1/alert/ws/all?clientId=%E5%AE%A2%E6%88%B7%201%2F2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    tesk_config::PancakesSourceConfig config;
    config.base_url = c.base;
    config.ws_url = c.ws;
    config.client_id = c.client;
    EXPECT_EQ(pancakes::base_address(config), c.want_base);
    EXPECT_EQ(pancakes::ws_address(config), c.want_ws);
  }
  const auto o = pancakes::loop_opts("wss://x/y");
  EXPECT_EQ(o.source, "pancakes");
  EXPECT_TRUE(o.on_open.empty());
  EXPECT_TRUE(o.periodic.empty());
  EXPECT_EQ(o.periodic_secs, 0u);
  EXPECT_EQ(o.max_backoff_secs, 60u);
  EXPECT_EQ(o.ping_secs, 20u);
  EXPECT_EQ(o.stale_secs, 60u);

  const std::pair<const char*, const char*> paths[] = {
      {"/api/v1/alert/quake/gq", "gq"},         {"/api/v1/alert/volcano/jma", "jma_volcano"},
      {"/api/v1/alert/volcanoes", "jma_volcano"}, {"/api/v1/alert/quake", ""},
      {"gq", "gq"},                              {"/gq/", ""},
      {"/GQ", ""},                               {"", ""},
  };
  for (const auto& [path, want] : paths) EXPECT_EQ(pancakes::source_from_path(path), want) << path;
}

TEST(PancakesFeedTest, StartUpListsAreRewrappedAndCapped) {
  tesk_test::LogCapture logs;
  tesk_net::testing::Capture cap;
  const tesk_config::PancakesSourceConfig config;

  // 50 volcano items: only the first 40 are looked at.
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < 50; ++i) list.push_back({{"volcanoName", "桜島"}, {"title", fmt::format("噴火警報 {}", i)}});
  pancakes::ingest_http_list(cap.tx, list.dump(), config, "jma_volcano");
  auto notices = cap.take<NetEvent::Volcano>();
  ASSERT_EQ(notices.size(), 40u);
  EXPECT_EQ(notices.front().notice.title, "噴火警報 0");
  EXPECT_EQ(notices.back().notice.title, "噴火警報 39");
  EXPECT_EQ(logs.matching({"info [tesk_net::sources::pancakes] pancakes: http list ingested source=jma_volcano n=40"})
                .size(),
            1u);

  // An item's own source wins and its missing type follows that source; a
  // payload key is unwrapped. The bare quake on the volcano path is read as a
  // volcano notice, as its path says.
  const std::string mixed = fmt::format(R"([{{"source":"gq","payload":{}}}, {}, {{"volcanoName":"桜島","title":"t"}}])",
                                        kGqQuake, kGqQuake);
  pancakes::ingest_http_list(cap.tx, mixed, config, "jma_volcano");
  auto events = cap.drain();
  EXPECT_EQ(count_of(events, [](const NetEvent& e) { return e.is<NetEvent::Eew>(); }), 1u);
  EXPECT_EQ(count_of(events, [](const NetEvent& e) { return e.is<NetEvent::Volcano>(); }), 2u);
  pancakes::ingest_http_list(cap.tx, fmt::format("[{}]", kGqQuake), config, "");
  pancakes::ingest_http_list(cap.tx, fmt::format(R"({{"source":"gq","payload":{}}})", kGqQuake), config, "gq");
  pancakes::ingest_http_list(cap.tx, "not json", config, "gq");
  EXPECT_TRUE(cap.drain().empty());
  EXPECT_EQ(logs.matching({"pancakes: http list ingested"}).size(), 2u);

}

struct PancakesServers {
  std::shared_ptr<std::atomic<bool>> gq_missing = std::make_shared<std::atomic<bool>>(false);
  HttpPeer lists{[missing = gq_missing](const HttpSeen& s) {
    if (s.target == "/api/v1/alert/quake/gq") {
      if (missing->load()) return HttpReply{404, "Not Found", "gone"};
      return HttpReply{200, "OK", fmt::format(R"([{{"payload":{}}}])", kGqQuake)};
    }
    if (s.target == "/api/v1/alert/volcano/jma") {
      return HttpReply{200, "OK", R"([{"volcanoName":"桜島","title":"噴火警報"},{"volcanoName":"霧島山","title":"噴火予報"}])"};
    }
    return HttpReply{500, "Internal Server Error", ""};
  }};
  WsPeer alerts{[](PeerConn& conn) -> asio::awaitable<void> {
    co_await conn.send_text(R"({"source":"jma_volcano","payload":{"volcanoName":"浅間山","title":"噴火警報"}})");
  }};
  tesk_config::PancakesSourceConfig config() const {
    tesk_config::PancakesSourceConfig c;
    c.base_url = lists.url("//");
    c.ws_url = alerts.url("/");
    c.client_id = " desk 1 ";
    return c;
  }
};

TEST(PancakesFeedTest, ListsOnceAndTheAlertSocket) {
  PancakesServers servers;
  // 1 nominal second = 50 ms: the alert server is quiet after its one
  // message, and on a finer clock a loaded machine's stall outlasts the
  // watchdog's minute and brings a second connection and a second message.
  LoopHarness h(0.05);
  auto handles = pancakes::spawn(h.runtime(), h.sender(), servers.config());
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(handles[0].name(), "pancakes:lists");
  EXPECT_EQ(handles[1].name(), "ws:pancakes");
  EXPECT_EQ(h.states(2), (std::vector<LinkState>{LinkState::Connecting, LinkState::Connected}));
  ASSERT_TRUE(wait_until([&] {
    (void)h.states(10, 10ms);
    return h.others.size() >= 4;
  }));
  EXPECT_TRUE(wait_until([&] { return handles[0].finished(); }));
  EXPECT_EQ(count_of(h.others, [](const NetEvent& e) { return e.is<NetEvent::Eew>(); }), 1u);
  EXPECT_EQ(count_of(h.others, [](const NetEvent& e) { return e.is<NetEvent::Volcano>(); }), 3u);
  std::vector<std::string> targets;
  for (const auto& s : servers.lists.seen()) targets.push_back(s.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/v1/alert/quake/gq", "/api/v1/alert/volcano/jma"}));
  for (const auto& s : servers.lists.seen()) EXPECT_EQ(s.user_agent, "Quorvel/1.5.1 (+https://quorvel.net)");
  EXPECT_EQ(servers.alerts.record().target_list(),
            (std::vector<std::string>{"/api/v1/alert/ws/all?clientId=desk%201"}));
  EXPECT_EQ(h.logs.matching({"info [tesk_net::sources::pancakes] pancakes: spawn ws", "gq=true jma_atom=true"}).size(),
            1u);
  for (auto& t : handles) t.abort();
}

TEST(PancakesFeedTest, SwitchesAndListFailures) {
  PancakesServers servers;
  servers.gq_missing->store(true);
  LoopHarness h(0.001);
  auto both_off = servers.config();
  both_off.gq = both_off.jma_volcano = false;
  EXPECT_TRUE(pancakes::spawn(h.runtime(), h.sender(), both_off).empty());
  EXPECT_EQ(h.logs.matching({"warning [tesk_net::sources::pancakes] pancakes: enabled but no sub-source on → no websocket"})
                .size(),
            1u);
  auto disabled = servers.config();
  disabled.enabled = false;
  EXPECT_TRUE(pancakes::spawn(h.runtime(), h.sender(), disabled).empty());
  EXPECT_TRUE(h.states(1, 30ms).empty());

  // The 404 of one list is logged and leaves the other list and the socket.
  auto handles = pancakes::spawn(h.runtime(), h.sender(), servers.config());
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_TRUE(wait_until([&] { return handles[0].finished(); }));
  ASSERT_TRUE(wait_until([&] {
    (void)h.states(10, 10ms);
    return h.others.size() >= 3;
  }));
  EXPECT_EQ(h.logs.matching({"warning [tesk_net::sources::pancakes] pancakes http path=/api/v1/alert/quake/gq "
                             "status=\"404 Not Found\""})
                .size(),
            1u);
  // The socket of the first set is quiet and on the shrunk clock reconnects
  // whenever a loaded machine stalls it past the watchdog's minute; an
  // aborted task reports nothing more, so what follows is the next set's.
  for (auto& t : handles) t.abort();
  ASSERT_TRUE(wait_until([&] { return handles[0].finished() && handles[1].finished(); }));
  (void)h.states(1000, 20ms);

  // Only the volcano switch: only its list, and the socket still runs.
  const auto before = servers.lists.seen().size();
  auto volcano_only = servers.config();
  volcano_only.gq = false;
  handles = pancakes::spawn(h.runtime(), h.sender(), volcano_only);
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_TRUE(wait_until([&] { return handles[0].finished(); }));
  const auto seen = servers.lists.seen();
  ASSERT_EQ(seen.size(), before + 1);
  EXPECT_EQ(seen.back().target, "/api/v1/alert/volcano/jma");
  EXPECT_TRUE(wait_until([&] {
    const auto states = h.states(10, 10ms);
    return std::find(states.begin(), states.end(), LinkState::Connected) != states.end();
  }));
  for (auto& t : handles) t.abort();

  // Nothing listening: logged per list with its path.
  auto closed = servers.config();
  closed.base_url = "http://127.0.0.1:" + std::to_string(tesk_test::closed_port());
  handles = pancakes::spawn(h.runtime(), h.sender(), closed);
  EXPECT_TRUE(wait_until([&] { return handles[0].finished(); }));
  EXPECT_EQ(h.logs.matching({"pancakes http: ", "path=/api/v1/alert/"}).size(), 2u);
  for (auto& t : handles) t.abort();
}

}  // namespace
