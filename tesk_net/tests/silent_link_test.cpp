// Servers that let the program in and then never answer: a silent one, one
// that stalls in the middle of a frame, and one that says one thing and falls
// silent. Such a link is failing however long each connection stayed open,
// and must write no more than a server that refuses the connection. Beside
// them, the healthy quiet server: the feeds' servers send no message for
// hours while no quake happens and only answer pings; that link works, and
// a restart of its server is a drop and a reconnect. The feeds run with their
// own watchdog limits; the test's time scale shrinks the watchdog and the
// recovery rule alike, so their ratio is the real one.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/loop_fixture.hpp"
#include "tesk_net/sources/fssn.hpp"
#include "tesk_net/sources/pancakes.hpp"
#include "tesk_net/sources/tesk.hpp"
#include "tesk_net/sources/wolfx.hpp"

namespace {

using tesk_test::field_value;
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

std::string messages_of(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line.substr(line.find("] ") + 2) + "\n";
  return out;
}

// Lines that tell of a link that works: the first message of a fresh link,
// or a recovery.
long connected_lines(const std::vector<std::string>& lines) {
  return std::count_if(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.find("] connected source=") != std::string::npos; });
}

// The WebSocket event feeds, with their loop settings as their spawners
// build them: each has a 60 s watchdog.
struct Feed {
  std::function<ws::WsLoopOpts(const std::string& url)> opts;
  // The link name each server kind's loop runs under, so that their lines
  // can be told apart: refuses, silent, half a frame, one message.
  std::array<std::string_view, 4> sources;
};

std::vector<Feed> event_feeds() {
  return {
      {[](const std::string& url) { return tesk_net::sources::wolfx::loop_opts({}, url); },
       {"wolfx-refuses", "wolfx-silent", "wolfx-half", "wolfx-one"}},
      {[](const std::string& url) { return tesk_net::sources::fssn::loop_opts(url); },
       {"fssn-refuses", "fssn-silent", "fssn-half", "fssn-one"}},
      {[](const std::string& url) {
         tesk_config::TeskSourceConfig settings;
         settings.ws_url = url;
         return tesk_net::sources::tesk::loop_opts(settings, nullptr);
       },
       {"tesk-refuses", "tesk-silent", "tesk-half", "tesk-one"}},
      {[](const std::string& url) { return tesk_net::sources::pancakes::loop_opts(url); },
       {"pancakes-refuses", "pancakes-silent", "pancakes-half", "pancakes-one"}},
  };
}

// A text frame header for 100 bytes of payload, and only 40 of them: the
// client waits for the rest, which never comes.
const std::string kHalfFrame = std::string("\x81\x64", 2) + std::string(40, '{');

asio::awaitable<void> silent(PeerConn& conn) { co_await conn.play_dead(); }
asio::awaitable<void> half_frame(PeerConn& conn) {
  co_await conn.send_raw(kHalfFrame);
  co_await conn.play_dead();
}
asio::awaitable<void> one_message(PeerConn& conn) {
  co_await conn.send_text(R"({"type":"heartbeat"})");
  co_await conn.play_dead();
}

TEST(SilentLinkTest, ServersThatNeverDeliverWriteNoMoreThanOneThatRefuses) {
  // 1 nominal second = 20 ms: the 60 s watchdog is 1.2 s, eleven minutes
  // 13.2 s. On a finer scale a loaded machine's delay of a few hundred
  // milliseconds is a nominal minute: a late first message would then count
  // as a recovery, and a slow opening as another kind of failure.
  const double scale = 0.02;
  LoopHarness h(scale);
  WsPeer silent_peer(silent);
  WsPeer half_peer(half_frame);
  WsPeer one_peer(one_message);
  const std::string refused = "ws://127.0.0.1:" + std::to_string(tesk_test::closed_port()) + "/";
  const std::array<std::string, 4> urls = {refused, silent_peer.url("/"), half_peer.url("/"), one_peer.url("/")};
  const auto feeds = event_feeds();
  for (const auto& feed : feeds) {
    for (std::size_t kind = 0; kind < urls.size(); ++kind) {
      auto opts = feed.opts(urls[kind]);
      ASSERT_EQ(opts.stale_secs, 60u);
      opts.source = feed.sources[kind];
      h.spawn(std::move(opts));
    }
  }
  std::this_thread::sleep_for(std::chrono::duration_cast<Clock::duration>(660s * scale));

  for (const auto& feed : feeds) {
    const auto refuses = loop_lines(h, feed.sources[0]);
    ASSERT_GE(refuses.size(), 2u) << messages_of(refuses);
    for (std::size_t kind = 1; kind < urls.size(); ++kind) {
      SCOPED_TRACE(feed.sources[kind]);
      const auto lines = loop_lines(h, feed.sources[kind]);
      const bool one = kind == 3;
      // The first message of a fresh link is worth its line; nothing else.
      EXPECT_LE(lines.size(), refuses.size() + (one ? 1 : 0))
          << messages_of(lines) << "against a refusing server:\n" << messages_of(refuses);
      EXPECT_EQ(connected_lines(lines), one ? 1 : 0) << messages_of(lines);
      // A recovery is a "connected" line that counts what failed before it;
      // the reminder of a failing link counts them too, and is due about
      // when this check runs on a loaded machine.
      const std::string recovery = "] connected source=" + std::string(feed.sources[kind]) + " ";
      EXPECT_TRUE(h.logs.matching({recovery, "failed_attempts="}).empty())
          << "a recovery for a link that never worked";
    }
  }
  // They were tried all along, one connection after another minute of
  // nothing: about ten in the eleven minutes, fewer where a loaded machine
  // makes each opening and each timer late.
  for (WsPeer* peer : {&silent_peer, &half_peer, &one_peer}) {
    EXPECT_GE(peer->record().accepted.load(), 6 * static_cast<int>(feeds.size()));
  }
  // The dead connections were given up by the watchdog, and written once each
  // link began to fail.
  const auto stale = visible(h.logs.matching({"watchdog stale → reconnect", "source=wolfx-half"}));
  ASSERT_EQ(stale.size(), 1u);
  // A minute, and what a busy machine adds to a 0.3 s timer.
  EXPECT_GE(field_value(stale[0], "open_s"), 60);
  EXPECT_LE(field_value(stale[0], "open_s"), 90);
}

