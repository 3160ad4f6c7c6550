// The own service's "/all" feed: token resolution, the address with its key,
// and the task end to end against loopback WebSocket and HTTPS servers.

#include "tesk_net/sources/tesk.hpp"

#include <future>

#include <boost/asio/post.hpp>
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
using tesk_test::PeerConn;
using tesk_test::wait_until;
using tesk_test::WsPeer;
namespace asio = boost::asio;
namespace tesk = tesk_net::sources::tesk;
using namespace std::chrono_literals;

// The leak checks further down search for the part after the prefix as literals, so a change to
// either token must be made there too.
constexpr const char* kFeedRefresh = "qvrt_Refresh0123456789";
constexpr const char* kStoredAccess = "qvat_Stored0123456789";

// The feed sends it once on each connection, and the end-to-end test expects an Eew event for
// each.
const char* kCancelFrame = R"({"type":"jma-eew","Data":{"id":"e","isCancel":true}})";

// Hands out qvat_Fresh1…, qvat_Fresh2… (or refuses, when told to).
struct TokenService {
  // Both flags stand before `peer` because its handler copies the pointers while the peer is being
  // built. They are shared and atomic so that a test can flip `refuse` or read the count while
  // requests are served.
  std::shared_ptr<std::atomic<int>> issued = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> refuse = std::make_shared<std::atomic<bool>>(false);
  HttpPeer peer{[issued = issued, refuse = refuse](const HttpSeen&) {
                  if (refuse->load()) return HttpReply{401, "Unauthorized", R"({"ok":false,"error":"expired_refresh_token"})"};
                  // fetch_add returns the old count, so the first token is qvat_Fresh1abcdefgh. A
                  // refused request returns earlier and uses up no number.
                  const int n = issued->fetch_add(1) + 1;
                  return HttpReply{200, "OK", R"({"token":"qvat_Fresh)" + std::to_string(n) + R"(abcdefgh"})"};
                },
                true};
  // The base carries no path; the exchange adds /api/access itself. The certificate is
  // self-signed, so it has to be named as its own CA for the TLS handshake to succeed.
  tesk_net::auth::AuthOptions options() const {
    tesk_net::auth::AuthOptions o;
    o.base = peer.url("");
    o.ca_file = tesk_test::test_cert().cert_file;
    return o;
  }
};

// All other fields keep their defaults, under which the feed is switched on; a test that wants it
// off must say so.
tesk_config::TeskSourceConfig with_tokens(std::optional<std::string> refresh, std::optional<std::string> access) {
  tesk_config::TeskSourceConfig c;
  c.refresh_token = std::move(refresh);
  c.access_token = std::move(access);
  return c;
}

TEST(TeskFeedTest, UrlWithKey) {
  // Parameters named exactly "key" and empty pieces are dropped, and the new key goes last, before
  // the first "#". So "?key=a&x=1&key=b" keeps only x=1, while "KEY" and "keys" stay. Blanks
  // around the address are trimmed.
  const std::pair<const char*, const char*> cases[] = {
      {"wss://h/all", "wss://h/all?key=K"},
      {"wss://h/all?key=a&x=1&key=b", "wss://h/all?x=1&key=K"},
      {"wss://h/all?", "wss://h/all?key=K"},
      {"wss://h/all?&&", "wss://h/all?key=K"},
      {"wss://h/all?KEY=1&keys=2", "wss://h/all?KEY=1&keys=2&key=K"},
      {"  wss://h/all?x=1  ", "wss://h/all?x=1&key=K"},
      {"wss://h/all?x=1#top", "wss://h/all?x=1&key=K#top"},
      {"wss://h/all#a#b", "wss://h/all?key=K#a#b"},
      {"wss://h/all?key=", "wss://h/all?key=K"},
  };
  for (const auto& [base, want] : cases) EXPECT_EQ(tesk::url_with_key(base, "K"), want) << base;
  // A key of the service's format goes in unchanged; anything that could
  // add a parameter, a fragment or a path is percent-encoded.
  EXPECT_EQ(tesk::url_with_key("wss://h/all", "qvat_Ab-9_x.y~z"), "wss://h/all?key=qvat_Ab-9_x.y~z");
  EXPECT_EQ(tesk::url_with_key("wss://h/all", "a&admin=1#x/y z"), "wss://h/all?key=a%26admin%3D1%23x%2Fy%20z");
  // One character, three UTF-8 bytes (E4 BB A4), each encoded by itself.
  EXPECT_EQ(tesk::url_with_key("wss://h/all", "令"), "wss://h/all?key=%E4%BB%A4");

  // True means that the parameter is kept. A bare "key" without "=" stays, whereas the empty
  // string goes, which is how "?&&" shrinks to nothing.
  EXPECT_TRUE(tesk::strip_key_param("x=1"));
  EXPECT_TRUE(tesk::strip_key_param("KEY=1"));
  EXPECT_TRUE(tesk::strip_key_param("key"));
  EXPECT_FALSE(tesk::strip_key_param(""));
  EXPECT_FALSE(tesk::strip_key_param("key="));
  EXPECT_FALSE(tesk::strip_key_param("key=abc"));
}

