// The token exchanges against a loopback HTTPS server.

#include "tesk_net/auth.hpp"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <gtest/gtest.h>

#include "support/http_peer.hpp"
#include "support/loop_fixture.hpp"

namespace {

using tesk_net::auth::AuthOptions;
using tesk_test::HttpPeer;
using tesk_test::HttpReply;
using tesk_test::HttpSeen;
using namespace std::chrono_literals;
namespace auth = tesk_net::auth;

// The prefix tells the kinds of credential apart: qvrt_ is the long-term token, qvat_ the access
// token and qvlk_ the login key. The exchanges check it both on what they are given and on what
// they receive.
constexpr const char* kRefresh = "qvrt_Refresh0123456789";
constexpr const char* kAccess = "qvat_Access0123456789";
constexpr const char* kLogin = "qvlk_Login0123456789";

// Wall-clock seconds since the epoch, the unit of expires_at.
double now_secs() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A TLS server that answers every request with what `reply` holds.
struct AuthServer {
  explicit AuthServer(HttpReply fixed = {}) : reply(std::make_shared<HttpReply>(std::move(fixed))) {}
  // Shared with the handler below, so a test can assign a new reply between requests without
  // restarting the server. It must stay declared before `peer`, whose initializer copies the
  // pointer.
  std::shared_ptr<HttpReply> reply;
  HttpPeer peer{[r = reply](const HttpSeen&) { return *r; }, true};
  // ca_file makes the client accept the test certificate; without it the TLS handshake fails, as
  // TransportFailures shows.
  AuthOptions options(std::chrono::milliseconds timeout = 15s) const {
    AuthOptions o;
    o.base = peer.url("");
    o.ca_file = tesk_test::test_cert().cert_file;
    o.timeout = timeout;
    return o;
  }
};

std::string header(const HttpSeen& seen, std::string_view name) {
  // The leading line break ties the match to the start of a header line, so a name inside another
  // header's value is not found. The comparison is case-sensitive.
  const std::string key = "\r\n" + std::string(name) + ": ";
  const auto at = seen.head.find(key);
  // A marker rather than an empty string, so a missing header differs from one with an empty
  // value.
  if (at == std::string::npos) return "<absent>";
  const auto start = at + key.size();
  return seen.head.substr(start, seen.head.find("\r\n", start) - start);
}

TEST(AuthTest, PostBearerJudgesTheReply) {
  AuthServer server;
  struct Case {
    int status;
    std::string body;
    std::string expect;  // "" expects success
    std::string token = {};
  };
  // The rows fix the order of judgement. A non-blank token wins even with status 401, unless "ok"
  // is false. Otherwise "error" is preferred to "message", even when it is an empty string, while
  // null counts as absent. A code is added only when "ok" is false, with quotes if it was a
  // string. The HTTP status is used as the error only when the body cannot be decoded.
  const Case cases[] = {
      {200, R"({"ok":false})", "鉴权失败"},
      {200, R"({"ok":false,"error":"x","message":"y","code":7})", "x (code=7)"},
      {200, R"({"ok":false,"message":"y","code":"E1"})", R"(y (code="E1"))"},
      {200, R"({"ok":false,"error":"","message":"y"})", ""},
      {200, R"({"ok":false,"error":"","code":3})", " (code=3)"},
      {200, R"({"ok":false,"error":null,"message":"y","code":null})", "y"},
      {200, R"({"ok":true,"message":"m","code":3})", "m"},
      {200, R"({"ok":true,"token":"  ","error":"e"})", "e"},
      {200, R"({"token":""})", "未返回令牌"},
      {200, R"({"token":"  qvat_Trimmed0123  "})", "", "qvat_Trimmed0123"},
      {200, R"({"ok":null,"token":"t","extra":[1,2]})", "", "t"},
      {401, R"({"ok":false,"error":"bad key"})", "bad key"},
      {401, R"({"token":"accepted anyway"})", "", "accepted anyway"},
      {500, "<html>oops</html>", "HTTP 500 Internal Server Error"},
      {503, "{", "HTTP 503 Service Unavailable"},
      {302, "", "HTTP 302 Found"},
  };
  for (const auto& c : cases) {
    // Each reply carries the reason phrase "X", so texts such as "Service Unavailable" must come
    // from the status number and not from the server's status line.
    SCOPED_TRACE(c.body);
    *server.reply = HttpReply{c.status, "X", c.body};
    const auto got = auth::post_bearer(server.peer.url("/api/x"), kRefresh, server.options());
    // The token column decides which outcome is expected. A row without a token must fail, even
    // where the expected error text is itself empty.
    if (c.token.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.expect);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(got->token, c.token);
      EXPECT_EQ(got->message, "OK");
      EXPECT_EQ(got->expires_at, 0.0);
    }
  }
  const auto seen = server.peer.seen();
  // Keeps the loop below from passing without having checked a request.
  ASSERT_FALSE(seen.empty());
  for (const auto& s : seen) {
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.target, "/api/x");
    EXPECT_EQ(header(s, "Authorization"), std::string("Bearer ") + kRefresh);
    EXPECT_EQ(header(s, "Accept"), "application/json");
    EXPECT_EQ(s.user_agent, "Quorvel/0.1");
    // The POST has no body; the credential travels in the Authorization header alone.
    EXPECT_EQ(header(s, "Content-Length"), "0");
  }
}

