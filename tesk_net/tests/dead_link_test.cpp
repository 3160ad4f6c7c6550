// A network path that dies without a reset (a sleeping laptop, a NAT that
// forgot the flow, a frozen server) must not leave a feed shown as connected.
// The feeds that may be quiet for hours ping their server and give up after a
// few unanswered intervals; every feed socket also arms TCP keep-alive.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "support/http_peer.hpp"
#include "support/loop_fixture.hpp"
#include "support/tcp_table.hpp"
#include "tesk_net/http.hpp"
#include "tesk_net/sources/pancakes.hpp"
#include "tesk_net/sources/tesk.hpp"
#include "tesk_net/sources/wolfx.hpp"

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
using Clock = std::chrono::steady_clock;

// The event feeds whose servers may send nothing for hours, with their loop
// settings as their spawners build them.
struct QuietFeed {
  std::string_view link;
  std::function<ws::WsLoopOpts(const std::string& url)> opts;
};

std::vector<QuietFeed> quiet_feeds() {
  return {
      {"wolfx", [](const std::string& url) { return tesk_net::sources::wolfx::loop_opts({}, url); }},
      {"tesk",
       [](const std::string& url) {
         tesk_config::TeskSourceConfig settings;
         settings.ws_url = url;
         return tesk_net::sources::tesk::loop_opts(settings, nullptr);
       }},
      {"pancakes", [](const std::string& url) { return tesk_net::sources::pancakes::loop_opts(url); }},
  };
}

// One peer per feed, each running `script`, and each feed's loop against its
// peer.
std::vector<std::unique_ptr<WsPeer>> run_feeds(LoopHarness& h, const std::vector<QuietFeed>& feeds,
                                               const tesk_test::PeerScript& script) {
  std::vector<std::unique_ptr<WsPeer>> peers;
  for (const auto& feed : feeds) {
    peers.push_back(std::make_unique<WsPeer>(script));
    h.spawn(feed.opts(peers.back()->url("/")));
  }
  return peers;
}

// The first connection of each feed goes dead right after the handshake:
// nothing arrives, not even a pong. The link must leave Connected and a new
// connection must follow within the watchdog's limit plus the first wait.
TEST(DeadLinkTest, AQuietFeedOnADeadPathReconnectsWithinItsBound) {
  // 1 nominal second = 20 ms: the 60 s limit is 1.2 s, and a loaded machine
  // has 40 nominal seconds of slack before the bound below is missed.
  const double scale = 0.02;
  LoopHarness h(scale);
  const auto feeds = quiet_feeds();
  const auto peers = run_feeds(h, feeds, [](PeerConn& conn) -> asio::awaitable<void> {
    if (conn.index == 0) co_await conn.play_dead();
  });
  wait_until(
      [&] {
        return std::all_of(peers.begin(), peers.end(), [](const auto& p) { return p->record().accepted.load() >= 2; });
      },
      10s);
  for (std::size_t i = 0; i < feeds.size(); ++i) {
    SCOPED_TRACE(feeds[i].link);
    const auto accepts = peers[i]->record().accept_time_list();
    ASSERT_GE(accepts.size(), 2u) << "still on the dead connection";
    const double nominal_s = std::chrono::duration<double>(accepts[1] - accepts[0]).count() / scale;
    std::cout << feeds[i].link << ": dead connection replaced after " << nominal_s << " nominal s\n";
    // Three unanswered ping intervals, then the first back-off wait.
    EXPECT_GE(nominal_s, 61.137);
    EXPECT_LE(nominal_s, 61.137 + 40.0);
    const std::string source = "source=" + std::string(feeds[i].link);
    const auto stale = h.logs.matching({"watchdog stale → reconnect", source});
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_GE(field_value(stale[0], "age_s"), 60);
    EXPECT_LE(field_value(stale[0], "age_s"), 100);
  }
  // Per feed: Connecting, Connected, Connecting when the dead one ends, then
  // the new attempt's Connecting and Connected. Never Failed.
  const auto states = h.states(5 * feeds.size(), 3s);
  EXPECT_EQ(std::count(states.begin(), states.end(), LinkState::Connected), 2 * std::ssize(feeds));
  EXPECT_EQ(std::count(states.begin(), states.end(), LinkState::Connecting), 3 * std::ssize(feeds));
}

