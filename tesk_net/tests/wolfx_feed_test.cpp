// The Wolfx tasks and the hub, end to end over loopback sockets.

#include <future>

#include <gtest/gtest.h>

#include "support/http_peer.hpp"
#include "support/loop_fixture.hpp"
#include "tesk_net/hub.hpp"
#include "tesk_net/sources/wolfx.hpp"

namespace {

using tesk_core::LinkState;
using tesk_net::bus::NetEvent;
using tesk_test::HttpPeer;
using tesk_test::HttpReply;
using tesk_test::LoopHarness;
using tesk_test::PeerConn;
using tesk_test::wait_until;
using tesk_test::WsPeer;
namespace asio = boost::asio;
namespace wolfx = tesk_net::sources::wolfx;
using namespace std::chrono_literals;

// The origin 09:00:00 is Japan time, which is midnight UTC or 1'704'067'200'000 ms; 60'000 more
// gives this value. The manual clocks of the hub tests start here.
constexpr std::int64_t kWolfxNow = 1'704'067'260'000;  // a minute after the warning's origin

// The one warning frame these tests share. Its EventID is what the restart test looks for in the
// store, and sending it repeatedly shows how repeats are handled.
constexpr const char* kWolfxJmaWarning =
    R"({"type":"jma_eew","Title":"緊急地震速報（予報）","EventID":"20240101090000","Serial":3,)"
    R"("Hypocenter":"石川県能登地方","Magunitude":6.1,"Depth":"10km","Latitude":37.5,"Longitude":137.2,)"
    R"("OriginTime":"2024/01/01 09:00:00","MaxIntensity":"5弱","isFinal":false,"isCancel":false})";

// The list holds a single record, so the number of record events equals the number of rounds that
// were read.
constexpr const char* kCencList =
    R"({"No1":{"type":"automatic","magnitude":3.1,"latitude":30.1,"longitude":103.2,"depth":10,)"
    R"("placeName":"四川雅安市","time":"2024-01-01 08:00:00"}})";

// A base on which a test switches on just the types it needs. `enabled` and `http_eqlist` keep
// their defaults, so tests that depend on them set them.
tesk_config::WolfxSourceConfig types_off() {
  tesk_config::WolfxSourceConfig c;
  c.jma_eew = c.sc_eew = c.fj_eew = c.cq_eew = c.cenc_eew = c.cwa_eew = c.cenc_eqlist = c.jma_eqlist = false;
  c.ws_urls.clear();
  return c;
}

// Switches the feeds off one by one. Tests that then assign types_off() to `wolfx` replace this
// switch as well, and therefore set `enabled` again.
tesk_config::SourcesConfig sources_all_off() {
  tesk_config::SourcesConfig s;
  s.tesk.enabled = s.wolfx.enabled = s.p2pquake.enabled = s.fssn.enabled = s.pancakes.enabled = false;
  s.typhoon.enabled = s.stations.jma_enabled = s.stations.snet_enabled = s.stations.kma_enabled = false;
  return s;
}

// Drains the hub into the store for up to `timeout`, until `done` holds.
bool pump(tesk_net::NetHub& hub, tesk_core::AppSnapshot& snap, std::vector<LinkState>& states,
          const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  // Each pass empties the channel before asking `done`, so the condition sees a store that
  // includes the events received so far. `states` is appended to and not cleared, which lets one
  // test gather its history over several calls.
  return wait_until([&] {
    for (;;) {
      auto got = hub.try_recv();
      auto* ev = std::get_if<NetEvent>(&got);
      if (ev == nullptr) break;
      // The state is read first because the next line moves the event away.
      if (auto* h = ev->get_if<NetEvent::Health>()) states.push_back(h->state);
      tesk_net::apply_event_filtered(snap, std::move(*ev), nullptr);
    }
    return done();
  }, timeout);
}

TEST(WolfxFeedTest, LoopSettingsPerAddress) {
  auto c = types_off();
  c.jma_eew = c.cenc_eew = c.cwa_eew = c.jma_eqlist = true;
  const auto o = wolfx::loop_opts(c, "wss://example.net/all_eew");
  // Four types are on but only three queries follow: the CWA switch has no query of its own.
  // "ping" comes first and the queries keep a fixed order, whatever the order of the switches.
  EXPECT_EQ(o.on_open, (std::vector<std::string>{"ping", "query_jmaeew", "query_cenceew", "query_jmaeqlist"}));
  EXPECT_EQ(o.periodic, (std::vector<std::string>{"ping"}));
  EXPECT_EQ(o.periodic_secs, 30u);
  EXPECT_EQ(o.max_backoff_secs, 60u);
  EXPECT_EQ(o.ping_secs, 20u);
  EXPECT_EQ(o.stale_secs, 60u);
  EXPECT_EQ(o.source, "wolfx");
  EXPECT_FALSE(o.resolve_url);
  auto every = c;
  // With all eight types on there are seven queries after the "ping", again none for CWA.
  every.sc_eew = every.fj_eew = every.cq_eew = every.cenc_eqlist = true;
  EXPECT_EQ(wolfx::loop_opts(every, "wss://example.net/all_eew").on_open,
            (std::vector<std::string>{"ping", "query_jmaeew", "query_sceew", "query_fjeew", "query_cqeew",
                                      "query_cenceew", "query_cenceqlist", "query_jmaeqlist"}));
  // A CWA address, anywhere in the text, gets no queries.
  EXPECT_EQ(wolfx::loop_opts(every, "wss://example.net/cwa_eew").on_open, (std::vector<std::string>{"ping"}));
  EXPECT_EQ(wolfx::loop_opts(every, "wss://example.net/x?s=cwa_eew").on_open, (std::vector<std::string>{"ping"}));
  // The address is matched by case, so capitals do not make it a CWA address.
  EXPECT_FALSE(wolfx::is_cwa_address("wss://example.net/CWA_EEW"));
}

TEST(WolfxFeedTest, TaskSetFollowsTheSwitches) {
  LoopHarness h(0.001);
  // Nobody listens on these ports. The test looks at which tasks exist and what they are called,
  // so no connection has to succeed.
  const std::string ws = "ws://127.0.0.1:" + std::to_string(tesk_test::closed_port()) + "/all_eew";
  const std::string list = "http://127.0.0.1:" + std::to_string(tesk_test::closed_port()) + "/cenc_eqlist.json";
  // `set` edits a configuration that starts from types_off(), and `tasks` holds the expected names
  // in the order of spawning.
  struct Case {
    const char* name;
    std::function<void(tesk_config::WolfxSourceConfig&)> set;
    std::vector<std::string> tasks;
  };
  // A stream address alone starts nothing without a type switched on, and the master switch
  // overrides both. The list task comes before the streams, and each address has its own task, so
  // two addresses give the same name twice.
  const Case cases[] = {
      {"master off", [&](auto& c) { c.enabled = false; c.jma_eew = c.cenc_eqlist = true; c.ws_urls = {ws}; }, {}},
      {"types off", [&](auto& c) { c.ws_urls = {ws}; }, {}},
      {"list only, no stream", [&](auto& c) { c.cenc_eqlist = true; }, {"wolfx:eqlist"}},
      {"list and stream", [&](auto& c) { c.cenc_eqlist = true; c.ws_urls = {ws}; }, {"wolfx:eqlist", "ws:wolfx"}},
      {"streams only", [&](auto& c) { c.jma_eew = true; c.ws_urls = {ws, ws + "?2"}; }, {"ws:wolfx", "ws:wolfx"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = types_off();
    config.http_eqlist = list;
    c.set(config);
    // The harness and its log are shared by the cases, so the lines of one case are counted as a
    // difference.
    const auto spawn_lines = h.logs.matching({"wolfx: spawn ws"}).size();
    auto handles = wolfx::spawn(h.runtime(), h.sender(), config);
    std::vector<std::string> names;
    for (auto& t : handles) names.push_back(t.name());
    EXPECT_EQ(names, c.tasks);
    // One spawn line per address is expected, but only where the feed runs: the first two cases
    // have an address and must log none.
    EXPECT_EQ(h.logs.matching({"wolfx: spawn ws"}).size() - spawn_lines,
              config.enabled && !c.tasks.empty() ? config.ws_urls.size() : 0);
    for (auto& t : handles) t.abort();
  }
}

TEST(WolfxFeedTest, ListPollReportsTheLinkOnlyWithoutStreams) {
  // The reply depends on the path alone, so one server can serve the cases and every round of a
  // case gets the same answer.
  HttpPeer list([](const tesk_test::HttpSeen& s) {
    if (s.target == "/missing.json") return HttpReply{404, "Not Found", "gone"};
    if (s.target == "/junk.json") return HttpReply{200, "OK", "<html>"};
    return HttpReply{200, "OK", kCencList};
  });
  // `states` are the first reports expected from the poll, and `records` is the least number of
  // record events after two rounds.
  struct Case {
    const char* path;
    bool with_stream;
    std::vector<LinkState> states;
    std::size_t records;
  };
  // A stream that can never connect. Any Connected seen beside it would have to come from the list
  // poll, which must leave the link to the stream.
  const std::string silent_ws = "ws://127.0.0.1:" + std::to_string(tesk_test::closed_port()) + "/cwa_eew";
  // An answer with status 200 counts as a working link even if its body cannot be read, so the
  // junk page gives Connected and no records. A 404 gives Failed.
  const Case cases[] = {
      {"/cenc_eqlist.json", false, {LinkState::Connected, LinkState::Connected}, 2},
      {"/junk.json", false, {LinkState::Connected, LinkState::Connected}, 0},
      {"/missing.json", false, {LinkState::Failed, LinkState::Failed}, 0},
      {"/cenc_eqlist.json", true, {}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << " " << c.with_stream);
    LoopHarness h(0.001);
    auto config = types_off();
    config.cenc_eqlist = true;
    config.http_eqlist = list.url(c.path);
    if (c.with_stream) config.ws_urls = {silent_ws};
    // The server's request count runs on from case to case, so two new rounds are measured from
    // here.
    const int before = list.requests();
    auto handles = wolfx::spawn(h.runtime(), h.sender(), config);
    // Two rounds, 45 nominal seconds apart.
    ASSERT_TRUE(wait_until([&] { return list.requests() >= before + 2; }));
    std::vector<LinkState> poll_states;
    // Asking for far more states than two rounds produce collects what has arrived. It also sorts
    // the other events into h.others, which the record count below reads.
    for (auto s : h.states(1000, 150ms)) poll_states.push_back(s);
    if (c.with_stream) {
      // Only the loop's own reports: Connecting and Failed, never Connected.
      EXPECT_EQ(std::count(poll_states.begin(), poll_states.end(), LinkState::Connected), 0);
    } else {
      ASSERT_GE(poll_states.size(), c.states.size());
      // The poll is still running and may have reported more than two rounds, so only the first
      // ones are compared.
      poll_states.resize(c.states.size());
      EXPECT_EQ(poll_states, c.states);
    }
    std::size_t records = 0;
    for (const auto& e : h.others) records += e.is<NetEvent::Record>() ? 1 : 0;
    // Every round sends the list again.
    if (c.records == 0) {
      EXPECT_EQ(records, 0u);
    } else {
      // Two rounds of one record make two, and a further round may add more, hence no exact count.
      EXPECT_GE(records, c.records);
    }
    // The log shows the nominal interval, although the harness shortens the real one to about 45
    // ms.
    EXPECT_FALSE(h.logs.matching({"wolfx: spawn eqlist poll", "poll_secs=45"}).empty());
    if (std::string_view(c.path) == "/missing.json") {
      EXPECT_FALSE(h.logs.matching({"warning [tesk_net::sources::wolfx] wolfx eqlist http status=\"404 Not Found\""}).empty());
    }
    for (auto& t : handles) t.abort();
  }
  for (const auto& s : list.seen()) EXPECT_EQ(s.user_agent, "Quorvel/1.5.1 (+https://quorvel.net)");
}

TEST(WolfxFeedTest, RequestFailureIsLoggedAndReportedFailed) {
  LoopHarness h(0.001);
  auto config = types_off();
  config.cenc_eqlist = true;
  // No request can be made from this text at all, yet it must take the same road as a network
  // failure: one Failed per round and a warning, with no end to the polling.
  config.http_eqlist = "not an address";
  auto handles = wolfx::spawn(h.runtime(), h.sender(), config);
  EXPECT_EQ(h.states(2), (std::vector<LinkState>{LinkState::Failed, LinkState::Failed}));
  // The same failure twice: written once (repeats are the reminders' job).
  EXPECT_FALSE(h.logs.matching({"warning [tesk_net::sources::wolfx] wolfx eqlist: "}).empty());
}

TEST(WolfxFeedTest, AddressesWithKeysAreLoggedRedacted) {
  // Stream and list addresses that carry a key, failing again and again:
  // the spawn lines, every "connecting" line and every failure line.
  LoopHarness h(0.001);
  auto config = types_off();
  // One type for the stream and one for the list, so that both tasks run and both addresses reach
  // the log.
  config.jma_eew = config.cenc_eqlist = true;
  // Both keys end in the same text, so a single search at the end covers the two addresses.
  config.ws_urls = {"ws://127.0.0.1:" + std::to_string(tesk_test::closed_port()) + "/all_eew?key=wsSecret42"};
  config.http_eqlist =
      "http://127.0.0.1:" + std::to_string(tesk_test::closed_port()) + "/cenc_eqlist.json?token=listSecret42";
  auto handles = wolfx::spawn(h.runtime(), h.sender(), config);
  // Waits for repeated failures of both kinds, so that the search also covers the lines written on
  // later attempts.
  ASSERT_TRUE(wait_until([&] {
    return h.logs.matching({"connect failed"}).size() >= 3 && h.logs.matching({"wolfx eqlist: "}).size() >= 2;
  }));
  for (auto& t : handles) t.abort();
  // The spawn lines are written once per address, however many attempts follow.
  EXPECT_EQ(h.logs.matching({"wolfx: spawn ws", "url="}).size(), 1u);
  EXPECT_EQ(h.logs.matching({"wolfx: spawn eqlist poll", "url="}).size(), 1u);
  for (const auto& line : h.logs.lines()) {
    EXPECT_EQ(line.find("Secret42"), std::string::npos) << line;
  }
}

TEST(WolfxFeedTest, CwaAddressWithItsSwitchOffDropsEveryFrame) {
  // The first frame is of a type that is switched off. The second is of a type that is on, but it
  // arrives on a CWA address whose switch is off, so it must be dropped too.
  WsPeer peer([](PeerConn& conn) -> asio::awaitable<void> {
    co_await conn.send_text(R"({"type":"cwa_eew","EventID":"a","Latitude":23.5,"Longitude":121.0})");
    co_await conn.send_text(kWolfxJmaWarning);
  });
  // 1 nominal second = 50 ms: the first periodic "ping" comes 1.5 s after
  // the opening, and the link would be given up only after three pings (one
  // every second) went unanswered, which a loaded machine's delays never
  // reach.
  LoopHarness h(0.05);
  auto config = types_off();
  config.jma_eew = true;
  config.ws_urls = {peer.url("/cwa_eew")};
  auto handles = wolfx::spawn(h.runtime(), h.sender(), config);
  EXPECT_EQ(h.states(2), (std::vector<LinkState>{LinkState::Connecting, LinkState::Connected}));
  // The second text is the first periodic "ping". It shows that the link outlived both frames,
  // which by then had time to be handled.
  ASSERT_TRUE(wait_until([&] { return peer.record().received_count() >= 2; }, 10s));
  (void)h.states(10, 20ms);
  EXPECT_TRUE(h.others.empty());
  // "ping" on opening and every 30 nominal seconds after, no query.
  EXPECT_EQ(peer.record().accepted.load(), 1)
      << ::testing::PrintToString(h.logs.matching({"[tesk_net::sources::ws] "}));
  // The peer is still running and may add to the list of received texts, so it is read under the
  // peer's mutex.
  std::lock_guard lock(peer.record().mutex);
  for (const auto& text : peer.record().received) EXPECT_EQ(text, "ping");
}

TEST(HubTest, AllFeedsOffGivesNoTaskAndAClosedChannel) {
  tesk_test::LogCapture logs;
  tesk_net::Runtime rt(tesk_net::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1});
  auto hub = tesk_net::spawn_hub_with_assets(rt, sources_all_off(), std::nullopt);
  EXPECT_TRUE(hub.tasks().empty());
  // With no task there is no sender, so the very first receive reports a closed channel and not
  // just an empty one. A reader can tell from this that nothing will ever come.
  auto got = hub.try_recv();
  ASSERT_TRUE(std::holds_alternative<tesk_net::bus::TryRecvError>(got));
  EXPECT_EQ(std::get<tesk_net::bus::TryRecvError>(got), tesk_net::bus::TryRecvError::Closed);
  EXPECT_EQ(logs.matching({"info [tesk_net] tesk-net: spawning source tasks tesk=false wolfx=false p2p=false "
                           "fssn=false pancakes=false typhoon=false jma_st=false snet=false kma=false"})
                .size(),
            1u);
}

TEST(HubTest, WarningReachesTheStoreAndSurvivesAServerRestart) {
  // The clock stands still a minute after the warning's origin, so the store does not depend on
  // the day the test runs.
  tesk_util::ManualClock clock(kWolfxNow);
  auto snap = tesk_core::AppSnapshot::empty(clock);
  std::vector<LinkState> states;
  // The script waits for the client's opening "ping" before it sends, and runs anew for each
  // connection. That is how the warning comes again after the restart.
  const auto script = [](PeerConn& conn) -> asio::awaitable<void> {
    co_await conn.read_text();  // "ping"
    co_await conn.send_text(kWolfxJmaWarning);
  };
  auto peer = std::make_unique<WsPeer>(script);
  // The configured address does not change, so the second server has to listen on the port of the
  // first.
  const std::uint16_t port = peer->port();
  // 1 nominal second = 50 ms: the feed's 60 s watchdog is 3 s, so a loaded
  // machine's late pong does not end the first connection before the server
  // goes away (which would add a reconnect to the states and waits below).
  LoopHarness h(0.05);
  auto sources = sources_all_off();
  sources.wolfx = types_off();
  sources.wolfx.enabled = true;
  sources.wolfx.jma_eew = true;
  sources.wolfx.ws_urls = {peer->url("/all_eew")};
  {
    auto hub = tesk_net::spawn_hub_with_assets(h.runtime(), sources, std::nullopt);
    ASSERT_EQ(hub.tasks().size(), 1u);
    ASSERT_TRUE(pump(hub, snap, states, [&] { return !snap.eews.empty(); }, 30s));
    EXPECT_EQ(snap.eews[0].event_id, "20240101090000");
    // The source name is made from the feed and the warning's type, not taken from the frame,
    // which has no such text.
    EXPECT_EQ(snap.eews[0].source, "wolfx-jma-eew");
    EXPECT_EQ(snap.health[tesk_core::health_slot::kWolfx], LinkState::Connected);

    // The server goes away: the link shows Connecting, then Failed between
    // attempts, and comes back when the server does.
    peer->stop();
    ASSERT_TRUE(pump(hub, snap, states, [&] { return snap.health[tesk_core::health_slot::kWolfx] == LinkState::Failed; }, 30s));
    // Without this the warning of the first connection would satisfy the next wait at once, before
    // any reconnection.
    snap.eews.clear();
    peer = std::make_unique<WsPeer>(script, WsPeer::Options{.port = port});
    ASSERT_TRUE(pump(hub, snap, states, [&] { return !snap.eews.empty(); }, 30s));
    EXPECT_EQ(snap.health[tesk_core::health_slot::kWolfx], LinkState::Connected);
    // Opening gives Connecting and Connected. The lost link gives the next Connecting, and the
    // first new attempt gives Connecting and then Failed.
    const std::vector<LinkState> opened{LinkState::Connecting, LinkState::Connected, LinkState::Connecting,
                                        LinkState::Connecting, LinkState::Failed};
    ASSERT_GE(states.size(), opened.size());
    EXPECT_EQ(std::vector<LinkState>(states.begin(), states.begin() + 5), opened);
    // While the server was away the waits grew from 1.137 s as documented.
    const std::vector<std::int64_t> sequence{1137, 2274, 4548, 8296, 16592, 32384, 60220};
    auto waits = h.waits.copy();
    ASSERT_GE(waits.size(), 2u);
    // How many waits there were depends on how long the server was away. Past the seventh the
    // index stays at the last entry, since the wait no longer grows.
    for (std::size_t i = 0; i < waits.size(); ++i) {
      EXPECT_EQ(waits[i], sequence[std::min(i, sequence.size() - 1)]) << i;
    }
    // The reopened connection reset the back-off: losing it again waits
    // 1.137 s first.
    const std::size_t before = waits.size();
    peer->stop();
    ASSERT_TRUE(wait_until([&] { return h.waits.size() > before; }, 30s));
    EXPECT_EQ(h.waits.copy()[before], 1137);
  }
}

TEST(HubTest, OneWarningOnTwoAddressesIsSentTwiceAndStoredOnce) {
  tesk_util::ManualClock clock(kWolfxNow);
  auto snap = tesk_core::AppSnapshot::empty(clock);
  std::vector<LinkState> states;
  // The warning is sent as soon as a client connects, so each server delivers it without being
  // asked.
  const auto script = [](PeerConn& conn) -> asio::awaitable<void> { co_await conn.send_text(kWolfxJmaWarning); };
  WsPeer a(script);
  WsPeer b(script);
  LoopHarness h(0.001);
  auto sources = sources_all_off();
  sources.wolfx = types_off();
  sources.wolfx.enabled = true;
  sources.wolfx.jma_eew = true;
  // Two addresses mean two independent tasks that write to the same channel.
  sources.wolfx.ws_urls = {a.url("/all_eew"), b.url("/all_eew")};
  auto hub = tesk_net::spawn_hub_with_assets(h.runtime(), sources, std::nullopt);
  ASSERT_EQ(hub.tasks().size(), 2u);
  int eew_events = 0;
  // The channel is drained here and not by pump(), because warnings have to be counted before the
  // store merges them.
  ASSERT_TRUE(wait_until([&] {
    for (;;) {
      auto got = hub.try_recv();
      auto* ev = std::get_if<NetEvent>(&got);
      if (ev == nullptr) break;
      eew_events += ev->is<NetEvent::Eew>() ? 1 : 0;
      tesk_net::apply_event_filtered(snap, std::move(*ev), nullptr);
    }
    // Both copies must pass through the channel. Merging is the store's work, so the tasks do not
    // compare what they receive.
    return eew_events == 2;
  }));
  EXPECT_EQ(snap.eews.size(), 1u);
}

TEST(HubTest, DroppingTheHubDiscardsQueuedEventsAndStopsTasks) {
  WsPeer peer([](PeerConn& conn) -> asio::awaitable<void> {
    // A steady stream of frames, one about every millisecond, so that the hub is dropped while
    // data is still flowing. A failed send means the client has gone and ends the script.
    for (int i = 0; i < 200; ++i) {
      if (!co_await conn.send_text(kWolfxJmaWarning)) co_return;
      co_await conn.sleep(1ms);
    }
  });
  LoopHarness h(0.001);
  auto sources = sources_all_off();
  sources.wolfx = types_off();
  sources.wolfx.enabled = true;
  sources.wolfx.jma_eew = true;
  sources.wolfx.ws_urls = {peer.url("/all_eew")};
  // The handles are kept outside the block because they are needed after the hub is gone, to see
  // whether the tasks really ended.
  std::vector<tesk_net::TaskHandle> tasks;
  {
    auto hub = tesk_net::spawn_hub_with_assets(h.runtime(), sources, std::nullopt);
    tasks = hub.tasks();
    ASSERT_TRUE(wait_until([&] { return peer.record().open.load() == 1; }));
    std::this_thread::sleep_for(20ms);  // events pile up, unread
    const auto t0 = std::chrono::steady_clock::now();
    // Assigning an empty hub destroys the running one's contents. This must come back at once,
    // even with unread events in the channel.
    hub = tesk_net::NetHub();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, tesk_test::kAtOnce);  // waiting on the peer would take for ever
  }
  // Dropping the hub only asks the task to stop. It unwinds a little later on the runtime's own
  // threads, so its end is waited for here.
  EXPECT_TRUE(wait_until([&] { return tasks[0].finished(); }, tesk_test::kUnwound));
  EXPECT_TRUE(wait_until([&] { return peer.record().open.load() == 0; }, tesk_test::kUnwound)) << "the socket is dropped";
}

TEST(HubTest, DroppingTheHubReturnsAtOnceWhereverAnAttemptHangs) {
  // Real time here: nothing may end by a time-out of its own during the test.
  WsPeer mute_tls([](PeerConn&) -> asio::awaitable<void> { co_return; }, WsPeer::Options{.tls = true, .mute = true});
  HttpPeer hung_list([](const tesk_test::HttpSeen&) { return HttpReply{.hang = true}; });
  // `hanging` tells when the attempt has reached the step named in the case. Dropping the hub
  // earlier would test some other step.
  struct Case {
    const char* name;
    std::function<void(tesk_config::WolfxSourceConfig&)> set;
    std::function<bool(LoopHarness&)> hanging;
  };
  const Case cases[] = {
      {"host name lookup",
       [](auto& c) {
         c.jma_eew = true;
         // A name and not a number, so that a lookup is needed. No server sees this attempt, so
         // the "connecting" line in the log has to show that it began.
         c.ws_urls = {"ws://localhost:" + std::to_string(tesk_test::closed_port()) + "/all_eew"};
       },
       [](LoopHarness& h) { return !h.logs.matching({"connecting", "url=ws://localhost:"}).empty(); }},
      {"TLS handshake",
       [&](auto& c) {
         c.jma_eew = true;
         c.ws_urls = {mute_tls.url("/all_eew")};
       },
       [&](LoopHarness&) { return mute_tls.record().accepted.load() >= 1; }},
      {"list request",
       [&](auto& c) {
         c.cenc_eqlist = true;
         c.http_eqlist = hung_list.url("/cenc_eqlist.json");
       },
       [&](LoopHarness&) { return hung_list.requests() >= 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopHarness h(1.0);
    // With both pool threads taken, the host name lookup waits its turn on
    // the pool as surely as behind a dead name server.
    auto release = std::make_shared<std::promise<void>>();
    // Both blocking jobs wait on this one future. If a failed ASSERT leaves the test early, the
    // promise is destroyed before the harness, which also makes the future ready, so the pool
    // threads are let go in either case.
    std::shared_future<void> released = release->get_future().share();
    const bool block_pool = std::string_view(c.name) == "host name lookup";
    if (block_pool) {
      // Two jobs for two pool threads: with one thread left over, the lookup would run and the
      // case would no longer hang.
      for (int i = 0; i < 2; ++i) asio::post(h.runtime().blocking(), [released] { released.wait(); });
    }
    auto sources = sources_all_off();
    sources.wolfx = types_off();
    sources.wolfx.enabled = true;
    c.set(sources.wolfx);
    std::vector<tesk_net::TaskHandle> tasks;
    {
      auto hub = tesk_net::spawn_hub_with_assets(h.runtime(), sources, std::nullopt);
      tasks = hub.tasks();
      ASSERT_EQ(tasks.size(), 1u);
      ASSERT_TRUE(wait_until([&] { return c.hanging(h); }));
      std::this_thread::sleep_for(20ms);
      // Confirms that the attempt is still pending, so the time measured next is that of dropping
      // unfinished work.
      ASSERT_FALSE(tasks[0].finished());
      const auto t0 = std::chrono::steady_clock::now();
      hub = tesk_net::NetHub();
      EXPECT_LT(std::chrono::steady_clock::now() - t0, tesk_test::kAtOnce);  // waiting on the peer would take for ever
    }
    // In the lookup case the pool is still blocked at this point, so the task has to end without
    // waiting for the lookup.
    EXPECT_TRUE(wait_until([&] { return tasks[0].finished(); }, tesk_test::kUnwound));
    // Counted after the task has ended and before the pool is released, so a line written by the
    // abandoned work would show up as a difference.
    const auto lines_then = h.logs.lines().size();
    // Done for every case; where no job is waiting it has no effect.
    release->set_value();
    // Both pool threads are free again: an abandoned lookup ends when the
    // resolver answers, an abandoned request within about a second.
    auto arrived = std::make_shared<std::atomic<int>>(0);
    // Each job holds its thread until the other has started too. Both arrive in time only if two
    // pool threads are free at once, so one still held by abandoned work would make the wait below
    // run out.
    for (int i = 0; i < 2; ++i) {
      asio::post(h.runtime().blocking(), [arrived] {
        arrived->fetch_add(1);
        (void)wait_until([&] { return arrived->load() >= 2; }, 3s);
      });
    }
    EXPECT_TRUE(wait_until([&] { return arrived->load() >= 2; }, 3s));
    // Leaves a moment for late lines before the count is compared.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(h.logs.lines().size(), lines_then) << "an aborted task logs nothing more";
  }
}

}  // namespace