TEST(TeskFeedTest, ResolveAccessTokenPrecedence) {
  TokenService service;
  struct Case {
    const char* name;
    std::optional<std::string> refresh;
    std::optional<std::string> access;
    bool refuse;
    std::string want;  // a token, or the start of the error text after "!"
    int requests;
  };
  // The request count shows which path was taken: a usable refresh token costs one exchange even
  // when it is refused, and the stored token is then left alone. A refresh token whose prefix is
  // in the wrong case is passed over without a request, and the access token is trimmed before
  // use.
  const Case cases[] = {
      {"refresh first", kFeedRefresh, kStoredAccess, false, "qvat_Fresh", 1},
      {"no fall-back after a refused exchange", kFeedRefresh, kStoredAccess, true, "!expired_refresh_token", 1},
      {"refresh without its prefix", "QVRT_x0123456789", std::string("  ") + kStoredAccess + "\t", false, kStoredAccess,
       0},
      {"access token only", std::nullopt, kStoredAccess, false, kStoredAccess, 0},
      {"refresh token in the access slot", std::nullopt, kFeedRefresh, false, "!无 qvat_/qvrt_（请在设置中用 qvlk_ 换票）", 0},
      {"nothing", std::nullopt, std::nullopt, false, "!无 qvat_/qvrt_（请在设置中用 qvlk_ 换票）", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.refuse->store(c.refuse);
    // The service is shared by all cases, so each one counts only its own requests.
    const int before = service.peer.requests();
    const auto got = tesk::resolve_access_token(with_tokens(c.refresh, c.access), service.options());
    EXPECT_EQ(service.peer.requests() - before, c.requests);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.want.substr(1));
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      // Only the start is compared, since a fresh token carries a running number.
      EXPECT_TRUE(got->starts_with(c.want)) << *got;
    }
  }
}

TEST(TeskFeedTest, SpawnNeedsTheSwitchAndAUsableToken) {
  LoopHarness h(0.001);
  const std::string url = "ws://127.0.0.1:" + std::to_string(tesk_test::closed_port()) + "/all";
  auto off = with_tokens(kFeedRefresh, kStoredAccess);
  off.enabled = false;
  off.ws_url = url;
  EXPECT_TRUE(tesk::spawn(h.runtime(), h.sender(), off).empty());
  // Nothing may arrive, so this waits out its full 50 ms.
  EXPECT_TRUE(h.states(1, 50ms).empty());

  // A blank refresh token and a refresh-style token in the access slot: neither is usable.
  auto none = with_tokens("  ", "qvrt_wrong0123456789");
  none.ws_url = url;
  EXPECT_TRUE(tesk::spawn(h.runtime(), h.sender(), none).empty());
  // Two states are asked for and one is expected, so the time-out also proves that no second one
  // follows.
  EXPECT_EQ(h.states(2, 100ms), (std::vector<LinkState>{LinkState::Failed}));
  EXPECT_EQ(h.logs.matching({"warning [tesk_net::sources::tesk] tesk: 无 qvat_/qvrt_（请在设置中用 qvlk_ 换票），跳过 /all"})
                .size(),
            1u);

  auto access = with_tokens(std::nullopt, kStoredAccess);
  access.ws_url = url;
  auto handles = tesk::spawn(h.runtime(), h.sender(), access);
  ASSERT_EQ(handles.size(), 1u);
  EXPECT_EQ(handles[0].name(), "ws:tesk");
  EXPECT_EQ(h.logs.matching({"info [tesk_net::sources::tesk] tesk: spawn /all url=ws://127.0.0.1:"}).size(), 1u);
  // Nothing listens on that port, so the loop would only go on retrying.
  handles[0].abort();

  const auto o = tesk::loop_opts(access, nullptr);
  const std::vector<std::string> lists = {"cenclist", "cwalist", "jmalist", "hkolist"};
  EXPECT_EQ(o.on_open, lists);
  EXPECT_EQ(o.periodic, lists);
  EXPECT_EQ(o.periodic_secs, 60u);
  EXPECT_EQ(o.max_backoff_secs, 60u);
  EXPECT_EQ(o.ping_secs, 20u);
  EXPECT_EQ(o.stale_secs, 60u);
  EXPECT_EQ(o.source, "tesk");
}

