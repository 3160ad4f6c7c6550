// Links that come up and go down again at once: a server that accepts and
// closes (a proxy, a relay at capacity, a server restarting in a loop), and a
// poll that fails every other time. Such a link is failing, and must write no
// more than one that never connects.

#include <gtest/gtest.h>

#include <thread>

#include "support/http_peer.hpp"
#include "support/loop_fixture.hpp"
#include "tesk_net/sources/p2pquake.hpp"

namespace {

using tesk_core::LinkState;
using tesk_test::field_value;
using tesk_test::HttpPeer;
using tesk_test::HttpReply;
using tesk_test::HttpSeen;
using tesk_test::LoopHarness;
using tesk_test::loop_lines;
using tesk_test::PeerConn;
using tesk_test::visible;
using tesk_test::wait_until;
using tesk_test::WsPeer;
namespace ws = tesk_net::sources::ws;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Opening texts as the own service's feed sends them: a connection dropped
// under them fails every one of them. The watchdog's minute is the feeds'
// own; a shorter one, on the shrunk clock, lets a loaded machine's stall
// end a connection before the server's close is read.
ws::WsLoopOpts flapping_opts(std::string url, std::string_view source) {
  ws::WsLoopOpts o;
  o.url = std::move(url);
  o.source = source;
  o.on_open = {"cenclist", "cwalist", "jmalist"};
  o.stale_secs = 60;
  return o;
}

// Three servers that never keep a connection, each with its own loop, run
// for eleven (nominal) minutes: after the first minute, no more than ten
// lines each, while the loops still try again every second or so.
TEST(FlappingLinkTest, AServerThatAcceptsAndDropsWritesAtMostTenLinesInTenMinutes) {
  // 1 nominal second = 20 ms: a wait of 1.137 s is 23 ms, ten minutes 12 s.
  // Opening a connection takes real time, up to a hundred milliseconds on a
  // loaded machine; the waits must not be much shorter, or the attempts
  // counted below are the machine's, not the loop's.
  const double scale = 0.02;
  LoopHarness h(scale);
  WsPeer closes([](PeerConn& conn) -> asio::awaitable<void> { co_await conn.close(); });
  WsPeer drops_after_upgrade([](PeerConn& conn) -> asio::awaitable<void> {
    conn.drop();
    co_return;
  });
  WsPeer drops_at_accept([](PeerConn&) -> asio::awaitable<void> { co_return; },
                         WsPeer::Options{.drop_at_accept = true});
  struct Case {
    std::string_view source;
    WsPeer* peer;
    int min_attempts;  // in the twelve minutes
  };
  const Case cases[] = {
      // A connection that opens resets the back-off: a try every 1.137 s
      // (630 in twelve minutes, fewer where opening takes real time).
      {"fssn", &closes, 60},
      {"pancakes", &drops_after_upgrade, 60},
      // Never open: the back-off grows to a minute (16 tries).
      {"wolfx", &drops_at_accept, 8},
  };
  for (const auto& c : cases) h.spawn(flapping_opts(c.peer->url("/"), c.source));

  const auto real = [&](std::chrono::seconds nominal) {
    return std::chrono::duration_cast<Clock::duration>(nominal * scale);
  };
  const auto start = Clock::now();
  std::this_thread::sleep_until(start + real(60s));
  std::vector<std::size_t> before;
  for (const auto& c : cases) before.push_back(loop_lines(h, c.source).size());
  // The reminder is due ten minutes after the failure began, a few nominal
  // seconds in, and is written when the next attempt ends after that: on a
  // loaded machine an attempt takes a real second or more, so the wait ends
  // two nominal minutes past it (the next reminder is ten minutes later).
  std::this_thread::sleep_until(start + real(720s));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.source);
    const auto lines = loop_lines(h, c.source);
    const std::size_t later = lines.size() - before[i];
    std::string shown;
    for (std::size_t k = before[i]; k < lines.size() && k < before[i] + 20; ++k) shown += lines[k] + "\n";
    EXPECT_LE(later, 10u) << "after the first minute:\n" << shown;
    // It did flap all along: many more connections than lines.
    EXPECT_GE(c.peer->record().accepted.load(), c.min_attempts);
    // A connection that is already ending has nothing more to tell.
    const auto canceled = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("Operation canceled") != std::string::npos;
    });
    EXPECT_EQ(canceled, lines.end()) << *canceled;
  }
  // Each link's failure was written when it began, and a reminder tells how
  // many attempts failed since and how many of them had connected.
  const auto reminders = visible(h.logs.matching({"source=fssn", "failed_attempts="}));
  ASSERT_FALSE(reminders.empty());
  EXPECT_NE(reminders[0].find("server closed"), std::string::npos) << reminders[0];
  EXPECT_GE(field_value(reminders[0], "failed_attempts"), 20);
  EXPECT_EQ(field_value(reminders[0], "connected_briefly"), field_value(reminders[0], "failed_attempts"));
}