TEST(AuthTest, UndecodableTwoHundredGivesTheDecodingError) {
  AuthServer server;
  // Decoding is strict: a fraction or an exponent is no integer lifetime, even 1e2, and
  // 18446744073709551615 does not fit a signed 64-bit integer. A repeated key, a field of the
  // wrong type, text after the object, a top-level array and an empty body fail as well.
  const char* bodies[] = {
      R"({"token":"t","expires_after_sec":3600.5})",
      R"({"token":"a","token":"b"})",
      R"({"token":5})",
      R"({"ok":"false"})",
      R"({"token":"t","expires_after_min":1e2})",
      R"({"token":"t","expires_after_sec":18446744073709551615})",
      R"({"token":"t"} trailing)",
      R"(["token"])",
      "",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    *server.reply = HttpReply{200, "OK", body};
    const auto got = auth::post_bearer(server.peer.url("/api/access"), kRefresh, server.options());
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().starts_with("error decoding response body: ")) << got.error();
  }
  // Only white space may follow the object.
  *server.reply = HttpReply{200, "OK", "{\"token\":\"t\"}  \n"};
  EXPECT_TRUE(auth::post_bearer(server.peer.url("/api/access"), kRefresh, server.options()).has_value());
}

TEST(AuthTest, LifetimeOfTheToken) {
  AuthServer server;
  struct Case {
    const char* body;
    double after;  // seconds after now; < 0: no lifetime (0)
  };
  // Seconds take precedence over minutes, even when negative, and null seconds fall back to
  // minutes. Five minutes become 300 seconds. Zero or negative lifetimes mean "expires now", which
  // differs from having no lifetime, where expires_at is 0.
  const Case cases[] = {
      {R"({"token":"t","expires_after_sec":3600,"expires_after_min":5})", 3600},
      {R"({"token":"t","expires_after_min":5})", 300},
      {R"({"token":"t","expires_after_sec":0})", 0},
      {R"({"token":"t","expires_after_sec":-5,"expires_after_min":5})", 0},
      {R"({"token":"t","expires_after_sec":null,"expires_after_min":-1})", 0},
      {R"({"token":"t"})", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    *server.reply = HttpReply{200, "OK", c.body};
    // The expiry is computed from the clock at some moment during the call, so the times taken
    // before and after it bound the result without a fixed tolerance.
    const double before = now_secs();
    const auto got = auth::post_bearer(server.peer.url("/api/access"), kRefresh, server.options());
    const double after = now_secs();
    ASSERT_TRUE(got.has_value()) << got.error();
    if (c.after < 0) {
      EXPECT_EQ(got->expires_at, 0.0);
    } else {
      EXPECT_GE(got->expires_at, before + c.after);
      EXPECT_LE(got->expires_at, after + c.after);
    }
  }
}

TEST(AuthTest, LoginKeyExchange) {
  AuthServer server;
  struct Case {
    std::string key;
    HttpReply reply;
    std::string error;  // "" expects success
    bool sends;
  };
  const std::string empty_text = "请先填写 Tesk 登录密钥（邮件内 qvlk_…）";
  const std::string prefix_text = "请填写邮件内 qvlk_ 开头的登录密钥（约 5 分钟有效、用后作废）";
  // Rows with `sends` false must be refused before any request goes out. The ideographic space
  // U+3000 counts as blank, and the prefix check is case-sensitive. A reply holding a token of
  // another kind is an error even though the server reported success.
  const Case cases[] = {
      {"", {}, empty_text, false},
      {" \t\u3000", {}, empty_text, false},
      {"qv", {}, prefix_text, false},
      {kRefresh, {}, prefix_text, false},
      {"QVLK_Login0123456789", {}, prefix_text, false},
      {std::string("  ") + kLogin + "  ", {200, "OK", R"({"token":"qvrt_New0123456789"})"}, "", true},
      {kLogin, {200, "OK", R"({"token":"qvat_Wrong0123456789"})"}, "期望 qvrt_ 长期 Token，收到非预期前缀", true},
      {kLogin, {200, "OK", R"({"ok":false,"error":"密钥已失效","code":4201})"}, "密钥已失效 (code=4201)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    *server.reply = c.reply;
    // The server is shared by all rows, so requests are counted as a difference.
    const int before = server.peer.requests();
    const double t0 = now_secs();
    const auto got = auth::exchange_login_key(c.key, server.options());
    EXPECT_EQ(server.peer.requests() - before, c.sends ? 1 : 0);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(got->token, "qvrt_New0123456789");
      EXPECT_EQ(got->message, "鉴权成功，已保存长期 Token。");
      // No lifetime in the reply: 180 days.
      EXPECT_GE(got->expires_at, t0 + 15'552'000.0);
      EXPECT_LE(got->expires_at, now_secs() + 15'552'000.0);
      // The key was given with blanks around it, and the header must carry it trimmed.
      const auto seen = server.peer.seen();
      EXPECT_EQ(seen.back().target, "/api/refresh");
      EXPECT_EQ(header(seen.back(), "Authorization"), std::string("Bearer ") + kLogin);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
  }
  // A lifetime in the reply is kept.
  *server.reply = HttpReply{200, "OK", R"({"token":"qvrt_New0123456789","expires_after_sec":60})"};
  const auto got = auth::exchange_login_key(kLogin, server.options());
  ASSERT_TRUE(got.has_value());
  // Allows one second beyond the 60 in the reply; the 180-day default would fail this by far.
  EXPECT_LT(got->expires_at, now_secs() + 61);
}

TEST(AuthTest, AccessTokenExchange) {
  AuthServer server;
  struct Case {
    std::string token;
    HttpReply reply;
    std::string error;
    bool sends;
  };
  // An access token or a login key is refused here without a request, and a reply must hold a
  // qvat_ token: getting another long-term token back is an error.
  const Case cases[] = {
      {"  ", {}, "长期 Token 为空", false},
      {kAccess, {}, "长期 Token 须为 qvrt_ 开头", false},
      {kLogin, {}, "长期 Token 须为 qvrt_ 开头", false},
      {kRefresh, {200, "OK", R"({"token":"qvrt_Other0123456789"})"}, "期望 qvat_ 访问令牌，收到非预期前缀", true},
      {kRefresh, {200, "OK", R"({"token":"qvat_Fresh0123456789"})"}, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    *server.reply = c.reply;
    const int before = server.peer.requests();
    const auto got = auth::exchange_access_token(c.token, server.options());
    EXPECT_EQ(server.peer.requests() - before, c.sends ? 1 : 0);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(got->token, "qvat_Fresh0123456789");
      EXPECT_EQ(got->message, "OK");
      EXPECT_EQ(got->expires_at, 0.0);  // no default lifetime here
      EXPECT_EQ(server.peer.seen().back().target, "/api/access");
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(AuthTest, CredentialsNeverShowInErrorTexts) {
  AuthServer server;
  // A service that quotes what it was sent, in a refusal and in a broken body.
  const std::string texts[] = {
      std::string(R"({"ok":false,"error":"token )") + kRefresh + R"( refused"})",
      std::string(R"({"ok":false,"message":"bad","code":")") + kRefresh + R"("})",
      std::string(R"({"ok":true,"message":"no token for )") + kRefresh + R"("})",
      std::string(R"({"token":")") + kAccess,
  };
  for (const auto& body : texts) {
    SCOPED_TRACE(body);
    *server.reply = HttpReply{200, "OK", body};
    // The last text is cut off inside the JSON string, so it takes the decoding path, whose
    // message must not quote the body either.
    const auto got = auth::exchange_access_token(kRefresh, server.options());
    ASSERT_FALSE(got.has_value());
    // Searches for the part after the prefix, so a masked text that still shows the prefix passes.
    EXPECT_EQ(got.error().find("Refresh0123456789"), std::string::npos) << got.error();
    EXPECT_EQ(got.error().find("Access0123456789"), std::string::npos) << got.error();
  }
  // A line break inside a credential would write headers of its own.
  const int before = server.peer.requests();
  const auto got = auth::exchange_access_token("qvrt_abc\r\nX-Evil: 1", server.options());
  ASSERT_FALSE(got.has_value());
  // An unchanged count shows that the token was refused before anything was sent.
  EXPECT_EQ(server.peer.requests(), before);
}

TEST(AuthTest, TransportFailures) {
  // Plain HTTP is refused: the bearer credential never travels in clear text.
  HttpPeer plain([](const HttpSeen&) { return HttpReply{200, "OK", R"({"token":"qvat_x0123456789"})"}; });
  AuthOptions o;
  o.base = plain.url("");
  auto got = auth::exchange_access_token(kRefresh, o);
  EXPECT_FALSE(got.has_value());
  EXPECT_EQ(plain.requests(), 0);

  // A certificate the store does not trust fails: verification stays on.
  AuthServer server(HttpReply{200, "OK", R"({"token":"qvat_x0123456789"})"});
  AuthOptions untrusted = server.options();
  untrusted.ca_file.clear();
  got = auth::exchange_access_token(kRefresh, untrusted);
  ASSERT_FALSE(got.has_value());
  // The handshake fails before an HTTP request is sent, so the credential does not reach the
  // server.
  EXPECT_EQ(server.peer.requests(), 0);
  // The same server succeeds once its certificate is supplied, which shows that trust alone caused
  // the failure above.
  EXPECT_TRUE(auth::exchange_access_token(kRefresh, server.options()).has_value());

  // Nothing listening.
  AuthOptions closed;
  closed.base = "https://127.0.0.1:" + std::to_string(tesk_test::closed_port());
  EXPECT_FALSE(auth::exchange_access_token(kRefresh, closed).has_value());
}

TEST(AuthTest, TimeOutsBoundTheHeadAndTheBody) {
  struct Case {
    HttpReply reply;
    std::string starts;
  };
  // The first reply never starts, so the general time-out text is expected. In the other two the
  // head arrives and the body stalls: with status 200 the error is about reading the body, while
  // with 503 the status is reported in preference to the time-out.
  const Case cases[] = {
      {HttpReply{.hang = true}, "operation timed out"},
      {HttpReply{200, "OK", R"({"token":"qvat_Slow0123456789"})", false, false, true}, "error reading response body"},
      {HttpReply{503, "Service Unavailable", "<html>slow</html>", false, false, true}, "HTTP 503 Service Unavailable"},
  };
  // Long enough that a loaded machine's TLS handshake (hundreds of
  // milliseconds under the sanitizers) ends well inside it, so that the
  // limit meets the phase each case is about; far below the 15 s default.
  constexpr auto kLimit = 2s;
  for (const auto& c : cases) {
    AuthServer server(c.reply);
    const auto t0 = std::chrono::steady_clock::now();
    const auto got = auth::exchange_access_token(kRefresh, server.options(kLimit));
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().starts_with(c.starts)) << got.error();
    // Failing earlier than the limit would mean that something other than the time-out ended the
    // request.
    EXPECT_GE(took, kLimit);
    EXPECT_LT(took, kLimit + 8s);
  }
}

TEST(AuthTest, AbandonedRequestStopsEarly) {
  AuthServer server(HttpReply{.hang = true});
  // Atomic because the stopper thread sets it while the request reads it. It is declared before
  // the thread and the thread is joined below, so it outlives both users.
  std::atomic<bool> abandoned{false};
  AuthOptions o = server.options();
  o.abandoned = &abandoned;
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    abandoned.store(true);
  });
  const auto t0 = std::chrono::steady_clock::now();
  const auto got = auth::exchange_access_token(kRefresh, o);
  const auto took = std::chrono::steady_clock::now() - t0;
  // Joined before the first ASSERT, which returns from the test on failure; destroying a thread
  // that is still joinable would end the process.
  stopper.join();
  ASSERT_FALSE(got.has_value());
  // The text differs from that of a time-out, so a caller can tell the two apart.
  EXPECT_EQ(got.error(), "request abandoned");
  // libcurl looks at the flag about once a second while the line is idle;
  // a request that did not look would run to its 15 s time-out, and the
  // bound leaves a loaded machine the rest.
  EXPECT_LT(took, 10s);
}

TEST(AuthTest, ExpiryDateText) {
  const char* old_tz = std::getenv("TZ");
  // Copied, because the pointer from getenv may not survive the setenv calls below.
  const std::string saved = old_tz != nullptr ? old_tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // 1'700'000'000 is 22:13:20 UTC on 2023-11-14, and the fraction does not round it up. In Tokyo,
  // nine hours ahead, it is already the 15th, so the date follows the local zone. The checks use
  // EXPECT so that the zone is restored even after a failure.
  EXPECT_EQ(auth::format_expire_date(1'700'000'000.9), "2023-11-14");
  EXPECT_EQ(auth::format_expire_date(1.0), "1970-01-01");
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  EXPECT_EQ(auth::format_expire_date(1'700'000'000.0), "2023-11-15");
  // Zero, negative, non-finite and unrepresentably large times give no date at all instead of a
  // made-up one.
  for (double v : {0.0, -5.0, 1e300, std::nan(""), -HUGE_VAL, HUGE_VAL}) {
    EXPECT_FALSE(auth::format_expire_date(v).has_value()) << v;
  }
  // TZ belongs to the whole process, so it is put back for later tests. A variable that was unset
  // is removed again, since an empty TZ is not the same as none.
  if (old_tz != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
