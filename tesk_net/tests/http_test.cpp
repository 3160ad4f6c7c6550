/*
 * Runs HttpClient against loopback peers that pick their reply by path, including one that never
 * comes. The first tests call it blocking and check which failures count as Body and which as
 * Request. The last two await it on a Runtime, whose pool threads carry the requests, and cancel a
 * hung one through a signal. They wait until the peer has seen that request before cancelling, so
 * that it is really under way.
 */
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "support/http_peer.hpp"
#include "support/ws_peer.hpp"
#include "tesk_net/http.hpp"
#include "tesk_net/runtime.hpp"

namespace {

using tesk_net::HttpClient;
using tesk_net::HttpFailure;
using tesk_net::HttpOptions;
using tesk_test::HttpPeer;
using tesk_test::HttpReply;
using namespace std::chrono_literals;

// Trusts the test certificate, so the TLS peers can be reached. The short default time-out keeps
// an unexpected hang from stalling the tests.
HttpClient client(std::string user_agent = std::string(tesk_net::kPollUserAgent),
                  std::chrono::milliseconds timeout = 2s) {
  auto c = HttpClient::build(HttpOptions{std::move(user_agent), timeout, {}, tesk_test::test_cert().cert_file});
  EXPECT_TRUE(c.has_value());
  return *c;
}

TEST(HttpTest, AnswersFailuresAndUserAgent) {
  HttpPeer peer([](const tesk_test::HttpSeen& s) {
    if (s.target == "/ok") return HttpReply{200, "OK", "[1,2]"};
    if (s.target == "/missing") return HttpReply{404, "Not Found", "no such list"};
    if (s.target == "/short") return HttpReply{200, "OK", std::string(4000, 'x'), true};
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
    // "b" would become part of the escape.
    if (s.target == "/bad-utf8") return HttpReply{200, "OK", "a\xff" "b"};
    return HttpReply{.hang = true};
  });
  const HttpClient c = client();
  auto ok = c.get_blocking(peer.url("/ok"));
  ASSERT_TRUE(ok.has_value()) << ok.error().text;
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "[1,2]");

  // An error answer is an answer; its body is not read.
  auto missing = c.get_blocking(peer.url("/missing"));
  ASSERT_TRUE(missing.has_value()) << missing.error().text;
  EXPECT_EQ(missing->status, 404);
  EXPECT_FALSE(missing->success());
  EXPECT_TRUE(missing->body.empty());

  auto shorted = c.get_blocking(peer.url("/short"));
  ASSERT_FALSE(shorted.has_value());
  // The status had arrived and only the body failed, hence Body. A request that gets no answer at
  // all, as with the hung one below, is a Request failure.
  EXPECT_EQ(shorted.error().kind, HttpFailure::Body);

  auto text = c.get_blocking(peer.url("/bad-utf8"));
  ASSERT_TRUE(text.has_value());
  // The invalid byte FF is replaced by U+FFFD, three bytes in UTF-8, so the body grows from 3
  // bytes to 5.
  EXPECT_EQ(text->body, "a\xEF\xBF\xBD" "b");

  const auto started = std::chrono::steady_clock::now();
  auto hung = client(std::string(tesk_net::kPollUserAgent), 300ms).get_blocking(peer.url("/hang"));
  ASSERT_FALSE(hung.has_value());
  EXPECT_EQ(hung.error().kind, HttpFailure::Request);
  // The peer never answers: only the request's own time-out ends it; the
  // bound tells that from a hang on a slow, loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

  // In turn: no address at all, a scheme the client does not take, and a port where nothing is
  // expected to listen. None of them reaches the peer, so they add nothing to the requests checked
  // below.
  for (const char* bad : {"not a url", "ftp://127.0.0.1/x", "http://127.0.0.1:1/refused"}) {
    auto r = c.get_blocking(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().kind, HttpFailure::Request);
    EXPECT_FALSE(r.error().text.empty());
  }
  // This loop has to come before the request without a user agent, which would fail it.
  for (const auto& s : peer.seen()) {
    EXPECT_TRUE(s.has_user_agent);
    EXPECT_EQ(s.user_agent, "Quorvel/1.5.1 (+https://quorvel.net)");
  }
  // No user agent at all when none is given.
  (void)client("").get_blocking(peer.url("/ok"));
  EXPECT_FALSE(peer.seen().back().has_user_agent);
}

TEST(HttpTest, AnOversizedBodyIsRefusedNotHeldInMemory) {
  HttpPeer peer([](const tesk_test::HttpSeen& s) {
    return HttpReply{200, "OK", std::string(s.target == "/big" ? 5000 : 4096, 'x')};
  });
  HttpOptions options{std::string(tesk_net::kPollUserAgent), 2s, {}, ""};
  // The limit is inclusive: a body of exactly 4096 bytes passes, one of 5000 fails.
  options.max_body_bytes = 4096;
  const auto c = HttpClient::build(options);
  ASSERT_TRUE(c.has_value());
  auto at_limit = c->get_blocking(peer.url("/fits"));
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().text;
  EXPECT_EQ(at_limit->body.size(), 4096u);
  auto big = c->get_blocking(peer.url("/big"));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().kind, HttpFailure::Body);
  EXPECT_EQ(big.error().text, "body larger than 4096 bytes");
}

