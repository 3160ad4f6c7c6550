// A link that keeps failing the same way: the rule that decides which of its
// failures are written, and the polls that follow it.

#include "failure_streak.hpp"

#include <gtest/gtest.h>

#include "support/http_peer.hpp"
#include "support/loop_fixture.hpp"
#include "tesk_net/sources/p2pquake.hpp"
#include "tesk_net/sources/typhoon.hpp"
#include "tesk_net/sources/wolfx.hpp"

namespace {

using tesk_core::LinkState;
using tesk_net::detail::failure_identity;
using tesk_net::detail::FailureStreak;
using tesk_test::HttpPeer;
using tesk_test::HttpReply;
using tesk_test::HttpSeen;
using tesk_test::LoopHarness;
using tesk_test::wait_until;
using namespace std::chrono_literals;

TEST(FailureIdentityTest, DigitsVaryWordsDoNot) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      // Elapsed time and port change from one attempt to the next.
      {"Failed to connect to 127.0.0.1 port 41234 after 0 ms: Couldn't connect to server",
       "Failed to connect to 127.0.0.1 port 41234 after 12 ms: Couldn't connect to server", true},
      {"Connection timed out after 25001 milliseconds", "Connection timed out after 25000 milliseconds", true},
      // A name that resolves round robin.
      {"Failed to connect to 10.0.0.1 port 443", "Failed to connect to 192.168.100.20 port 443", true},
      {"Could not resolve host: api.example.net", "Connection timed out after 25001 milliseconds", false},
      {"connect: Connection refused", "resolve h: Host not found (authoritative)", false},
      {"", "", true},
      {"", "0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " | " << c.b);
    EXPECT_EQ(failure_identity(c.a) == failure_identity(c.b), c.same);
  }
  EXPECT_EQ(failure_identity("after 25001 ms, 3 tries"), "after # ms, # tries");
}

TEST(FailureStreakTest, OneLinePerErrorAReminderEveryTenMinutesAndARecoveryThatLasts) {
  // The outcome of one attempt at `at_s` seconds: a failure with `identity`,
  // or the link up when it is null.
  struct Step {
    double at_s;
    const char* identity;
    bool write;  // a failure or a recovery to be written
    std::uint64_t failed;  // failed_attempts of the line
    std::uint64_t brief;   // connected_briefly of the line
  };
  const Step steps[] = {
      {0, "refused", true, 1, 0},  // starts failing: written at once
      {1.5, "refused", false, 0, 0},
      {3, "refused", false, 0, 0},
      {599.9, "refused", false, 0, 0},
      {600, "refused", true, 4, 0},  // the reminder, with the attempts since the last line
      {601, "refused", false, 0, 0},
      {1199, "refused", false, 0, 0},
      {1200.5, "refused", true, 3, 0},
      {1201, "timeout", true, 1, 0},  // a changed error right after a line
      {1202, "timeout", false, 0, 0},
      {1203, "refused", true, 2, 0},  // changed again, one attempt went unwritten before it
      {1203.5, "timeout", true, 1, 0},  // the fourth line since the reminder
      {1204, "refused", false, 0, 0},  // changed, but the streak has said enough until the next reminder
      {1205, nullptr, false, 0, 0},  // up: not yet a recovery
      {1206, "refused", false, 0, 0},  // down again a second later: a brief connection
      {1207, nullptr, false, 0, 0},  // up again: the minute starts anew
      {1266.9, nullptr, false, 0, 0},
      {1267, nullptr, true, 2, 1},  // up for a minute: recovered, telling of what went unwritten
      {1268, nullptr, false, 0, 0},  // a working link writes nothing
      {1269, "refused", true, 1, 0},  // a new streak starts with a line, same error or not
      {1270, nullptr, false, 0, 0},
      {1330, nullptr, true, 0, 0},  // nothing went unwritten
      {1400, "refused", true, 1, 0},
      {1401, "refused", false, 0, 0},
      // A clock that went backwards does not silence the link for good.
      {1000, "refused", true, 2, 0},
  };
  const FailureStreak::Clock::time_point origin{std::chrono::hours(1)};
  const auto at = [&](double s) {
    return origin + std::chrono::duration_cast<FailureStreak::Clock::duration>(std::chrono::duration<double>(s));
  };
  FailureStreak streak(FailureStreak::kRemindEvery, FailureStreak::kSettleAfter);
  for (const auto& s : steps) {
    SCOPED_TRACE(testing::Message() << s.at_s << " " << (s.identity ? s.identity : "up"));
    if (s.identity == nullptr) {
      const auto recovered = streak.up(at(s.at_s));
      ASSERT_EQ(recovered.has_value(), s.write);
      if (recovered) {
        EXPECT_EQ(recovered->failed_attempts, s.failed);
        EXPECT_EQ(recovered->connected_briefly, s.brief);
        EXPECT_FALSE(streak.failing());
      }
    } else {
      const auto verdict = streak.failed(s.identity, at(s.at_s));
      EXPECT_EQ(verdict.write, s.write);
      if (s.write) {
        EXPECT_EQ(verdict.failed_attempts, s.failed);
        EXPECT_EQ(verdict.connected_briefly, s.brief);
      }
      EXPECT_TRUE(streak.failing());
    }
  }
}