// A server that sends no data at all but answers pings keeps the link up
// for many intervals, and is pinged at the interval, not more.
TEST(DeadLinkTest, AServerThatOnlyAnswersPingsKeepsTheLink) {
  // 1 nominal second = 15 ms: a pong may come 40 nominal seconds (600 ms)
  // late before the watchdog would end the link.
  const double scale = 0.015;
  LoopHarness h(scale);
  const auto feeds = quiet_feeds();
  // The script ends at once; the peer then reads, answers pings and says
  // nothing else.
  const auto peers = run_feeds(h, feeds, [](PeerConn&) -> asio::awaitable<void> { co_return; });
  EXPECT_EQ(h.states(2 * feeds.size(), 3s).size(), 2 * feeds.size());
  std::this_thread::sleep_for(std::chrono::duration_cast<Clock::duration>(200s * scale));  // ten intervals
  for (std::size_t i = 0; i < feeds.size(); ++i) {
    SCOPED_TRACE(feeds[i].link);
    EXPECT_EQ(peers[i]->record().accepted.load(), 1);
    const int pings = peers[i]->record().pings.load();
    EXPECT_GE(pings, 7);
    EXPECT_LE(pings, 11);
  }
  EXPECT_TRUE(h.logs.matching({"watchdog stale"}).empty());
  EXPECT_TRUE(h.states(1, 20ms).empty()) << "every link stays Connected";
}

// Keep-alive probes armed on the kernel's side of each kind of feed socket,
// with an idle time short enough to matter (the system default is two hours).
TEST(TcpKeepAliveTest, EveryFeedSocketProbesAnIdleLink) {
  const auto expect_probing = [](std::uint16_t local_port, std::uint16_t remote_port) {
    std::optional<tesk_test::TcpTimer> timer;
    // Right after a write the retransmit timer shows until the ACK is in.
    wait_until(
        [&] {
          timer = tesk_test::tcp_timer(local_port, remote_port);
          return timer && timer->kind == 2;
        },
        3s);
    ASSERT_TRUE(timer.has_value()) << "no such connection";
    EXPECT_EQ(timer->kind, 2) << "no keep-alive timer";
    EXPECT_GT(timer->seconds, 0.0);
    EXPECT_LE(timer->seconds, 30.0);
  };
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    LoopHarness h(1.0);
    WsPeer::Options peer_options;
    peer_options.tls = tls;
    WsPeer peer([](PeerConn&) -> asio::awaitable<void> { co_return; }, peer_options);
    ws::WsLoopOpts o;
    o.url = peer.url("/");
    o.source = "fssn";
    h.spawn(o);
    ASSERT_EQ(h.states(2), (std::vector<LinkState>{LinkState::Connecting, LinkState::Connected}));
    const auto ports = peer.record().client_port_list();
    ASSERT_EQ(ports.size(), 1u);
    expect_probing(ports[0], peer.port());
  }
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    tesk_test::HttpPeer peer([](const tesk_test::HttpSeen&) { return tesk_test::HttpReply{200, "OK", "[]"}; }, tls,
                             "127.0.0.1", tesk_test::HttpPeerMode::KeepAlive);
    tesk_net::Runtime rt(tesk_net::RuntimeOptions{.worker_threads = 1, .blocking_threads = 2});
    auto client = tesk_net::HttpClient::build(
        tesk_net::HttpOptions{std::string(tesk_net::kPollUserAgent), 5s, {}, tesk_test::test_cert().cert_file});
    ASSERT_TRUE(client.has_value());
    const auto r = asio::co_spawn(rt.io(), client->get(rt, peer.url("/list")), asio::use_future).get();
    ASSERT_TRUE(r.has_value()) << r.error().text;
    // The client keeps the connection for the next poll.
    const std::string url = peer.url("/");
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    expect_probing(0, port);
  }
}

}  // namespace