// The link fails while its connections deliver nothing, or one message
// only; then a connection delivers and stays: the recovery is written once,
// a minute or more after that connection opened, with the failed attempts
// before it. A connection that delivered one message and then went dead is
// no recovery.
TEST(SilentLinkTest, ALinkRecoversOnceAConnectionHasDeliveredAndStayedUp) {
  // 1 nominal second = 10 ms: the watchdog and the minute are 0.6 s.
  const double scale = 0.01;
  const auto real = [&](std::chrono::seconds nominal) {
    return std::chrono::duration_cast<Clock::duration>(nominal * scale);
  };
  LoopHarness h(scale);
  constexpr int kDead = 4;  // silent, half a frame, silent, one message
  WsPeer peer([](PeerConn& conn) -> asio::awaitable<void> {
    switch (conn.index) {
      case 0:
      case 2: co_await silent(conn); break;
      case 1: co_await half_frame(conn); break;
      case 3: co_await one_message(conn); break;
      default:
        // Delivers, then stays: the peer answers every ping from here on.
        co_await conn.send_text(R"({"type":"heartbeat"})");
        break;
    }
  });
  h.spawn(tesk_net::sources::wolfx::loop_opts({}, peer.url("/")));
  Clock::time_point recovered_at{};
  ASSERT_TRUE(wait_until(
      [&] {
        if (!h.logs.contains("failed_attempts=")) return false;
        recovered_at = Clock::now();
        return true;
      },
      15s));
  const auto accepts = peer.record().accept_time_list();
  ASSERT_EQ(accepts.size(), static_cast<std::size_t>(kDead + 1));
  const auto after = recovered_at - accepts.back();
  EXPECT_GE(after, real(60s));
  // The pong of the ping a minute in, or of the one after it.
  EXPECT_LE(after, real(100s));

  // Two more minutes: the kept connection stays, and nothing more is written.
  std::this_thread::sleep_for(real(120s));
  EXPECT_EQ(peer.record().accepted.load(), kDead + 1);
  const auto lines = loop_lines(h, "wolfx");
  ASSERT_EQ(lines.size(), 3u) << messages_of(lines);
  EXPECT_TRUE(lines[0].starts_with("info ")) << lines[0];
  EXPECT_NE(lines[0].find("] connecting source=wolfx url="), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("] watchdog stale → reconnect source=wolfx age_s="), std::string::npos) << lines[1];
  EXPECT_GE(field_value(lines[1], "open_s"), 60);
  // Every folded attempt had opened a connection.
  EXPECT_NE(lines[2].find("] connected source=wolfx failed_attempts=3 connected_briefly=3"), std::string::npos)
      << lines[2];
  EXPECT_TRUE(lines[2].starts_with("info ")) << lines[2];
}

// The healthy quiet server: the peer reads on once the script ends,
// answering every ping, and sends nothing.
asio::awaitable<void> answers_pings(PeerConn&) { co_return; }

// The event feeds again, with a link name for each of the two quiet
// servers below.
struct QuietFeed {
  std::function<ws::WsLoopOpts(const std::string& url)> opts;
  std::array<std::string_view, 2> sources;  // answers pings; also restarts
  // Whether the feed pings its server. FAN Studio sends a text "ping"
  // instead, which a server that only answers pings leaves unanswered.
  bool pinged;
};

std::vector<QuietFeed> quiet_feeds() {
  const auto feeds = event_feeds();
  return {
      {feeds[0].opts, {"wolfx-quiet", "wolfx-restarts"}, true},
      {feeds[1].opts, {"fssn-quiet", "fssn-restarts"}, false},
      {feeds[2].opts, {"tesk-quiet", "tesk-restarts"}, true},
      {feeds[3].opts, {"pancakes-quiet", "pancakes-restarts"}, true},
  };
}

// What follows "] " in a line: the message and its fields.
std::string message_of(const std::string& line) { return line.substr(line.find("] ") + 2); }

