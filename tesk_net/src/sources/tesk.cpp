/*
 * Keeps one WebSocket link to the feed open, with an address that carries an access token. spawn
 * first checks that the settings hold a usable token, then gives the connection loop two closures:
 * a resolver and a frame handler, each with its own copy of the settings. The loop runs the
 * resolver before every attempt, so resolve_access_token and url_with_key build the address anew
 * after each drop. Frames that arrive go through the handler to the adapter, which gets the sender
 * and the settings.
 */
#include "tesk_net/sources/tesk.hpp"

#include "log.hpp"
#include "tesk_net/adapter/tesk.hpp"
#include "tesk_net/tesk_service.hpp"
#include "tesk_util/credentials.hpp"
#include "tesk_util/log_sanitize.hpp"
#include "tesk_util/text.hpp"
#include "url.hpp"

namespace tesk_net::sources::tesk {

using tesk_config::TeskSourceConfig;
using tesk_core::LinkState;
namespace creds = tesk_util::credentials;

namespace {

constexpr std::string_view kTarget = "tesk_net::sources::tesk";

// Only the start of the trimmed text is compared: a bare prefix passes, and whether the token is
// still valid shows only when it is used.
bool usable(const std::optional<std::string>& token, std::string_view prefix) {
  if (!token) return false;
  const std::string_view t = tesk_util::text::trim(*token);
  return t.size() >= prefix.size() && t.substr(0, prefix.size()) == prefix;
}

// "无 qvat_/qvrt_（请在设置中用 qvlk_ 换票）"
std::string no_token_text() {
  return "无 " + std::string(creds::kAccessTokenPrefix) + "/" + std::string(creds::kRefreshTokenPrefix) +
         "（请在设置中用 " + std::string(creds::kLoginKeyPrefix) + " 换票）";
}

}  // namespace

bool refresh_token_usable(const std::optional<std::string>& token) {
  return usable(token, creds::kRefreshTokenPrefix);
}

bool access_token_usable(const std::optional<std::string>& token) { return usable(token, creds::kAccessTokenPrefix); }

// The refresh token comes first; the stored access token is read only when no usable refresh token
// is set. Errors are plain text, which the connection loop logs before it waits and tries again.
std::expected<std::string, std::string> resolve_access_token(const TeskSourceConfig& settings,
                                                             const auth::AuthOptions& auth) {
  if (refresh_token_usable(settings.refresh_token)) {
    auto got = auth::exchange_access_token(*settings.refresh_token, auth);
    // No fall-back to the stored access token: it is older than the refresh
    // token that was just refused, and the service would refuse it too.
    if (!got) return std::unexpected(std::move(got.error()));
    // A raised flag means the caller has stopped waiting, so the success line is left out. A null
    // pointer means the call cannot be abandoned.
    if (auth.abandoned == nullptr || !auth.abandoned->load(std::memory_order_acquire)) {
      detail::log_line(spdlog::level::info, kTarget,
                       "tesk: 已用 " + std::string(creds::kRefreshTokenPrefix) + " 换取 " +
                           std::string(creds::kAccessTokenPrefix));
    }
    // A member of a local is not moved on return by itself; without the move the token would be
    // copied.
    return std::move(got->token);
  }
  if (access_token_usable(settings.access_token)) {
    // The check accepts blanks around the token, so they are cut here; otherwise they would be
    // encoded into the address.
    return std::string(tesk_util::text::trim(*settings.access_token));
  }
  return std::unexpected(no_token_text());
}

// True means the part stays in the query. "a=1" and a bare "key" stay; "key=old" and the empty
// part between two "&" go.
bool strip_key_param(std::string_view part) { return !part.empty() && !part.starts_with("key="); }

std::string url_with_key(std::string_view base, std::string_view key) {
  std::string_view address = tesk_util::text::trim(base);
  // A "?" or "#" in the user and password is theirs, not the query's.
  const std::size_t host_at = detail::after_user_info(address);
  std::optional<std::string_view> fragment;
  // The fragment is cut off before the query is looked for, so a "?" inside it is not taken for
  // the query's start.
  if (const auto hash = address.find('#', host_at); hash != std::string_view::npos) {
    fragment = address.substr(hash + 1);
    address = address.substr(0, hash);
  }
  std::string_view path = address;
  std::string_view query;
  if (const auto q = address.find('?', host_at); q != std::string_view::npos) {
    path = address.substr(0, q);
    query = address.substr(q + 1);
  }
  std::string out(path);
  // Written even without a query, because the key always follows. Each kept part brings its own
  // "&", so the key needs no separator of its own.
  out += '?';
  std::size_t start = 0;
  // "<=" lets an empty query or a trailing "&" give one last empty part, which is then dropped.
  while (start <= query.size()) {
    const auto amp = query.find('&', start);
    const std::string_view part = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (strip_key_param(part)) {
      out += part;
      out += '&';
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  out += tesk_service::kAccessTokenQueryKey;
  out += '=';
  out += detail::percent_encode(key);
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::shared_ptr<const ws::ResolveUrl> make_resolve_url(TeskSourceConfig settings, std::string base,
                                                       auth::AuthOptions auth) {
  return std::make_shared<const ws::ResolveUrl>(
      [settings = std::move(settings), base = std::move(base),
       auth = std::move(auth)](const std::atomic<bool>& abandoned) -> std::expected<std::string, std::string> {
        // The stored options are shared by all calls and stay unchanged; the abandon flag belongs
        // to one call, so it is set on a copy that ends with that call.
        auth::AuthOptions call = auth;
        call.abandoned = &abandoned;
        auto token = resolve_access_token(settings, call);
        if (!token) return std::unexpected(std::move(token.error()));
        return url_with_key(base, *token);
      });
}

ws::WsLoopOpts loop_opts(const TeskSourceConfig& settings, std::shared_ptr<const ws::ResolveUrl> resolver) {
  ws::WsLoopOpts o;
  // Not dialled while a resolver is set: the loop then connects to the address the resolver
  // returns.
  o.url = settings.ws_url;
  o.source = kLink;
  o.resolve_url = std::move(resolver);
  // The loop's first periodic send comes one full period after opening, so each request is also
  // sent at the opening.
  for (const auto request : tesk_service::kListRequests) {
    o.on_open.emplace_back(request);
    o.periodic.emplace_back(request);
  }
  o.periodic_secs = static_cast<std::uint64_t>(tesk_service::kListRequestInterval.count());
  o.max_backoff_secs = 60;
  // The service may have nothing to say for hours: pings prove the link.
  o.ping_secs = ws::kQuietFeedPingSecs;
  o.stale_secs = ws::kQuietFeedStaleSecs;
  return o;
}

std::vector<TaskHandle> spawn(Runtime& runtime, bus::EventSender sender, TeskSourceConfig config,
                              auth::AuthOptions auth) {
  std::vector<TaskHandle> handles;
  if (!config.enabled) return handles;
  if (!refresh_token_usable(config.refresh_token) && !access_token_usable(config.access_token)) {
    detail::log_line(spdlog::level::warn, kTarget, "tesk: " + no_token_text() + "，跳过 /all");
    // No loop is started on this path, so the failed state has to be reported here.
    bus::emit_health(sender, kLink, LinkState::Failed);
    return handles;
  }
  detail::log_line(spdlog::level::info, kTarget, "tesk: spawn /all",
                   {{"url", tesk_util::log_sanitize::redact_url(config.ws_url)}});
  // A file set in the token options wins; the runtime's file only fills an empty one.
  if (auth.ca_file.empty()) auth.ca_file = runtime.options().tls_ca_file;
  auto resolver = make_resolve_url(config, config.ws_url, std::move(auth));
  // The adapter gets a pointer to the handler's own copy, which lives as long as the handler and
  // does not depend on this function's config.
  ws::FrameHandler handler = [settings = config](const bus::EventSender& tx, std::string_view text) {
    adapter::ingest_tesk_frame(tx, text, &settings);
  };
  handles.push_back(ws::spawn_ws_loop(runtime, std::move(sender), loop_opts(config, std::move(resolver)),
                                      std::move(handler)));
  return handles;
}

}  // namespace tesk_net::sources::tesk
