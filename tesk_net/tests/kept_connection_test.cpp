// Polls keep their connection: one client per task, one TCP connection and
// one TLS handshake for as long as the server keeps the connection open, and
// every poll still answered when it does not.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "support/http_peer.hpp"
#include "support/loop_fixture.hpp"
#include "tesk_net/http.hpp"
#include "tesk_net/sources/p2pquake.hpp"
#include "tesk_net/sources/typhoon.hpp"
#include "tesk_net/sources/wolfx.hpp"

namespace {

using tesk_net::bus::NetEvent;
using tesk_test::HttpPeer;
using tesk_test::HttpPeerMode;
using tesk_test::HttpReply;
using tesk_test::HttpSeen;
using tesk_test::LoopHarness;
using tesk_test::wait_until;
using namespace std::chrono_literals;

constexpr const char* kP2pHistoryList =
    R"([{"code":551,"earthquake":{"maxScale":30,"time":"2024/01/01 09:00:00","hypocenter":)"
    R"({"name":"石川県能登地方","latitude":37.5,"longitude":137.2,"depth":10,"magnitude":5.2}}}])";
constexpr const char* kTyphoonList = R"({"data":[{"id":"2405","name":"海葵","lng":130,"lat":20}]})";
constexpr const char* kCencListBody =
    R"({"No1":{"type":"reviewed","placeName":"四川","magnitude":4.0,"latitude":30.1,"longitude":103.2,"depth":10,)"
    R"("time":"2024-01-01 08:00:00"}})";

// A polling task as its spawner starts it against `address`, and the event
// that each answered poll makes.
struct PollTask {
  const char* name;
  const char* body;
  // Starts the task and hands back its handles; the caller aborts them once it has seen enough
  // events.
  std::function<std::vector<tesk_net::TaskHandle>(LoopHarness&, const std::string& address)> spawn;
  // Link states come through the same receiver as data, so this picks out the events that stand
  // for an answered poll.
  std::function<bool(const NetEvent&)> made;
};

std::vector<PollTask> poll_tasks() {
  return {
      {"p2pquake", kP2pHistoryList,
       [](LoopHarness& h, const std::string& address) {
         tesk_config::P2pSourceConfig c;
         c.http_history = address;
         return tesk_net::sources::p2pquake::spawn(h.runtime(), h.sender(), c);
       },
       [](const NetEvent& e) { return e.is<NetEvent::Record>(); }},
      {"typhoon", kTyphoonList,
       [](LoopHarness& h, const std::string& address) {
         tesk_config::TyphoonSourceConfig c;
         c.enabled = true;
         c.url = address;
         return tesk_net::sources::typhoon::spawn(h.runtime(), h.sender(), c);
       },
       [](const NetEvent& e) { return e.is<NetEvent::Typhoons>(); }},
      {"wolfx cenc list", kCencListBody,
       [](LoopHarness& h, const std::string& address) {
         tesk_config::WolfxSourceConfig c;
         c.enabled = true;
         // Every feed but the CENC list is switched off and the WebSocket addresses are cleared,
         // so that spawn starts one task. A second one would open its own connection and spoil the
         // counts below.
         c.jma_eew = c.sc_eew = c.fj_eew = c.cq_eew = c.cenc_eew = c.cwa_eew = c.jma_eqlist = false;
         c.cenc_eqlist = true;
         c.ws_urls.clear();
         c.http_eqlist = address;
         return tesk_net::sources::wolfx::spawn(h.runtime(), h.sender(), c);
       },
       [](const NetEvent& e) { return e.is<NetEvent::Record>(); }},
  };
}

// Counts the events of answered polls until `n` have come (bounded wait).
bool wait_for_events(LoopHarness& h, const PollTask& task, int n) {
  // The count lives outside the predicate because wait_until calls it repeatedly, and each call
  // takes events off the receiver for good.
  int seen = 0;
  return wait_until(
      [&] {
        // Empties the receiver on each check. Anything try_recv returns that is not an event ends
        // the round, and the next check carries on from the same count.
        for (;;) {
          auto got = h.receiver().try_recv();
          auto* e = std::get_if<NetEvent>(&got);
          if (e == nullptr) break;
          if (task.made(*e)) ++seen;
        }
        return seen >= n;
      },
      20s);
}

TEST(KeptConnection, OneClientAnswersEveryRequestOnOneConnection) {
  struct Case {
    bool tls;
    HttpPeerMode mode;
    // With KeepAlive one connection serves all 20 requests. In both closing modes each request
    // needs a new one, and with SilentClose the client must also cope with a kept connection that
    // has gone away.
    int connections;  // for 20 requests
  };
  for (const Case& c : {Case{false, HttpPeerMode::KeepAlive, 1}, Case{true, HttpPeerMode::KeepAlive, 1},
                        Case{false, HttpPeerMode::CloseEachReply, 20}, Case{true, HttpPeerMode::CloseEachReply, 20},
                        Case{false, HttpPeerMode::SilentClose, 20}, Case{true, HttpPeerMode::SilentClose, 20}}) {
    SCOPED_TRACE(testing::Message() << "tls " << c.tls << " mode " << static_cast<int>(c.mode));
    // The reply echoes the number in the target: "/n/7" without its first three characters is "7",
    // so the body is "[7]". A reply that belongs to another request would therefore show up.
    HttpPeer peer([](const HttpSeen& s) { return HttpReply{200, "OK", "[" + s.target.substr(3) + "]"}; }, c.tls,
                  "127.0.0.1", c.mode);
    tesk_net::Runtime rt(tesk_net::RuntimeOptions{.worker_threads = 1, .blocking_threads = 2});
    auto client = tesk_net::HttpClient::build(
        tesk_net::HttpOptions{std::string(tesk_net::kPollUserAgent), 5s, {}, tesk_test::test_cert().cert_file});
    ASSERT_TRUE(client.has_value());
    // Each request is finished before the next begins, as get() on the future blocks the test
    // thread. Requests that overlapped could need more than one connection even from a client that
    // keeps its own.
    for (int i = 0; i < 20; ++i) {
      // Alternating the blocking and the awaited form: both use the kept handle.
      tesk_net::HttpResult r = (i % 2 == 0)
                                   ? client->get_blocking(peer.url("/n/" + std::to_string(i)))
                                   : boost::asio::co_spawn(rt.io(), client->get(rt, peer.url("/n/" + std::to_string(i))),
                                                           boost::asio::use_future)
                                         .get();
      ASSERT_TRUE(r.has_value()) << i << ": " << r.error().text;
      EXPECT_EQ(r->body, "[" + std::to_string(i) + "]");
    }
    // Exactly 20 also means that the peer did not count a request twice when the client had to
    // reconnect.
    EXPECT_EQ(peer.requests(), 20);
    EXPECT_EQ(peer.connections(), c.connections);
    if (c.tls) {
      EXPECT_EQ(peer.handshakes(), c.connections);
      // A new connection resumes the session instead of a full handshake.
      EXPECT_EQ(peer.resumed_handshakes(), c.connections - 1);
    }
  }
}

TEST(KeptConnection, EachPollingTaskKeepsItsConnection) {
  for (const PollTask& task : poll_tasks()) {
    for (const bool tls : {false, true}) {
      SCOPED_TRACE(testing::Message() << task.name << (tls ? " https" : " http"));
      HttpPeer peer([&](const HttpSeen&) { return HttpReply{200, "OK", task.body}; }, tls, "127.0.0.1",
                    HttpPeerMode::KeepAlive);
      // The factor shortens nominal waits a thousandfold, so a 30 second interval passes in about
      // 30 ms and 20 polls fit well within the 20 second limit.
      LoopHarness h(0.001);
      auto handles = task.spawn(h, peer.url("/list"));
      // The connection count below speaks for one task only if exactly one was started.
      ASSERT_EQ(handles.size(), 1u);
      ASSERT_TRUE(wait_for_events(h, task, 20));
      for (auto& t : handles) t.abort();
      // The task goes on polling until the abort takes hold, so there may be more than 20
      // requests. The connection count stays exact, because further polls must use the same
      // connection too.
      EXPECT_GE(peer.requests(), 20);
      EXPECT_EQ(peer.connections(), 1);
      if (tls) {
        EXPECT_EQ(peer.handshakes(), 1);
      }
    }
  }
}

TEST(KeptConnection, ServersThatCloseStillGetEveryPollAnswered) {
  for (const PollTask& task : poll_tasks()) {
    // KeepAlive is left out because the test above covers it. These runs use TLS only, so each new
    // connection also costs a handshake.
    for (const HttpPeerMode mode : {HttpPeerMode::CloseEachReply, HttpPeerMode::SilentClose}) {
      SCOPED_TRACE(testing::Message() << task.name << " mode " << static_cast<int>(mode));
      HttpPeer peer([&](const HttpSeen&) { return HttpReply{200, "OK", task.body}; }, true, "127.0.0.1", mode);
      LoopHarness h(0.001);
      auto handles = task.spawn(h, peer.url("/list"));
      ASSERT_TRUE(wait_for_events(h, task, 20));
      for (auto& t : handles) t.abort();
      // Every request was answered: one connection each, none failed.
      EXPECT_GE(peer.connections(), 20);
      const auto warnings = h.logs.matching({"warning"});
      // The text after << is evaluated only when the check fails, so front() is not called on an
      // empty list.
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    }
  }
}

}  // namespace