// A server that answers every ping and has nothing to say is a working link:
// "connected" once it has answered, then nothing for as long as it answers,
// on one connection. Without pings to answer it shows no sign of life and
// fails like a silent one.
TEST(SilentLinkTest, AServerThatOnlyAnswersPingsIsConnectedAndStaysSo) {
  // 1 nominal second = 20 ms: a pong may come 40 nominal seconds (0.8 s)
  // late before the watchdog would end the link.
  const double scale = 0.02;
  const auto real = [&](std::chrono::seconds nominal) {
    return std::chrono::duration_cast<Clock::duration>(nominal * scale);
  };
  LoopHarness h(scale);
  const auto feeds = quiet_feeds();
  std::vector<std::unique_ptr<WsPeer>> peers;
  for (const auto& feed : feeds) {
    peers.push_back(std::make_unique<WsPeer>(answers_pings));
    auto opts = feed.opts(peers.back()->url("/"));
    opts.source = feed.sources[0];
    h.spawn(std::move(opts));
  }
  std::this_thread::sleep_for(real(300s));

  for (std::size_t i = 0; i < feeds.size(); ++i) {
    const auto& feed = feeds[i];
    const std::string source(feed.sources[0]);
    SCOPED_TRACE(source);
    const auto lines = loop_lines(h, source);
    auto& record = peers[i]->record();
    if (!feed.pinged) {
      EXPECT_EQ(connected_lines(lines), 0) << messages_of(lines);
      EXPECT_TRUE(h.logs.contains("watchdog stale → reconnect source=" + source));
      EXPECT_GE(record.accepted.load(), 3);
      continue;
    }
    ASSERT_EQ(lines.size(), 2u) << messages_of(lines);
    EXPECT_TRUE(lines[0].starts_with("info ")) << lines[0];
    EXPECT_TRUE(message_of(lines[0]).starts_with("connecting source=" + source + " url="))
        << lines[0];
    EXPECT_TRUE(lines[1].starts_with("info ")) << lines[1];
    EXPECT_EQ(message_of(lines[1]), "connected source=" + source);
    EXPECT_EQ(record.accepted.load(), 1);
    // Pinged all along, and it answered: fifteen pings at one every 20
    // nominal seconds, fewer where a loaded machine makes each one late.
    EXPECT_GE(record.pings.load(), 5);
  }
}

// The quiet server restarts twice, three minutes apart: each time it closes
// with a close frame and takes the next connection at once. Each restart is
// a drop and a reconnect, written as such; no streak, no count of failed
// attempts, at the second restart as at the first.
TEST(SilentLinkTest, AQuietLinkWhoseServerRestartsIsWrittenAsADropAndAReconnect) {
  // 1 nominal second = 20 ms, as above; the test spans eight nominal
  // minutes.
  const double scale = 0.02;
  const auto real = [&](std::chrono::seconds nominal) {
    return std::chrono::duration_cast<Clock::duration>(nominal * scale);
  };
  const auto up_for = std::chrono::duration_cast<std::chrono::milliseconds>(real(180s));
  LoopHarness h(scale);
  std::vector<QuietFeed> feeds;
  for (auto& feed : quiet_feeds()) {
    if (feed.pinged) feeds.push_back(std::move(feed));
  }
  std::vector<std::unique_ptr<WsPeer>> peers;
  for (const auto& feed : feeds) {
    peers.push_back(std::make_unique<WsPeer>([up_for](PeerConn& conn) -> asio::awaitable<void> {
      if (conn.index < 2) co_await conn.close_after(up_for);
    }));
    auto opts = feed.opts(peers.back()->url("/"));
    opts.source = feed.sources[1];
    h.spawn(std::move(opts));
  }
  ASSERT_TRUE(wait_until(
      [&] {
        return std::all_of(peers.begin(), peers.end(), [](const auto& p) { return p->record().accepted.load() >= 3; });
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(real(600s))));
  // The third connection answers its first ping, and stays.
  std::this_thread::sleep_for(real(120s));

  for (std::size_t i = 0; i < feeds.size(); ++i) {
    const std::string source(feeds[i].sources[1]);
    SCOPED_TRACE(source);
    const auto lines = loop_lines(h, source);
    ASSERT_EQ(lines.size(), 8u) << messages_of(lines);
    for (std::size_t k = 0; k < lines.size(); ++k) {
      SCOPED_TRACE(lines[k]);
      const std::string message = message_of(lines[k]);
      switch (k % 3) {
        case 0:
          EXPECT_TRUE(lines[k].starts_with("info "));
          EXPECT_TRUE(message.starts_with("connecting source=" + source + " url="));
          break;
        case 1:
          EXPECT_TRUE(lines[k].starts_with("info "));
          EXPECT_EQ(message, "connected source=" + source);
          break;
        default:
          EXPECT_TRUE(lines[k].starts_with("warning "));
          EXPECT_EQ(message, "server closed source=" + source);
          break;
      }
    }
    EXPECT_EQ(peers[i]->record().accepted.load(), 3);
  }
}

}  // namespace