TEST(HttpTest, HttpsVerifiesAgainstTheTrustedCertificatesOnly) {
  HttpPeer peer([](const tesk_test::HttpSeen&) { return HttpReply{200, "OK", "secure"}; }, true);
  auto trusted = client().get_blocking(peer.url("/x"));
  ASSERT_TRUE(trusted.has_value()) << trusted.error().text;
  EXPECT_EQ(trusted->body, "secure");
  // With an empty certificate path the client falls back on the system's store, which does not
  // hold the test certificate.
  auto system_store = HttpClient::build(HttpOptions{"ua", 2s, {}, ""})->get_blocking(peer.url("/x"));
  ASSERT_FALSE(system_store.has_value());
  EXPECT_EQ(system_store.error().kind, HttpFailure::Request);
  // Trusted, but not issued for this address.
  HttpPeer elsewhere([](const tesk_test::HttpSeen&) { return HttpReply{200, "OK", "wrong host"}; }, true,
                     "127.0.0.2");
  auto mismatch = client().get_blocking(elsewhere.url("/x"));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().kind, HttpFailure::Request);
}

TEST(HttpTest, AwaitedRequestsRunOnTheBlockingPool) {
  HttpPeer peer([](const tesk_test::HttpSeen& s) {
    return s.target == "/hang" ? HttpReply{.hang = true} : HttpReply{200, "OK", "pooled"};
  });
  tesk_net::Runtime rt(tesk_net::RuntimeOptions{.worker_threads = 1, .blocking_threads = 2});
  // Short, so that the run time's join does not wait long for the hung one.
  const HttpClient c = client(std::string(tesk_net::kPollUserAgent), 500ms);
  // The coroutine runs on the run time's worker while this thread blocks on the future.
  auto fut = boost::asio::co_spawn(rt.io(), c.get(rt, peer.url("/a")), boost::asio::use_future);
  auto r = fut.get();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->body, "pooled");

  // A cancelled await returns at once though the request still hangs.
  boost::asio::cancellation_signal cancel;
  // Set by the completion handler on the worker thread. A non-null exception means that the await
  // was aborted instead of returning a result.
  std::promise<bool> aborted;
  auto hung = c.get(rt, peer.url("/hang"));
  boost::asio::co_spawn(rt.io(), std::move(hung),
                        boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, tesk_net::HttpResult) {
                          aborted.set_value(e != nullptr);
                        }));
  // The count includes the earlier "/a", so 2 means that the hung request has arrived.
  ASSERT_TRUE(tesk_test::wait_until([&] { return peer.requests() == 2; }));
  const auto t0 = std::chrono::steady_clock::now();
  // A cancellation signal is not thread-safe, so it is emitted on the io context, whose single
  // worker also runs the coroutine.
  boost::asio::post(rt.io(), [&] { cancel.emit(boost::asio::cancellation_type::terminal); });
  // Taking the future after the post is fine: the promise keeps a value that was set first.
  auto done = aborted.get_future();
  ASSERT_EQ(done.wait_for(tesk_test::kUnwound), std::future_status::ready);
  EXPECT_TRUE(done.get());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, tesk_test::kAtOnce);
}

TEST(HttpTest, AnAbandonedRequestHandsBackItsPoolThread) {
  // One pool thread and a request that would hang for its whole 20 s
  // time-out: once its await is cancelled, the next request must not wait
  // behind it.
  HttpPeer peer([](const tesk_test::HttpSeen& s) {
    return s.target == "/hang" ? HttpReply{.hang = true} : HttpReply{200, "OK", "next"};
  });
  // With a single pool thread the next request can start only after the hung one has let go of it.
  tesk_net::Runtime rt(tesk_net::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1});
  const HttpClient c = client(std::string(tesk_net::kPollUserAgent), 20s);
  boost::asio::cancellation_signal cancel;
  std::promise<void> aborted;
  auto hung = c.get(rt, peer.url("/hang"));
  boost::asio::co_spawn(rt.io(), std::move(hung),
                        boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, tesk_net::HttpResult) {
                          aborted.set_value();
                        }));
  // Once the peer has seen the request, the only pool thread is known to be busy with it.
  ASSERT_TRUE(tesk_test::wait_until([&] { return peer.requests() == 1; }));
  boost::asio::post(rt.io(), [&] { cancel.emit(boost::asio::cancellation_type::terminal); });
  // This shows only that the await has ended; the pool thread may still be held for a moment,
  // which the next request measures.
  ASSERT_EQ(aborted.get_future().wait_for(tesk_test::kUnwound), std::future_status::ready);

  const auto t0 = std::chrono::steady_clock::now();
  auto next = boost::asio::co_spawn(rt.io(), c.get(rt, peer.url("/next")), boost::asio::use_future);
  // Asserting here ends the test before get(), which would otherwise block until the request is
  // done.
  ASSERT_EQ(next.wait_for(10s), std::future_status::ready) << "the pool thread is still held by the hung request";
  const auto r = next.get();
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->body, "next");
  // libcurl looks at an idle transfer about once a second; behind the hung
  // request the next one would wait its 20 s, and the bound leaves a loaded
  // machine the rest.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

}  // namespace
