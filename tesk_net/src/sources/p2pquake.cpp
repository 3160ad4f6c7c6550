/*
 * Polls an earthquake history over HTTP and passes each successful body to the adapter, reporting
 * the link's state after each round. spawn fixes the interval and starts one task; that task
 * builds one client and then repeats request, logging, health report and pause. A failed request
 * does not end the loop, while a client that cannot be built does.
 */
#include "tesk_net/sources/p2pquake.hpp"

#include <algorithm>
#include <cmath>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "failure_streak.hpp"
#include "log.hpp"
#include "tesk_net/adapter/p2pquake.hpp"
#include "tesk_net/http.hpp"
#include "url.hpp"
#include "tesk_util/log_sanitize.hpp"
#include "tesk_util/num.hpp"

namespace tesk_net::sources::p2pquake {

namespace asio = boost::asio;
using tesk_core::LinkState;
using tesk_util::log_sanitize::redact_secrets;

namespace {

constexpr std::string_view kTarget = "tesk_net::sources::p2pquake";
constexpr std::chrono::milliseconds kRequestTimeout{25'000};

// `interval_secs` has already been through poll_interval_secs when spawn fills this in; poll does
// not check it again.
struct PollArgs {
  bus::EventSender sender;
  std::string url;
  double interval_secs = kMinPollSecs;
};

// Takes ownership of `raw` (no class-type coroutine parameters by value).
asio::awaitable<void> poll(TaskScope& scope, PollArgs* raw) {
  const std::unique_ptr<PollArgs> args(raw);
  const bus::EventSender& sender = args->sender;
  Runtime& rt = scope.runtime();
  scope.throw_if_stopped();
  auto client = HttpClient::build(HttpOptions{std::string(kPollUserAgent), kRequestTimeout, {}, rt.options().tls_ca_file});
  if (!client) {
    detail::log_line(spdlog::level::warn, kTarget, fmt::format("p2p client: {}", client.error().display()));
    bus::emit_health(sender, kLink, LinkState::Failed);
    co_return;
  }
  const std::string url = request_address(args->url);
  const auto interval = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(args->interval_secs));
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Scaled like the poll interval below, so the number of polls between two reminders stays about
  // the same at any time scale.
  detail::FailureStreak streak(rt.time().real(detail::FailureStreak::kRemindEvery),
                               rt.time().real(detail::FailureStreak::kSettleAfter));
  // `Connecting` only before the first request: afterwards the link shows
  // the outcome of the last poll instead of flickering once per poll.
  bus::emit_health(sender, kLink, LinkState::Connecting);
  for (;;) {
    auto request = client->get(rt, url);
    HttpResult answer = co_await std::move(request);
    scope.throw_if_stopped();
    // Failed unless the success branch says otherwise, so both error branches share the report
    // below.
    LinkState state = LinkState::Failed;
    if (!answer) {
      // The format is picked at run time, hence fmt::runtime; both choices must keep exactly one
      // placeholder.
      const char* format = answer.error().kind == HttpFailure::Body ? "p2p body: {}" : "p2p fetch: {}";
      const std::string message = fmt::format(fmt::runtime(format), redact_secrets(answer.error().text));
      detail::log_failure(streak, kTarget, message, {}, detail::failure_identity(message));
    } else if (!answer->success()) {
      // The status is part of the failure's identity, so "p2p http 500" and "p2p http 503" are
      // distinct.
      detail::log_failure(streak, kTarget, "p2p http", {{"status", status_text(answer->status)}},
                          "p2p http " + std::to_string(answer->status));
    } else {
      detail::log_recovery(streak, kTarget, "p2p poll recovered");
      // Whatever the decoder makes of the body, the service answered.
      adapter::ingest_p2p_items(sender, answer->body);
      state = LinkState::Connected;
    }
    bus::emit_health(sender, kLink, state);
    // Starts after the answer was handled, so polls never overlap: a 10 s request with a 30 s
    // interval puts 40 s between starts.
    timer.expires_after(rt.time().real(interval));
    co_await timer.async_wait(asio::use_awaitable);
    scope.throw_if_stopped();
  }
}

}  // namespace

double poll_interval_secs(double poll_secs) {
  return tesk_util::num::clamp_nan(poll_secs, kMinPollSecs, kMaxPollSecs, kMinPollSecs);
}

// Extends whatever query is there: "/history" gets "?codes=551&limit=20", "/history?a=1" gets
// "&codes=551&limit=20". The search starts at the offset after_user_info returns, so a '?' before
// it does not count.
std::string request_address(std::string_view http_history) {
  std::string out(http_history);
  out += out.find('?', detail::after_user_info(out)) == std::string::npos ? '?' : '&';
  out += "codes=551&limit=20";
  return out;
}

std::vector<TaskHandle> spawn(Runtime& runtime, bus::EventSender sender, tesk_config::P2pSourceConfig config) {
  std::vector<TaskHandle> handles;
  if (!config.enabled) return handles;
  const double interval = poll_interval_secs(config.poll_secs);
  detail::log_line(spdlog::level::info, kTarget, "p2pquake: spawn http poll",
                   {{"base", tesk_util::log_sanitize::redact_url(config.http_history)},
                    {"poll_secs", tesk_util::num::shortest(interval)}});
  // One task per call; poll receives copies of the captures and owns them.
  handles.push_back(spawn_task(runtime, "p2pquake:poll",
                               [tx = std::move(sender), url = config.http_history, interval](TaskScope& scope) {
                                 return poll(scope, new PollArgs{tx, url, interval});
                               }));
  return handles;
}

}  // namespace tesk_net::sources::p2pquake