// A server that drops its first connections and then keeps one that
// delivers: the link is written as recovered once that connection has stayed
// up for a minute, with the brief connections before it; the brief ones
// wrote nothing.
TEST(FlappingLinkTest, ALinkRecoversOnlyOnceAConnectionHasStayedUp) {
  // 1 nominal second = 10 ms: the minute is 0.6 s, a reminder 6 s away.
  LoopHarness h(0.01);
  constexpr int kBrief = 12;
  WsPeer peer([](PeerConn& conn) -> asio::awaitable<void> {
    if (conn.index < kBrief) {
      co_await conn.close();
    } else {
      co_await conn.send_text(R"({"type":"heartbeat"})");
    }
  });
  auto opts = flapping_opts(peer.url("/"), "tesk");
  opts.stale_secs = 0;  // the kept connection stays however quiet it is
  h.spawn(std::move(opts));
  ASSERT_TRUE(wait_until([&] { return peer.record().accepted.load() > kBrief; }, 10s));
  ASSERT_TRUE(wait_until([&] { return h.logs.contains("failed_attempts="); }, 5s));
  const auto lines = loop_lines(h, "tesk");
  std::vector<std::string> messages;
  for (const auto& line : lines) messages.push_back(line.substr(line.find("] ") + 2));
  // No "connected" for the first connection: it delivered nothing.
  ASSERT_EQ(messages.size(), 3u) << ::testing::PrintToString(messages);
  EXPECT_EQ(messages[0].rfind("connecting source=tesk url=", 0), 0u) << messages[0];
  EXPECT_EQ(messages[1], "server closed source=tesk");
  // The first brief connection's line told of itself; the others follow.
  EXPECT_EQ(messages[2], "connected source=tesk failed_attempts=" + std::to_string(kBrief - 1) +
                             " connected_briefly=" + std::to_string(kBrief - 1));
  EXPECT_TRUE(lines[2].starts_with("info "));
}

// P2PQuake answering 503 to every other poll: the answers in between do not
// make a recovery each, so the failures fold like any others; once the
// service stays good for a minute, the recovery is written once.
TEST(FlappingLinkTest, APollThatAlternatesFailsAsOneStreak) {
  // 1 nominal second = 20 ms: a poll every 30 ms, ten minutes 12 s; a
  // request on a loaded machine takes tens of milliseconds of its own.
  const double scale = 0.02;
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto steady = std::make_shared<std::atomic<bool>>(false);
  HttpPeer server([calls, steady](const HttpSeen&) {
    const int n = calls->fetch_add(1);
    if (!steady->load() && n % 2 == 0) return HttpReply{503, "Service Unavailable", "busy"};
    return HttpReply{200, "OK", "[]"};
  });
  LoopHarness h(scale);
  tesk_config::P2pSourceConfig config;
  config.http_history = server.url("/v2/history");
  config.poll_secs = 1.5;
  auto handles = tesk_net::sources::p2pquake::spawn(h.runtime(), h.sender(), config);
  const auto lines = [&] { return visible(h.logs.matching({"[tesk_net::sources::p2pquake] p2p "})); };

  const auto real = [&](std::chrono::seconds nominal) {
    return std::chrono::duration_cast<Clock::duration>(nominal * scale);
  };
  const auto start = Clock::now();
  std::this_thread::sleep_until(start + real(60s));
  const std::size_t before = lines().size();
  std::this_thread::sleep_until(start + real(660s));
  const auto during = lines();
  EXPECT_LE(during.size() - before, 10u) << ::testing::PrintToString(during);
  EXPECT_GE(calls->load(), 100);
  EXPECT_EQ(std::count_if(during.begin(), during.end(),
                          [](const std::string& line) { return line.find("recovered") != std::string::npos; }),
            0);
  const auto reminders = visible(h.logs.matching({"p2p http", "failed_attempts="}));
  ASSERT_FALSE(reminders.empty());
  EXPECT_GE(field_value(reminders[0], "failed_attempts"), 20);
  // Every failure but the first came after a good answer.
  EXPECT_EQ(field_value(reminders[0], "connected_briefly"), field_value(reminders[0], "failed_attempts"));

  steady->store(true);
  ASSERT_TRUE(wait_until([&] { return h.logs.contains("p2p poll recovered"); }, 10s));
  const int at_recovery = calls->load();
  ASSERT_TRUE(wait_until([&] { return calls->load() >= at_recovery + 20; }));
  for (auto& t : handles) t.abort();
  const auto recovered = h.logs.matching({"info [tesk_net::sources::p2pquake] p2p poll recovered"});
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_GE(field_value(recovered[0], "connected_briefly"), 1);
}

}  // namespace