// Two connections: the first asks for the lists on opening and again a
// minute later, then the server drops it; the second must come with a key of
// its own. Neither credential may reach a log line or the feed server
// (except the access token in the key), and the refresh token only ever goes
// to the token service.
TEST(TeskFeedTest, EveryConnectionExchangesAFreshKey) {
  TokenService service;
  WsPeer feed([](PeerConn& conn) -> asio::awaitable<void> {
    for (int i = 0; i < 4; ++i) co_await conn.read_text();
    co_await conn.send_text(kCancelFrame);
    if (conn.index == 0) {
      for (int i = 0; i < 4; ++i) co_await conn.read_text();  // the periodic lists
      conn.drop();
    }
  });
  // 1 nominal second = 20 ms: the lists come again 1.2 s after the opening,
  // and the feed's 60 s watchdog is as long, so a loaded machine's late pong
  // does not end a connection (which would repeat the opening lists).
  LoopHarness h(0.02);
  auto config = with_tokens(kFeedRefresh, kStoredAccess);
  // The old key must be replaced and v=2 must survive.
  config.ws_url = feed.url("/all?key=old&v=2");
  auto handles = tesk::spawn(h.runtime(), h.sender(), config, service.options());
  // One open out of two accepted means that the first connection is gone and the second is up.
  ASSERT_TRUE(wait_until([&] { return feed.record().open.load() == 1 && feed.record().accepted.load() == 2; }, 30s));
  // Twelve texts: four on opening and four periodic from the first connection, then four on
  // opening from the second.
  ASSERT_TRUE(wait_until([&] { return feed.record().received_count() >= 12; }, 30s));
  const auto states = h.states(5);
  // After the drop Connecting comes twice, while a refused attempt in the next test gives it once
  // before each Failed.
  EXPECT_EQ(states, (std::vector<LinkState>{LinkState::Connecting, LinkState::Connected, LinkState::Connecting,
                                            LinkState::Connecting, LinkState::Connected}));
  // Called for its side effect: it moves waiting events into `others`. The states it reads are
  // thrown away, so the check of the five states has to come first.
  ASSERT_TRUE(wait_until([&] {
    (void)h.states(10, 10ms);
    return h.others.size() >= 2;
  }));
  for (auto& t : handles) t.abort();

  EXPECT_EQ(feed.record().target_list(),
            (std::vector<std::string>{"/all?v=2&key=qvat_Fresh1abcdefgh", "/all?v=2&key=qvat_Fresh2abcdefgh"}));
  {
    std::lock_guard lock(feed.record().mutex);
    const auto& got = feed.record().received;
    ASSERT_GE(got.size(), 12u);
    const std::vector<std::string> lists = {"cenclist", "cwalist", "jmalist", "hkolist"};
    // Only the first twelve are compared, as the second connection may already have sent its
    // periodic lists.
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(got[i], lists[i % 4]) << i;
  }
  for (const auto& e : h.others) EXPECT_TRUE(e.is<NetEvent::Eew>());
  EXPECT_EQ(h.logs.matching({"info [tesk_net::sources::tesk] tesk: 已用 qvrt_ 换取 qvat_"}).size(), 2u);

  for (const auto& s : service.peer.seen()) {
    EXPECT_EQ(s.target, "/api/access");
    EXPECT_NE(s.head.find(std::string("Authorization: Bearer ") + kFeedRefresh), std::string::npos);
  }
  // Searching for the tail alone also finds a token whose prefix was cut off or masked.
  for (const auto& target : feed.record().target_list()) {
    EXPECT_EQ(target.find("Refresh0123456789"), std::string::npos);
    EXPECT_EQ(target.find("Stored0123456789"), std::string::npos);
  }
  for (const auto& line : h.logs.lines()) {
    // The fresh tokens are part of the connection address, so a log line that wrote the full
    // address would be caught here.
    for (const char* secret : {"Refresh0123456789", "Stored0123456789", "Fresh1abcdefgh", "Fresh2abcdefgh"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST(TeskFeedTest, RefusedExchangeFailsTheAttemptWithoutTheStoredToken) {
  TokenService service;
  service.refuse->store(true);
  WsPeer feed([](PeerConn&) -> asio::awaitable<void> { co_return; });
  LoopHarness h(0.001);
  auto config = with_tokens(kFeedRefresh, kStoredAccess);
  config.ws_url = feed.url("/all");
  auto handles = tesk::spawn(h.runtime(), h.sender(), config, service.options());
  EXPECT_EQ(h.states(4), (std::vector<LinkState>{LinkState::Connecting, LinkState::Failed, LinkState::Connecting,
                                                 LinkState::Failed}));
  // At least 15 s after a resolver error: 15.455 s, then 30.110 s.
  ASSERT_TRUE(wait_until([&] { return h.waits.size() >= 2; }));
  for (auto& t : handles) t.abort();
  // A stored access token was at hand, so a count of zero shows that it was not used as a
  // fall-back.
  EXPECT_EQ(feed.record().accepted.load(), 0);
  const auto waits = h.waits.copy();
  ASSERT_GE(waits.size(), 2u);
  // Nominal milliseconds: at a scale of 0.001 this wait takes about 15 ms of real time.
  EXPECT_EQ(waits[0], 15'455);
  EXPECT_EQ(waits[1], 30'110);
  // The same refusal twice: written once (repeats are the reminders' job).
  EXPECT_FALSE(
      h.logs.matching({"warning [tesk_net::sources::ws] resolve url failed source=tesk error=expired_refresh_token"})
          .empty());
}

TEST(TeskFeedTest, AbortAbandonsAHangingExchange) {
  // One pool thread: if the aborted exchange kept it, the probe below would
  // wait for the whole time-out.
  HttpPeer hung([](const HttpSeen&) { return HttpReply{.hang = true}; }, true);
  tesk_test::LogCapture logs;
  // Time runs unscaled here, so the probe's limit below is in real time.
  tesk_net::Runtime rt(tesk_net::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1, .time_scale = 1.0,
                                                .tls_ca_file = tesk_test::test_cert().cert_file});
  auto [tx, rx] = tesk_net::bus::channel();
  tesk_net::auth::AuthOptions auth;
  auth.base = hung.url("");
  auto config = with_tokens(kFeedRefresh, std::nullopt);
  // This address is not reached: the exchange has to deliver a key first, and it hangs.
  config.ws_url = "ws://127.0.0.1:1/all";
  auto handles = tesk::spawn(rt, tx, config, auth);
  // The request must have arrived before the abort; otherwise the pool thread might not yet be
  // busy and the probe would prove nothing.
  ASSERT_TRUE(wait_until([&] { return hung.requests() == 1; }));
  for (auto& t : handles) t.abort();
  std::promise<void> ran;
  auto probe = ran.get_future();
  // Queued on the same single thread, so it can run only once the exchange has let go of it.
  asio::post(rt.blocking(), [&ran] { ran.set_value(); });
  EXPECT_EQ(probe.wait_for(2500ms), std::future_status::ready);
  // An abort is not a failed exchange, so no resolver failure may be logged.
  EXPECT_TRUE(logs.matching({"resolve url"}).empty());
}

}  // namespace
