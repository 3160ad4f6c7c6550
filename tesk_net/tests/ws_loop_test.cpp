// The connection loop against loopback peers, with time shrunk by the run
// time's scale (a nominal second lasts a millisecond or a few).

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/loop_fixture.hpp"

#include <boost/asio/post.hpp>

namespace {

using tesk_core::LinkState;
using tesk_test::field_value;
using tesk_test::LoopHarness;
using tesk_test::PeerConn;
using tesk_test::wait_until;
using tesk_test::WsPeer;
namespace ws = tesk_net::sources::ws;
namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto C = LinkState::Connecting;
constexpr auto K = LinkState::Connected;
constexpr auto F = LinkState::Failed;

ws::WsLoopOpts opts_for(std::string url) {
  ws::WsLoopOpts o;
  o.url = std::move(url);
  o.source = "wolfx";
  return o;
}

TEST(WsLoopTest, FailedAttemptsBackOffAndShowFailed) {
  LoopHarness h(0.001);
  h.spawn(opts_for("ws://127.0.0.1:" + std::to_string(tesk_test::closed_port()) + "/"));
  EXPECT_EQ(h.states(8), (std::vector<LinkState>{C, F, C, F, C, F, C, F}));
  ASSERT_TRUE(wait_until([&] { return h.waits.size() >= 7; }));
  const auto w = h.waits.copy();
  EXPECT_EQ(std::vector<std::int64_t>(w.begin(), w.begin() + 7),
            (std::vector<std::int64_t>{1137, 2274, 4548, 8296, 16592, 32384, 60220}));
  EXPECT_FALSE(h.logs.matching({"[tesk_net::sources::ws] connect failed: connect:", "source=wolfx"}).empty());
  EXPECT_FALSE(h.logs.matching({"connecting", "source=wolfx", "url=ws://127.0.0.1:"}).empty());
}

// A link whose attempts keep failing the same way writes its failure once
// (then a reminder every ten minutes, far beyond this test); the attempts in
// between announce themselves below the default level, and the connection
// that finally opens and delivers is written, once it has lasted a minute,
// with the attempts it ended.
TEST(WsLoopTest, RepeatedConnectFailuresAreWrittenOnceAndTheRecoveryOnceItLasts) {
  LoopHarness h(0.001);
  const std::uint16_t port = tesk_test::closed_port();
  h.spawn(opts_for("ws://127.0.0.1:" + std::to_string(port) + "/"));
  std::size_t failed = 0;
  ASSERT_TRUE(wait_until([&] {
    for (const auto s : h.states(100, 10ms)) failed += s == F ? 1 : 0;
    return failed >= 5;
  }));
  WsPeer peer([](PeerConn& conn) -> asio::awaitable<void> { co_await conn.send_text("{}"); },
              WsPeer::Options{.port = port});
  ASSERT_TRUE(wait_until([&] {
    for (const auto s : h.states(100, 10ms)) {
      if (s == F) ++failed;
      if (s == K) return true;
    }
    return false;
  }, 10s));
  // The minute up is 60 ms here.
  ASSERT_TRUE(wait_until([&] { return h.logs.contains("connected source=wolfx failed_attempts="); }));
  EXPECT_EQ(h.logs.matching({"warning [tesk_net::sources::ws] connect failed: connect:", "source=wolfx"}).size(), 1u);
  EXPECT_EQ(h.logs.matching({"info [tesk_net::sources::ws] connecting source=wolfx"}).size(), 1u);
  const auto recovered = h.logs.matching({"info [tesk_net::sources::ws] connected source=wolfx failed_attempts="});
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(tesk_test::field_value(recovered[0], "failed_attempts"), static_cast<long>(failed) - 1);
}

// A peer that stops reading: the periodic text cannot go out and the ping
// waits behind it, until the watchdog gives the connection up. The sends it
// cut short tell nothing the watchdog's line does not.
TEST(WsLoopTest, SendsCutShortByTheEndingConnectionAreNotLogged) {
  // 1 nominal second = 10 ms.
  LoopHarness h(0.01);
  // Long enough for the watchdog (200 ms) and the next connection.
  WsPeer peer([](PeerConn& conn) -> asio::awaitable<void> { co_await conn.sleep(5s); });
  auto o = opts_for(peer.url());
  // More than loopback's socket buffers take in.
  o.periodic = {std::string(std::size_t{32} << 20, 'x')};
  o.periodic_secs = 1;
  o.ping_secs = 1;
  o.stale_secs = 20;
  h.spawn(o);
  EXPECT_EQ(h.states(3, 5s), (std::vector<LinkState>{C, K, C}));
  ASSERT_TRUE(wait_until([&] { return h.logs.contains("watchdog stale → reconnect"); }));
  // The next connection opens only after every branch of the last one ended.
  ASSERT_TRUE(wait_until([&] { return peer.record().accepted.load() >= 2; }));
  for (const auto& line : h.logs.matching({"send failed"})) ADD_FAILURE() << line;
}

TEST(WsLoopTest, AnOpenedConnectionResetsTheBackOff) {
  LoopHarness h(0.001);
  // Every connection is dropped at once, without a close frame.
  WsPeer peer([](PeerConn& c) -> asio::awaitable<void> {
    c.drop();
    co_return;
  });
  h.spawn(opts_for(peer.url()));
  EXPECT_EQ(h.states(6), (std::vector<LinkState>{C, K, C, C, K, C}));
  ASSERT_TRUE(wait_until([&] { return h.waits.size() >= 3; }));
  const auto w = h.waits.copy();
  EXPECT_EQ(std::vector<std::int64_t>(w.begin(), w.begin() + 3), (std::vector<std::int64_t>{1137, 1137, 1137}));
  // The end of the stream is not worth a line.
  EXPECT_TRUE(h.logs.matching({"ws error"}).empty());
  EXPECT_TRUE(h.logs.matching({"server closed"}).empty());
}

TEST(WsLoopTest, ErrorFrames) {
  struct Case {
    std::string frame;
    std::vector<LinkState> states;  // from the start of the first attempt
    std::int64_t wait_ms;           // first back-off wait; 0: the connection stays open
    bool reaches_handler;
    std::vector<std::string> log;  // parts of the expected warning
  };
  const Case cases[] = {
      {R"({"type":"error","code":4001,"message":"token expired"})", {C, K, F, C}, 20340, false,
       {"鉴权失败，将换票后重连（避免无钥狂连触发 IP 封禁）", "message=\"token expired\""}},
      {R"({"type":"error","code":4201})", {C, K, F, C}, 20340, false, {"鉴权失败", "message=\"auth error\""}},
      {R"({"type": "error","message":"连接限制"})", {C, K, F, C}, 45565, false,
       {"服务器连接数超限，请关闭其它占用同令牌或同 IP 的客户端后重试"}},
      {R"({"type":"error","message":"max_connections","code":4001})", {C, K, F, C}, 45565, false,
       {"服务器连接数超限"}},
      {R"({"type":"error","message":"busy"})", {C, K, F}, 0, true, {"上游 error 帧", "message=busy"}},
      {R"({"type":"error"})", {C, K, F}, 0, true, {"上游 error 帧", "message=error"}},
      // A server's text cannot forge a log line or drive the terminal.
      {"{\"type\":\"error\",\"message\":\"busy\r\x1b[2Kok\"}", {C, K, F}, 0, true,
       {"上游 error 帧", R"(message="busy\r\x1b[2Kok")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    LoopHarness h(0.001);
    WsPeer peer([frame = c.frame](PeerConn& conn) -> asio::awaitable<void> {
      if (conn.index > 0) co_return;  // later attempts find a quiet server
      co_await conn.send_text(frame);
      co_await conn.send_text(R"({"type":"heartbeat"})");
    });
    h.spawn(opts_for(peer.url()));
    EXPECT_EQ(h.states(c.states.size()), c.states);
    std::vector<std::string> log_parts = c.log;
    EXPECT_TRUE(wait_until([&] {
      for (const auto& line : h.logs.lines()) {
        bool all = line.rfind("warning", 0) == 0;
        for (const auto& p : log_parts) all = all && line.find(p) != std::string::npos;
        if (all) return true;
      }
      return false;
    }));
    if (c.wait_ms != 0) {
      ASSERT_TRUE(wait_until([&] { return h.waits.size() >= 1; }));
      EXPECT_EQ(h.waits.copy().front(), c.wait_ms);
      // The error frame and whatever followed it on that connection are gone.
      EXPECT_TRUE(wait_until([&] { return peer.record().accepted.load() >= 2; }));
      EXPECT_TRUE(h.frames->copy().empty());
    } else {
      ASSERT_TRUE(wait_until([&] { return h.frames->size() >= 2; }));
      EXPECT_EQ(h.frames->copy(), (std::vector<std::string>{c.frame, R"({"type":"heartbeat"})"}));
      std::this_thread::sleep_for(50ms);
      EXPECT_EQ(peer.record().accepted.load(), 1);
      EXPECT_TRUE(h.states(1, 20ms).empty()) << "the link stays Failed, the connection open";
    }
  }
}

TEST(WsLoopTest, OpeningTextsAndPeriodicTexts) {
  // 1 nominal second = 20 ms: the window below is then 400 ms wide, room
  // for a loaded machine's stalls.
  const double scale = 0.02;
  struct Case {
    std::uint64_t periodic_secs;
    std::vector<std::string> periodic;
    bool ticks;
  };
  const Case cases[] = {{20, {"ping", "again"}, true}, {0, {"ping"}, false}, {5, {}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.periodic_secs);
    LoopHarness h(scale);
    auto opened_at = std::make_shared<std::promise<std::chrono::steady_clock::time_point>>();
    auto first_tick = std::make_shared<std::promise<std::chrono::steady_clock::time_point>>();
    WsPeer peer([=](PeerConn& conn) -> asio::awaitable<void> {
      co_await conn.read_text();
      co_await conn.read_text();
      opened_at->set_value(std::chrono::steady_clock::now());
      // Frames from the server do not move the periodic timer.
      co_await conn.send_text("{}");
      co_await conn.sleep(60ms);
      co_await conn.send_text("{}");
      if (co_await conn.read_text()) first_tick->set_value(std::chrono::steady_clock::now());
    });
    auto o = opts_for(peer.url());
    o.on_open = {"ping", "query_jmaeew"};
    o.periodic = c.periodic;
    o.periodic_secs = c.periodic_secs;
    h.spawn(o);
    auto opened = opened_at->get_future();
    ASSERT_EQ(opened.wait_for(3s), std::future_status::ready);
    auto tick = first_tick->get_future();
    if (c.ticks) {
      ASSERT_EQ(tick.wait_for(3s), std::future_status::ready);
      const double nominal_s = std::chrono::duration<double>(tick.get() - opened.get()).count() / scale;
      // Not at the opening (the first tick is consumed there), not a whole
      // interval late; the upper side leaves room for a loaded machine.
      EXPECT_GE(nominal_s, 16.0);
      EXPECT_LT(nominal_s, 36.0);
      ASSERT_TRUE(wait_until([&] { return peer.record().received_count() >= 4; }));
      std::lock_guard lock(peer.record().mutex);
      EXPECT_EQ(std::vector<std::string>(peer.record().received.begin(), peer.record().received.begin() + 4),
                (std::vector<std::string>{"ping", "query_jmaeew", "ping", "again"}));
    } else {
      EXPECT_EQ(tick.wait_for(600ms), std::future_status::timeout);
      std::lock_guard lock(peer.record().mutex);
      EXPECT_EQ(peer.record().received, (std::vector<std::string>{"ping", "query_jmaeew"}));
    }
  }
}

TEST(WsLoopTest, WatchdogLimits) {
  struct Case {
    std::uint64_t stale_secs;
    bool first_frame;  // the server says something once, at the opening
    long age_s;
  };
  // 1 nominal second = 20 ms: a loaded machine may hold a frame or a timer
  // back by a few hundred milliseconds, which must stay well below the
  // opening limits and the slack allowed below.
  const double scale = 0.02;
  const Case cases[] = {{15, false, 20}, {200, false, 90}, {200, true, 200}, {25, true, 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stale_secs << " " << c.first_frame);
    LoopHarness h(scale);
    WsPeer peer([first = c.first_frame](PeerConn& conn) -> asio::awaitable<void> {
      if (first) co_await conn.send_text("{}");
    });
    auto o = opts_for(peer.url());
    o.stale_secs = c.stale_secs;
    h.spawn(o);
    EXPECT_EQ(h.states(3, 10s), (std::vector<LinkState>{C, K, C}));
    const auto lines = h.logs.matching({"watchdog stale → reconnect", "source=wolfx"});
    ASSERT_EQ(lines.size(), 1u);
    const long age = field_value(lines[0], "age_s");
    EXPECT_GE(age, c.age_s) << lines[0];
    // Timer slack on a loaded machine, in nominal seconds (20 ms each);
    // still far below the 200 s that an unclamped limit would give.
    EXPECT_LE(age, c.age_s + 40);
    EXPECT_GE(field_value(lines[0], "open_s"), c.age_s);
    ASSERT_TRUE(wait_until([&] { return h.waits.size() >= 1; }));
    EXPECT_EQ(h.waits.copy().front(), 1137);
  }
}

// The opening limit never holds below 20 s, but once the server has said
// anything the limit is the configured one, counted from that frame: a short
// limit must not wait out the opening one.
TEST(WsLoopTest, AFirstFrameBringsAShortLimitForward) {
  // 1 nominal second = 100 ms: the opening limit is 2 s, the short one
  // 0.3 s. What tells them apart must hold while a loaded machine holds the
  // first frame or the watchdog's timer back by a second or more.
  const double scale = 0.1;
  for (const bool ping : {false, true}) {
    SCOPED_TRACE(ping ? "ping" : "text");
    LoopHarness h(scale);
    WsPeer peer([ping](PeerConn& conn) -> asio::awaitable<void> {
      if (ping) {
        co_await conn.ping("hello");
      } else {
        co_await conn.send_text("{}");
      }
    });
    auto o = opts_for(peer.url());
    o.stale_secs = 3;
    h.spawn(o);
    EXPECT_EQ(h.states(3, 10s), (std::vector<LinkState>{C, K, C}));
    const auto lines = h.logs.matching({"watchdog stale → reconnect", "source=wolfx"});
    ASSERT_EQ(lines.size(), 1u);
    const long age = field_value(lines[0], "age_s");
    EXPECT_GE(age, 3) << lines[0];
    // The opening limit would have waited 20 s from the opening.
    EXPECT_LT(age, 20) << lines[0];
    EXPECT_LT(field_value(lines[0], "open_s"), 20) << lines[0];
  }
}

TEST(WsLoopTest, PingsKeepTheWatchdogQuietAndBinaryFramesDoNot) {
  // 1 nominal second = 10 ms: a frame every 50 ms against a 300 ms limit
  // leaves room for a loaded machine's stalls.
  const double scale = 0.01;
  struct Case {
    bool pings;
    bool fires;
  };
  for (const Case c : {Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(c.pings);
    LoopHarness h(scale);
    WsPeer peer([pings = c.pings](PeerConn& conn) -> asio::awaitable<void> {
      // A frame every 5 nominal seconds for 70, against a limit of 30.
      for (int i = 0; i < 14; ++i) {
        if (pings) {
          const std::string payload = "p" + std::to_string(i);
          co_await conn.ping(payload);
        } else {
          co_await conn.send_binary("\x01\x02");
        }
        co_await conn.sleep(50ms);
      }
    });
    auto o = opts_for(peer.url());
    o.stale_secs = 30;
    h.spawn(o);
    EXPECT_EQ(h.states(2), (std::vector<LinkState>{C, K}));
    std::this_thread::sleep_for(800ms);  // 80 nominal seconds
    EXPECT_EQ(!h.logs.matching({"watchdog stale"}).empty(), c.fires);
    EXPECT_EQ(peer.record().accepted.load() > 1, c.fires);
    EXPECT_TRUE(h.frames->copy().empty());
    if (c.pings) {
      // The peer sees the pongs when it next reads.
      ASSERT_TRUE(wait_until([&] { return peer.record().pong_count() >= 14; }));
      std::lock_guard lock(peer.record().mutex);
      for (std::size_t i = 0; i < peer.record().pongs.size(); ++i) {
        EXPECT_EQ(peer.record().pongs[i], "p" + std::to_string(i));
      }
    }
  }
}

// The program stopped (a laptop's sleep) for longer than the watchdog's
// limit, while the server sent a report: when it runs again, the report is
// read and handled and the link kept, not judged silent first. The report
// is large, so that the reader takes it in many reads, and the watchdog's
// timer, due since the stop, comes up between them.
TEST(WsLoopTest, AfterALongStopWhatArrivedIsReadBeforeTheLinkIsJudgedStale) {
  // 1 nominal second = 10 ms: the 30 s limit is 300 ms; the stop lasts
  // three times that.
  const double scale = 0.01;
  LoopHarness h(scale);
  std::atomic<bool> stopped{false};
  std::atomic<bool> sending{false};
  const std::string report = R"({"n":2,"areas":")" + std::string(std::size_t{256} << 10, 'x') + R"("})";
  WsPeer peer([&](PeerConn& conn) -> asio::awaitable<void> {
    co_await conn.send_text(R"({"n":1})");
    while (!stopped) co_await conn.sleep(5ms);
    sending = true;
    co_await conn.send_text(report);
    // Then a report every 10 nominal seconds, as a live feed sends.
    for (int i = 0; i < 20; ++i) {
      co_await conn.sleep(100ms);
      co_await conn.send_text(R"({"n":3})");
    }
  });
  auto o = opts_for(peer.url());
  o.stale_secs = 30;
  // Every worker of the run time held, as a stopped program's are, from the
  // handling of the first report on: the other worker's hold is queued before
  // the watchdog's timer can come due, however late a loaded machine runs it.
  struct Stop {
    std::atomic<int> held{0};
    std::atomic<bool> resume{false};
    void hold() {
      ++held;
      while (!resume) std::this_thread::sleep_for(1ms);
    }
  };
  auto stop = std::make_shared<Stop>();
  struct Resume {
    Stop& stop;
    ~Resume() { stop.resume = true; }
  } resume_at_exit{*stop};
  auto frames = std::make_shared<tesk_test::Frames>();
  auto handle = ws::spawn_ws_loop(
      h.runtime(), h.sender(), o,
      [stop, frames, io = &h.runtime().io()](const tesk_net::bus::EventSender&, std::string_view text) {
        {
          std::lock_guard lock(frames->mutex);
          frames->texts.emplace_back(text);
        }
        if (text == R"({"n":1})") {
          asio::post(*io, [stop] { stop->hold(); });
          stop->hold();
        }
      });
  ASSERT_EQ(h.states(2), (std::vector<LinkState>{C, K}));
  ASSERT_TRUE(wait_until([&] { return stop->held == 2; }));
  stopped = true;
  ASSERT_TRUE(wait_until([&] { return sending.load(); }));
  // The stop itself, past the limit.
  std::this_thread::sleep_for(900ms);
  stop->resume = true;
  ASSERT_TRUE(wait_until([&] { return frames->size() >= 2; }));
  EXPECT_TRUE(frames->copy()[1] == report) << "the second frame is not the report";
  EXPECT_EQ(h.logs.matching({"watchdog stale"}), std::vector<std::string>{});
  EXPECT_EQ(peer.record().accepted.load(), 1);
  handle.abort();
}

TEST(WsLoopTest, StaleZeroKeepsASilentConnection) {
  LoopHarness h(0.001);
  WsPeer peer([](PeerConn&) -> asio::awaitable<void> { co_return; });
  auto o = opts_for(peer.url());
  o.stale_secs = 0;
  h.spawn(o);
  EXPECT_EQ(h.states(2), (std::vector<LinkState>{C, K}));
  std::this_thread::sleep_for(300ms);  // 300 nominal seconds
  EXPECT_EQ(peer.record().accepted.load(), 1);
  EXPECT_TRUE(h.states(1, 10ms).empty());
}

TEST(WsLoopTest, ServerCloseIsLoggedAndTheLinkReconnects) {
  // 1 nominal second = 100 ms: a connection that ends at once must not look
  // like one that stayed up a minute (6 s here) because a loaded machine read
  // its frame late, and the ten minutes to a reminder outlast the test.
  LoopHarness h(0.1);
  WsPeer peer([](PeerConn& conn) -> asio::awaitable<void> {
    const std::string text = R"({"n":)" + std::to_string(conn.index) + "}";
    co_await conn.send_text(text);
    co_await conn.close();
  });
  h.spawn(opts_for(peer.url()));
  EXPECT_EQ(h.states(6, 10s), (std::vector<LinkState>{C, K, C, C, K, C}));
  ASSERT_TRUE(wait_until([&] { return h.frames->size() >= 2; }));
  const auto frames = h.frames->copy();
  EXPECT_EQ(std::vector<std::string>(frames.begin(), frames.begin() + 2),
            (std::vector<std::string>{R"({"n":0})", R"({"n":1})"}));
  // Closed again at once: the same failure of a link that has not stayed
  // up, not written twice.
  EXPECT_EQ(h.logs.matching({"warning [tesk_net::sources::ws] server closed source=wolfx"}).size(), 1u)
      << ::testing::PrintToString(h.logs.matching({"[tesk_net::sources::ws] "}));
}

TEST(WsLoopTest, AHandlerThatThrowsLosesOnlyThatFrame) {
  LoopHarness h(0.001);
  WsPeer peer([](PeerConn& conn) -> asio::awaitable<void> {
    co_await conn.send_text("bad");
    co_await conn.send_text("worse");
    co_await conn.send_text("good");
  });
  auto seen = std::make_shared<tesk_test::Frames>();
  auto handle = ws::spawn_ws_loop(h.runtime(), h.sender(), opts_for(peer.url()),
                                  [seen](const tesk_net::bus::EventSender&, std::string_view text) {
                                    if (text == "bad") throw std::runtime_error("cannot decode");
                                    if (text == "worse") throw 42;  // not even a std::exception
                                    std::lock_guard lock(seen->mutex);
                                    seen->texts.emplace_back(text);
                                  });
  EXPECT_EQ(h.states(2), (std::vector<LinkState>{C, K}));
  ASSERT_TRUE(wait_until([&] { return seen->size() >= 1; }));
  EXPECT_EQ(seen->copy(), (std::vector<std::string>{"good"}));
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(h.states(1, 20ms).empty()) << "the connection stays open";
  EXPECT_EQ(peer.record().accepted.load(), 1);
  EXPECT_FALSE(handle.finished());
  handle.abort();
}

TEST(WsLoopTest, ResolveUrl) {
  LoopHarness h(0.001);
  WsPeer peer([](PeerConn& conn) -> asio::awaitable<void> { co_await conn.send_text("hello"); });
  // Fails, throws, then gives the address with a key in it.
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto o = opts_for("ws://unused.invalid/");
  const std::string url = peer.url("/all?key=sk_live_secret123");
  o.resolve_url = std::make_shared<const ws::ResolveUrl>([calls, url](const std::atomic<bool>&) -> std::expected<std::string, std::string> {
    switch (calls->fetch_add(1)) {
      case 0: return std::unexpected(std::string("no token: refresh_token=abc"));
      case 1: throw std::runtime_error("boom");
      default: return url;
    }
  });
  h.spawn(o);
  EXPECT_EQ(h.states(5), (std::vector<LinkState>{C, F, C, F, C}));
  EXPECT_EQ(h.states(1), (std::vector<LinkState>{K}));
  ASSERT_TRUE(wait_until([&] { return h.frames->size() >= 1; }));
  // The floor of 15 s after an error text, 5 s without jitter after a
  // failure of the callable (back-off 30 by then, so 30 s).
  EXPECT_EQ(h.waits.copy(), (std::vector<std::int64_t>{15455, 30000}));
  EXPECT_EQ(h.logs.matching({"resolve url failed", "source=wolfx", "error="}).size(), 1u);
  EXPECT_EQ(h.logs.matching({"resolve url join: boom"}).size(), 1u);
  const auto connecting = h.logs.matching({"connecting", "url="});
  ASSERT_EQ(connecting.size(), 1u);
  for (const auto& line : h.logs.lines()) {
    EXPECT_EQ(line.find("secret123"), std::string::npos) << line;
    EXPECT_EQ(line.find("refresh_token=abc"), std::string::npos) << line;
  }
}

TEST(WsLoopTest, TlsVerifiesTheServerCertificate) {
  WsPeer peer([](PeerConn& conn) -> asio::awaitable<void> { co_await conn.send_text("secure"); },
              WsPeer::Options{.tls = true});
  {
    // Trusting only the test certificate.
    LoopHarness h(0.001);
    h.spawn(opts_for(peer.url()));
    // A TLS handshake under the sanitizers on a loaded machine takes
    // seconds; these bounds only keep a hang from running for ever.
    EXPECT_EQ(h.states(2, 30s), (std::vector<LinkState>{C, K}));
    ASSERT_TRUE(wait_until([&] { return h.frames->size() >= 1; }, 30s));
    EXPECT_EQ(h.frames->copy().front(), "secure");
  }
  {
    // The same server by name: the certificate names localhost too.
    LoopHarness h(0.001);
    h.spawn(opts_for("wss://localhost:" + std::to_string(peer.port()) + "/"));
    EXPECT_EQ(h.states(2, 30s), (std::vector<LinkState>{C, K}));
  }
  {
    // The system store does not know a self-signed certificate.
    LoopHarness h(0.001, "");
    h.spawn(opts_for(peer.url()));
    EXPECT_EQ(h.states(4, 30s), (std::vector<LinkState>{C, F, C, F}));
    EXPECT_FALSE(h.logs.matching({"connect failed: tls handshake"}).empty());
  }
  {
    // A trusted certificate that names other hosts: the chain alone is not
    // enough, the address must be among its names.
    WsPeer elsewhere([](PeerConn& conn) -> asio::awaitable<void> { co_await conn.send_text("wrong host"); },
                     WsPeer::Options{.tls = true, .host = "127.0.0.2"});
    LoopHarness h(0.001);
    h.spawn(opts_for(elsewhere.url()));
    EXPECT_EQ(h.states(4, 30s), (std::vector<LinkState>{C, F, C, F}));
    EXPECT_FALSE(h.logs.matching({"connect failed: tls handshake"}).empty());
    EXPECT_GE(elsewhere.record().accepted.load(), 1);
    EXPECT_TRUE(h.frames->copy().empty());
  }
}

TEST(WsLoopTest, AHandshakeThatNeverAnswersFailsAndReconnects) {
  // The peer accepts TCP and then stays silent: without a limit on opening,
  // the link would stay Connecting for ever. 1 s lasts 1 ms here.
  WsPeer mute_tls([](PeerConn&) -> asio::awaitable<void> { co_return; }, WsPeer::Options{.tls = true, .mute = true});
  LoopHarness h(0.001);
  h.spawn(opts_for(mute_tls.url()));
  // The limit never falls below 2 s of real time, even when time is compressed.
  EXPECT_EQ(h.states(2, 10s), (std::vector<LinkState>{C, F}));
  EXPECT_TRUE(wait_until([&] { return mute_tls.record().accepted.load() >= 2; }, 10s));
  EXPECT_FALSE(h.logs.matching({"connect failed: tls handshake"}).empty());
}

TEST(WsLoopTest, AbortReturnsAtOnceWhereverTheAttemptHangs) {
  // In the address callable, in the TLS handshake, in the WebSocket upgrade,
  // and on an open connection.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  WsPeer mute_tls([](PeerConn&) -> asio::awaitable<void> { co_return; }, WsPeer::Options{.tls = true, .mute = true});
  WsPeer mute_plain([](PeerConn&) -> asio::awaitable<void> { co_return; }, WsPeer::Options{.mute = true});
  WsPeer live([](PeerConn& conn) -> asio::awaitable<void> {
    for (int i = 0; i < 1000; ++i) {
      if (!co_await conn.send_text("tick")) co_return;
      co_await conn.sleep(1ms);
    }
  });
  LoopHarness h(1.0);
  std::vector<tesk_net::TaskHandle> handles;
  {
    auto o = opts_for("");
    o.resolve_url = std::make_shared<const ws::ResolveUrl>([released](const std::atomic<bool>&) -> std::expected<std::string, std::string> {
      released.wait();
      return std::unexpected(std::string("late"));
    });
    handles.push_back(h.spawn(o));
  }
  handles.push_back(h.spawn(opts_for(mute_tls.url())));
  handles.push_back(h.spawn(opts_for(mute_plain.url())));
  handles.push_back(h.spawn(opts_for(live.url())));
  ASSERT_TRUE(wait_until([&] { return mute_tls.record().accepted.load() == 1 && mute_plain.record().accepted.load() == 1; }));
  ASSERT_TRUE(wait_until([&] { return h.frames->size() > 5; }));
  std::this_thread::sleep_for(20ms);

  const auto t0 = std::chrono::steady_clock::now();
  for (auto& handle : handles) handle.abort();
  const auto abort_took = std::chrono::steady_clock::now() - t0;
  // A blocking abort would wait for the hung step for ever; the bound only
  // leaves room for a slow, loaded sanitizer build on two cores.
  EXPECT_LT(abort_took, 20s);
  EXPECT_TRUE(wait_until([&] {
    for (auto& handle : handles) {
      if (!handle.finished()) return false;
    }
    return true;
  }, tesk_test::kUnwound));
  // Nothing is sent or logged after the abort.
  const auto frames_then = h.frames->size();
  const auto lines_then = h.logs.lines().size();
  while (true) {
    auto got = h.receiver().try_recv();
    if (!std::holds_alternative<tesk_net::bus::NetEvent>(got)) break;
  }
  release->set_value();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(h.frames->size(), frames_then);
  EXPECT_EQ(h.logs.lines().size(), lines_then);
  EXPECT_TRUE(std::holds_alternative<tesk_net::bus::TryRecvError>(h.receiver().try_recv()));
}

TEST(WsLoopTest, AbortReturnsAtOnceWhileTheHostNameIsStillBeingLookedUp) {
  // Both pool threads are taken by address callables that never return, so
  // the host name lookup of the third loop waits its turn on the pool: it is
  // stuck in the resolver as surely as behind a dead name server.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto started = std::make_shared<std::atomic<int>>(0);
  LoopHarness h(1.0);
  for (int i = 0; i < 2; ++i) {
    auto o = opts_for("");
    o.resolve_url =
        std::make_shared<const ws::ResolveUrl>([released, started](const std::atomic<bool>&) -> std::expected<std::string, std::string> {
          started->fetch_add(1);
          released.wait();
          return std::unexpected(std::string("late"));
        });
    h.spawn(o);
  }
  ASSERT_TRUE(wait_until([&] { return started->load() == 2; }));
  auto lookup = h.spawn(opts_for("ws://localhost:" + std::to_string(tesk_test::closed_port()) + "/"));
  ASSERT_TRUE(wait_until([&] { return !h.logs.matching({"connecting", "url=ws://localhost:"}).empty(); }));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(lookup.finished());

  const auto t0 = std::chrono::steady_clock::now();
  lookup.abort();
  // The lookup never ends by itself: anything short of that is "at once",
  // with room for a slow, loaded sanitizer build.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, tesk_test::kAtOnce);
  EXPECT_TRUE(wait_until([&] { return lookup.finished(); }, tesk_test::kUnwound));
  const auto lines_then = h.logs.lines().size();
  release->set_value();
  std::this_thread::sleep_for(30ms);
  // The other two loops go on and log their failures; the aborted one says
  // nothing more.
  const auto lines = h.logs.lines();
  for (std::size_t i = lines_then; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find("localhost"), std::string::npos) << lines[i];
  }
}

}  // namespace