// A link that fails two ways by turns, and one that is up for a moment
// between failures (a server that accepts and drops, a poll that fails every
// other time): a handful of lines per reminder, and the reminders account
// for every attempt.
TEST(FailureStreakTest, AFlappingLinkWritesAFewLinesPerReminder) {
  const FailureStreak::Clock::time_point origin{std::chrono::hours(1)};
  struct Case {
    const char* name;
    bool alternate;  // two errors by turns
    bool up_between;  // the link comes up for half a second before each failure
  };
  const Case cases[] = {{"two errors", true, false}, {"brief connections", false, true}, {"both", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FailureStreak streak(FailureStreak::kRemindEvery, FailureStreak::kSettleAfter);
    std::vector<int> lines_at;  // whole seconds
    std::uint64_t told = 0;
    std::uint64_t told_brief = 0;
    constexpr int kAttempts = 1300;  // one a second
    for (int i = 0; i < kAttempts; ++i) {
      const auto t = origin + std::chrono::seconds(i);
      if (c.up_between) {
        EXPECT_FALSE(streak.up(t - std::chrono::milliseconds(500)).has_value());
      }
      const auto verdict = streak.failed(c.alternate && i % 2 == 1 ? "reset" : "refused", t);
      if (!verdict.write) continue;
      lines_at.push_back(i);
      told += verdict.failed_attempts;
      told_brief += verdict.connected_briefly;
    }
    // Windows of ten minutes from the first line: [0, 600), [600, 1200),
    // [1200, 1300).
    std::size_t per_window[3] = {};
    for (const int s : lines_at) ++per_window[s / 600];
    for (const auto n : per_window) {
      EXPECT_GE(n, 1u);
      EXPECT_LE(n, c.alternate ? FailureStreak::kLinesPerReminder : 1u);
    }
    // What went unwritten after the last line is still owed.
    EXPECT_LE(told, static_cast<std::uint64_t>(kAttempts));
    EXPECT_GE(told, static_cast<std::uint64_t>(kAttempts - 100));
    if (c.up_between) {
      // Every failure but the very first came after a spell up.
      EXPECT_EQ(told_brief, told - 1);
    } else {
      EXPECT_EQ(told_brief, 0u);
    }
  }
}

// The lines of one poll task at `target` whose message begins with `prefix`.
std::vector<std::string> lines_of(const LoopHarness& h, std::string_view target, std::string_view prefix) {
  const std::string head = "[" + std::string(target) + "] " + std::string(prefix);
  return h.logs.matching({head});
}

std::size_t count_state(const std::vector<LinkState>& states, LinkState want) {
  return static_cast<std::size_t>(std::count(states.begin(), states.end(), want));
}

// A poll whose address refuses every connection, run for many attempts: one
// line when it starts failing, then a reminder every ten (nominal) minutes.
TEST(RepeatedFailureTest, APollThatKeepsFailingWritesRemindersNotEveryAttempt) {
  // 1 nominal second = 10 ms: a reminder every 6 s, a P2PQuake poll every
  // 15 ms. A loaded sanitizer build was seen taking 150 ms for one refused
  // attempt; a window as short as the poll's own would then hold too few
  // attempts to tell a reminder from a line per attempt.
  LoopHarness h(0.01);
  tesk_config::P2pSourceConfig config;
  config.http_history = "http://127.0.0.1:" + std::to_string(tesk_test::closed_port()) + "/v2/history";
  config.poll_secs = 1.5;
  const auto started = std::chrono::steady_clock::now();
  auto handles = tesk_net::sources::p2pquake::spawn(h.runtime(), h.sender(), config);
  constexpr std::string_view kTarget = "tesk_net::sources::p2pquake";
  std::vector<LinkState> states;
  // Until the first reminder, which tells how many attempts it stands for.
  const bool reminded = wait_until(
      [&] {
        const auto more = h.states(1000, 10ms);
        states.insert(states.end(), more.begin(), more.end());
        return h.logs.contains("failed_attempts=");
      },
      30s);
  for (auto& t : handles) t.abort();
  ASSERT_TRUE(wait_until([&] { return handles[0].finished(); }));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto rest = h.states(100'000, 20ms);
  states.insert(states.end(), rest.begin(), rest.end());
  ASSERT_TRUE(reminded);

  const auto lines = lines_of(h, kTarget, "p2p fetch: ");
  const std::size_t failed = count_state(states, LinkState::Failed);
  ASSERT_GE(lines.size(), 2u);
  // The first line has no count; every later one counts the attempts since
  // the line before, and together they account for no more than the attempts.
  EXPECT_EQ(lines[0].find("failed_attempts="), std::string::npos);
  long counted = 1;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const long n = tesk_test::field_value(lines[i], "failed_attempts");
    EXPECT_GE(n, 2) << lines[i];
    counted += n;
  }
  EXPECT_LE(static_cast<std::size_t>(counted), failed);
  // At most one line per started ten minutes (6 s here), and far fewer
  // lines than attempts.
  const auto windows = static_cast<std::size_t>(elapsed / 6s) + 1;
  EXPECT_LE(lines.size(), windows + 1) << "over " << failed << " failed attempts";
  EXPECT_GE(failed, 10 * lines.size());
  // Every attempt still shows in the link state.
  EXPECT_EQ(count_state(states, LinkState::Connected), 0u);
}

// A changed error is written at once, and the recovery once the service has
// answered for a minute, with the attempts that went unwritten before it.
TEST(RepeatedFailureTest, AChangedErrorAndTheRecoveryAreWritten) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  HttpPeer server([calls](const HttpSeen&) {
    const int n = calls->fetch_add(1);
    if (n < 3) return HttpReply{503, "Service Unavailable", "busy"};
    if (n < 5) return HttpReply{502, "Bad Gateway", "gateway"};
    return HttpReply{200, "OK", "[]"};
  });
  // 1 nominal second = 10 ms: a poll every 15 ms, the recovery after 0.6 s,
  // while a reminder would be due only after 6 s.
  LoopHarness h(0.01);
  tesk_config::P2pSourceConfig config;
  config.http_history = server.url("/v2/history");
  config.poll_secs = 1.5;
  auto handles = tesk_net::sources::p2pquake::spawn(h.runtime(), h.sender(), config);
  ASSERT_TRUE(wait_until([&] { return h.logs.contains("p2p poll recovered"); }));
  ASSERT_TRUE(wait_until([&] { return calls->load() >= 8; }));
  for (auto& t : handles) t.abort();
  std::vector<std::string> written;
  for (const auto& line : h.logs.matching({"[tesk_net::sources::p2pquake] p2p "})) {
    written.push_back(line.substr(line.find("] ") + 2));
  }
  EXPECT_EQ(written, (std::vector<std::string>{
                         "p2p http status=\"503 Service Unavailable\"",
                         "p2p http status=\"502 Bad Gateway\" failed_attempts=3",
                         "p2p poll recovered failed_attempts=1",
                     }));
  EXPECT_TRUE(h.logs.matching({"info [tesk_net::sources::p2pquake] p2p poll recovered"}).size() == 1);
}

