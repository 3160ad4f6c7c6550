/*
 * Brings in the earthquake feeds over two ways that run side by side: an HTTP poll of the
 * earthquake list and one WebSocket loop for each configured address. spawn decides from the
 * settings which of them start and gives the poll and the stream handlers one shared
 * WolfxFeedStart. The poll reports the link's state only when no stream address is configured;
 * otherwise the streams do. Both hand what they receive to the adapter, which gets the sender.
 */
#include "tesk_net/sources/wolfx.hpp"

#include <memory>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "failure_streak.hpp"
#include "log.hpp"
#include "tesk_net/adapter/wolfx.hpp"
#include "tesk_net/http.hpp"
#include "tesk_net/json.hpp"
#include "tesk_util/log_sanitize.hpp"

namespace tesk_net::sources::wolfx {

namespace asio = boost::asio;
using tesk_config::WolfxSourceConfig;
using tesk_core::LinkState;
using tesk_util::log_sanitize::redact_secrets;
using tesk_util::log_sanitize::redact_url;

namespace {

constexpr std::string_view kTarget = "tesk_net::sources::wolfx";
constexpr std::chrono::seconds kRequestTimeout{20};

// Decides whether streams are opened at all: with every type off, the configured addresses are
// left alone.
bool any_type_on(const WolfxSourceConfig& c) {
  return c.jma_eew || c.sc_eew || c.fj_eew || c.cq_eew || c.cenc_eew || c.cwa_eew || c.cenc_eqlist || c.jma_eqlist;
}

struct PollArgs {
  bus::EventSender sender;
  std::string url;
  bool covered = false;  // stream loops report the link
  // Shared by the poll and the stream handlers, which run as separate tasks; it lives until the
  // last holder is gone.
  std::shared_ptr<adapter::WolfxFeedStart> start;
};

// Takes ownership of `raw` (no class-type coroutine parameters by value).
asio::awaitable<void> poll_eqlist(TaskScope& scope, PollArgs* raw) {
  // Holds the arguments for the coroutine's whole life; the references below point into them.
  const std::unique_ptr<PollArgs> args(raw);
  const bus::EventSender& sender = args->sender;
  const std::string& url = args->url;
  const bool covered = args->covered;
  Runtime& rt = scope.runtime();
  scope.throw_if_stopped();  // an aborted task logs nothing
  auto client = HttpClient::build(HttpOptions{std::string(kPollUserAgent),
                                              std::chrono::duration_cast<std::chrono::milliseconds>(kRequestTimeout),
                                              {},
                                              rt.options().tls_ca_file});
  if (!client) {
    detail::log_line(spdlog::level::warn, kTarget, fmt::format("wolfx http client: {}", client.error().display()));
    co_return;
  }
  detail::log_line(spdlog::level::info, kTarget, "wolfx: spawn eqlist poll",
                   {{"url", redact_url(url)}, {"poll_secs", std::to_string(kPollSecs)}});
  asio::steady_timer timer(co_await asio::this_coro::executor);
  detail::FailureStreak streak(rt.time().real(detail::FailureStreak::kRemindEvery),
                               rt.time().real(detail::FailureStreak::kSettleAfter));
  // Has no end of its own: the task leaves through a stop check or when the cancelled timer wait
  // throws.
  for (;;) {
    // Kept out of the co_await expression (g++ 12 and class temporaries).
    auto request = client->get(rt, url);
    HttpResult answer = co_await std::move(request);
    scope.throw_if_stopped();
    // Becomes Connected on any successful HTTP status, whether or not the body can be read.
    LinkState state = LinkState::Failed;
    if (!answer) {
      const char* format = answer.error().kind == HttpFailure::Body ? "wolfx eqlist body: {}" : "wolfx eqlist: {}";
      const std::string message = fmt::format(fmt::runtime(format), redact_secrets(answer.error().text));
      detail::log_failure(streak, kTarget, message, {}, detail::failure_identity(message));
    } else if (!answer->success()) {
      // The status is in the identity as well as in the field, so a change of status is told apart
      // from a repeat.
      detail::log_failure(streak, kTarget, "wolfx eqlist http", {{"status", status_text(answer->status)}},
                          "wolfx eqlist http " + std::to_string(answer->status));
    } else {
      detail::log_recovery(streak, kTarget, "wolfx eqlist recovered");
      // A body that is not JSON is a bad round of the service, not of the link.
      if (auto doc = json::parse(answer->body)) {
        // first_cenc_list is asked only once a body has parsed, so failed or unreadable rounds do
        // not touch the shared start.
        adapter::ingest_wolfx_cenc_eqlist_value(sender, *doc, args->start->first_cenc_list());
      }
      state = LinkState::Connected;
    }
    // Poll and streams report under the same link name; if both did, a failed poll could show the
    // link as down while a stream is up.
    if (!covered) bus::emit_health(sender, kLink, state);
    timer.expires_after(rt.time().real(std::chrono::seconds(kPollSecs)));
    co_await timer.async_wait(asio::use_awaitable);
    scope.throw_if_stopped();
  }
}

}  // namespace

bool is_cwa_address(std::string_view url) { return url.find("cwa_eew") != std::string_view::npos; }

// After the opening "ping", an ordinary address gets one query for each type switched on: with
// only jma_eew and cenc_eqlist on, the texts are "ping", "query_jmaeew", "query_cenceqlist". A CWA
// address gets the "ping" alone.
ws::WsLoopOpts loop_opts(const WolfxSourceConfig& c, const std::string& url) {
  ws::WsLoopOpts o;
  o.url = url;
  o.source = kLink;
  o.on_open = {"ping"};
  if (!is_cwa_address(url)) {
    // cwa_eew has no query here, since its frames are taken only from a CWA address.
    const std::pair<bool, const char*> queries[] = {
        {c.jma_eew, "query_jmaeew"},         {c.sc_eew, "query_sceew"},         {c.fj_eew, "query_fjeew"},
        {c.cq_eew, "query_cqeew"},           {c.cenc_eew, "query_cenceew"},     {c.cenc_eqlist, "query_cenceqlist"},
        {c.jma_eqlist, "query_jmaeqlist"},
    };
    for (const auto& [on, text] : queries) {
      if (on) o.on_open.emplace_back(text);
    }
  }
  // This is a text frame with the word "ping"; the protocol's own pings are set by ping_secs and
  // run beside it.
  o.periodic = {"ping"};
  o.periodic_secs = 30;
  o.max_backoff_secs = 60;
  // The streams may carry nothing for hours while no quake happens: pings
  // prove the link.
  o.ping_secs = ws::kQuietFeedPingSecs;
  o.stale_secs = ws::kQuietFeedStaleSecs;
  return o;
}

std::vector<TaskHandle> spawn(Runtime& runtime, bus::EventSender sender, WolfxSourceConfig config) {
  std::vector<TaskHandle> handles;
  if (!config.enabled) return handles;
  const auto start = std::make_shared<adapter::WolfxFeedStart>();
  if (config.type_enabled("cenc_eqlist")) {
    // Goes by the address list alone, before any stream has connected.
    const bool covered = !config.ws_urls.empty();
    handles.push_back(spawn_task(runtime, "wolfx:eqlist",
                                 [sender, url = config.http_eqlist, covered, start](TaskScope& scope) {
                                   return poll_eqlist(scope, new PollArgs{sender, url, covered, start});
                                 }));
  }
  if (any_type_on(config)) {
    for (const auto& url : config.ws_urls) {
      const bool cwa = is_cwa_address(url);
      detail::log_line(spdlog::level::info, kTarget, "wolfx: spawn ws", {{"url", redact_url(url)}});
      // The handler outlives this function, so it holds copies. Its share of start keeps the raw
      // pointer given to the adapter valid.
      ws::FrameHandler handler = [config, cwa, start](const bus::EventSender& tx, std::string_view text) {
        if (cwa) {
          // With this type off the frame is dropped, but the connection stays: any other type
          // switched on is enough to open every address.
          if (config.type_enabled("cwa_eew")) adapter::ingest_wolfx_cwa_eew(tx, text);
        } else {
          adapter::ingest_wolfx_frame(tx, text, config, start.get());
        }
      };
      // The sender is copied, not moved, because each address needs one.
      handles.push_back(ws::spawn_ws_loop(runtime, sender, loop_opts(config, url), std::move(handler)));
    }
  }
  return handles;
}

}  // namespace tesk_net::sources::wolfx
