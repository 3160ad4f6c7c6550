// The P2PQuake history poll against a loopback HTTP server.

#include "tesk_net/sources/p2pquake.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/http_peer.hpp"
#include "support/loop_fixture.hpp"

namespace {

using tesk_core::LinkState;
using tesk_net::bus::NetEvent;
using tesk_test::HttpPeer;
using tesk_test::HttpReply;
using tesk_test::HttpSeen;
using tesk_test::LoopHarness;
using tesk_test::wait_until;
namespace p2p = tesk_net::sources::p2pquake;
using namespace std::chrono_literals;

// One report with a place, a magnitude and a scale, so each poll answered with it yields a record.
constexpr const char* kP2pQuakeHistory =
    R"([{"code":551,"earthquake":{"maxScale":30,"time":"2024/01/01 09:00:00","hypocenter":)"
    R"({"name":"石川県能登地方","latitude":37.5,"longitude":137.2,"depth":10,"magnitude":5.2}}}])";

TEST(P2pQuakeFeedTest, IntervalAndAddress) {
  // The interval is held between 1 second and one day (86,400 seconds). NaN compares false with
  // everything and needs its own row: it must end at the floor, as negative infinity does, while
  // 1e30 and positive infinity end at the cap.
  const std::pair<double, double> intervals[] = {
      {0.2, 1.0},  {0.0, 1.0},  {-3.0, 1.0},     {std::nan(""), 1.0}, {1.5, 1.5},
      {30.0, 30.0}, {1e30, 86'400.0}, {std::numeric_limits<double>::infinity(), 86'400.0},
      {-std::numeric_limits<double>::infinity(), 1.0},
  };
  for (const auto& [setting, want] : intervals) EXPECT_EQ(p2p::poll_interval_secs(setting), want) << setting;

  EXPECT_EQ(p2p::request_address("https://h/v2/history"), "https://h/v2/history?codes=551&limit=20");
  // An address that already has a query gets its parameters joined with "&" instead of a second
  // "?".
  EXPECT_EQ(p2p::request_address("https://h/v2/history?key=1"), "https://h/v2/history?key=1&codes=551&limit=20");
}

TEST(P2pQuakeFeedTest, ConnectingOnlyBeforeTheFirstRequest) {
  // Answers in turn: a report, a 503, an empty list, then reports again.
  auto calls = std::make_shared<std::atomic<int>>(0);
  // The counter sits behind a shared pointer because an atomic cannot be copied along with the
  // lambda. Each request takes the next step of the script.
  HttpPeer server([calls](const HttpSeen&) {
    switch (calls->fetch_add(1)) {
      case 0: return HttpReply{200, "OK", kP2pQuakeHistory};
      case 1: return HttpReply{503, "Service Unavailable", "busy"};
      case 2: return HttpReply{200, "OK", "[]"};
      default: return HttpReply{200, "OK", kP2pQuakeHistory};
    }
  });
  LoopHarness h(0.001);
  tesk_config::P2pSourceConfig config;
  config.http_history = server.url("/v2/history");
  config.poll_secs = 30;
  auto handles = p2p::spawn(h.runtime(), h.sender(), config);
  ASSERT_EQ(handles.size(), 1u);
  // After Connecting there is one state for each answer: report, 503, empty list, report. An empty
  // list is a good poll and counts as Connected, and the recovery after the 503 does not pass
  // through Connecting again.
  EXPECT_EQ(h.states(5), (std::vector<LinkState>{LinkState::Connecting, LinkState::Connected, LinkState::Failed,
                                                 LinkState::Connected, LinkState::Connected}));
  for (auto& t : handles) t.abort();
  std::size_t records = 0;
  for (const auto& e : h.others) records += e.is<NetEvent::Record>() ? 1 : 0;
  // The first and the fourth answer each hold one report. Later polls may add more before the
  // abort, hence a lower bound.
  EXPECT_GE(records, 2u);
  for (const auto& s : server.seen()) {
    EXPECT_EQ(s.target, "/v2/history?codes=551&limit=20");
    EXPECT_EQ(s.user_agent, "Quorvel/1.5.1 (+https://quorvel.net)");
  }
  EXPECT_EQ(h.logs.matching({"warning [tesk_net::sources::p2pquake] p2p http status=\"503 Service Unavailable\""}).size(),
            1u);
  // The port changes from run to run, so the line is matched by the parts on either side of it.
  EXPECT_EQ(h.logs.matching({"info [tesk_net::sources::p2pquake] p2pquake: spawn http poll base=http://127.0.0.1:",
                             "poll_secs=30"})
                .size(),
            1u);
}

TEST(P2pQuakeFeedTest, SwitchFloorAndFailures) {
  LoopHarness h(0.001);
  tesk_config::P2pSourceConfig off;
  off.enabled = false;
  EXPECT_TRUE(p2p::spawn(h.runtime(), h.sender(), off).empty());
  // A disabled source must not even report Connecting, so a short wait has to end with nothing.
  EXPECT_TRUE(h.states(1, 30ms).empty());

  tesk_config::P2pSourceConfig bad;
  bad.http_history = "not an address";
  bad.poll_secs = 0.2;
  auto handles = p2p::spawn(h.runtime(), h.sender(), bad);
  EXPECT_EQ(h.states(3), (std::vector<LinkState>{LinkState::Connecting, LinkState::Failed, LinkState::Failed}));
  for (auto& t : handles) t.abort();
  // An abort does not stop the task at once. Waiting for it to finish keeps the log from growing
  // while its lines are counted.
  ASSERT_TRUE(wait_until([&] { return handles[0].finished(); }));
  (void)h.states(1000, 20ms);  // what it sent before it stopped
  // The same failure at every attempt: written once, not once an attempt
  // (a reminder is due only after ten nominal minutes, 600 ms here).
  const auto fetch_lines = h.logs.matching({"warning [tesk_net::sources::p2pquake] p2p fetch: "});
  ASSERT_GE(fetch_lines.size(), 1u);
  EXPECT_LE(fetch_lines.size(), 2u);
  // The first warning carries no attempt count.
  EXPECT_EQ(fetch_lines[0].find("failed_attempts="), std::string::npos);
  // The setting of 0.2 is logged as 1, the floor, so the line shows the interval in use and not
  // the configured one.
  EXPECT_EQ(h.logs.matching({"p2pquake: spawn http poll base=\"not an address\" poll_secs=1"}).size(), 1u);

  // A body that breaks off is a failed poll.
  HttpPeer broken([](const HttpSeen&) { return HttpReply{200, "OK", kP2pQuakeHistory, true}; });
  tesk_config::P2pSourceConfig cut;
  cut.http_history = broken.url("/v2/history");
  handles = p2p::spawn(h.runtime(), h.sender(), cut);
  // The status is 200, yet the poll fails because its body is incomplete. The list can begin with
  // Connecting only because the states of the task before were drained above.
  EXPECT_EQ(h.states(2), (std::vector<LinkState>{LinkState::Connecting, LinkState::Failed}));
  for (auto& t : handles) t.abort();
  EXPECT_FALSE(h.logs.matching({"warning [tesk_net::sources::p2pquake] p2p body: "}).empty());
}

}  // namespace