// Every poll that retries at its interval follows the rule: many failed
// attempts against a refused port, one line.
TEST(RepeatedFailureTest, EveryPollWritesOneLineForARunOfTheSameFailure) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(tesk_test::closed_port()) + "/list";
  struct Case {
    const char* name;
    std::string_view target;
    std::string_view prefix;
    std::function<std::vector<tesk_net::TaskHandle>(LoopHarness&)> spawn;
  };
  const Case cases[] = {
      {"p2pquake", "tesk_net::sources::p2pquake", "p2p fetch: ",
       [&](LoopHarness& h) {
         tesk_config::P2pSourceConfig c;
         c.http_history = refused;
         return tesk_net::sources::p2pquake::spawn(h.runtime(), h.sender(), c);
       }},
      {"typhoon", "tesk_net::sources::typhoon", "typhoon fetch: ",
       [&](LoopHarness& h) {
         tesk_config::TyphoonSourceConfig c;
         c.url = refused;
         c.poll_secs = 10;
         return tesk_net::sources::typhoon::spawn(h.runtime(), h.sender(), c);
       }},
      {"wolfx eqlist", "tesk_net::sources::wolfx", "wolfx eqlist: ",
       [&](LoopHarness& h) {
         tesk_config::WolfxSourceConfig c;
         c.http_eqlist = refused;
         c.ws_urls.clear();  // the poll reports the link itself
         return tesk_net::sources::wolfx::spawn(h.runtime(), h.sender(), c);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 1 nominal second = 3 ms: a reminder would be due after 1.8 s, while
    // the slowest of these polls tries every 135 ms; a loaded machine adds
    // its delays to every try, and a second reminder would need them to
    // stretch the run past 3.6 s.
    LoopHarness h(0.003);
    auto handles = c.spawn(h);
    std::size_t failed = 0;
    ASSERT_TRUE(wait_until([&] {
      for (const auto s : h.states(1000, 10ms)) failed += s == LinkState::Failed ? 1 : 0;
      return failed >= 6;
    }, 30s));
    for (auto& t : handles) t.abort();
    const auto lines = lines_of(h, c.target, c.prefix);
    ASSERT_GE(lines.size(), 1u);
    // Without reminders a run of the same failure is one line; a loaded
    // machine that stretched the run past the reminder time adds one.
    EXPECT_LE(lines.size(), 2u) << "over " << failed << " failed attempts";
    EXPECT_EQ(lines[0].find("failed_attempts="), std::string::npos);
  }
}

}  // namespace
