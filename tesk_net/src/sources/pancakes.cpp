/*
 * Brings alerts to one adapter by two ways: HTTP lists fetched once at start, and a websocket that
 * delivers events as they happen. spawn starts the two as separate tasks and neither waits for the
 * other, so the same event may come by both, in either order. List items are wrapped in an
 * envelope first, which lets both ways end in the same adapter call with the same configuration. A
 * list that fails is logged and skipped without touching the websocket.
 */
#include "tesk_net/sources/pancakes.hpp"

#include "tesk_util/nlohmann_json.hpp"

#include "log.hpp"
#include "tesk_net/adapter/pancakes.hpp"
#include "tesk_net/json.hpp"
#include "tesk_util/log_sanitize.hpp"
#include "tesk_util/text.hpp"
#include "url.hpp"

namespace tesk_net::sources::pancakes {

namespace asio = boost::asio;
using tesk_config::PancakesSourceConfig;
using tesk_util::log_sanitize::redact_secrets;
using tesk_util::log_sanitize::redact_url;

namespace {

constexpr std::string_view kTarget = "tesk_net::sources::pancakes";
constexpr std::chrono::milliseconds kRequestTimeout{20'000};
constexpr std::string_view kWsPath = "/api/v1/alert/ws/all?clientId=";

// Ties a path to the configuration switch that enables it. A new row also needs a last path
// segment that source_from_path knows, or items without a source of their own are dropped.
struct ListPath {
  std::string_view path;
  bool PancakesSourceConfig::*on;
};
constexpr ListPath kLists[] = {
    {"/api/v1/alert/quake/gq", &PancakesSourceConfig::gq},
    {"/api/v1/alert/volcano/jma", &PancakesSourceConfig::jma_volcano},
};

// Returns a view into the caller's text, so that text must outlive it. "host//" becomes "host",
// and "/" becomes empty.
std::string_view without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

// The paths in kLists begin with "/", so without this a configured "host/" would give "host//api".
std::string base_address(const PancakesSourceConfig& config) {
  return std::string(without_trailing_slashes(config.base_url));
}

// An id that is blank after trimming gets the fixed name, so the websocket address never ends in
// an empty clientId.
std::string client_id(const PancakesSourceConfig& config) {
  const std::string_view id = tesk_util::text::trim(config.client_id);
  return id.empty() ? std::string("quorvel") : std::string(id);
}

// The id is encoded because it is a query value: a raw "a&b" would end the value after "a".
std::string ws_address(const PancakesSourceConfig& config) {
  return std::string(without_trailing_slashes(config.ws_url)) + std::string(kWsPath) +
         detail::percent_encode(client_id(config));
}

ws::WsLoopOpts loop_opts(std::string url) {
  ws::WsLoopOpts o;
  o.url = std::move(url);
  o.source = kLink;
  o.max_backoff_secs = 60;
  // The service pushes only when something happens: silence is normal, so
  // pings prove the link.
  o.ping_secs = ws::kQuietFeedPingSecs;
  o.stale_secs = ws::kQuietFeedStaleSecs;
  return o;
}

// Looks only at the last segment: ".../quake/gq" gives "gq", ".../volcano/jma" gives
// "jma_volcano". Empty means unknown. The results are literals and do not depend on `path` staying
// alive.
std::string_view source_from_path(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last == "gq") return "gq";
  if (last == "jma") return "jma_volcano";
  if (last.find("volcano") != std::string_view::npos) return "jma_volcano";
  return {};
}

// A body that is not a JSON array is dropped without a log line; an item without a usable source
// is skipped and the rest go on.
void ingest_http_list(const bus::EventSender& sender, std::string_view body, const PancakesSourceConfig& config,
                      std::string_view default_source) {
  const auto doc = json::parse(body);
  if (!doc || !doc->is_array()) return;
  std::uint32_t passed = 0;
  std::size_t looked_at = 0;
  for (const auto& item : *doc) {
    // Counts skipped items as well, so the limit bounds the work done and not the number of events
    // passed on.
    if (looked_at++ == kListLimit) break;
    // Null for a missing key and also for an item that is no object. Such an item can still go
    // through, with the default source and itself as payload.
    const auto member = [&item](const char* key) -> const nlohmann::json* {
      if (!item.is_object()) return nullptr;
      const auto it = item.find(key);
      return it == item.end() ? nullptr : &*it;
    };
    std::string source;
    if (const auto* s = member("source"); s != nullptr && s->is_string()) source = s->get<std::string>();
    // The item's own source wins; a missing, empty or non-string one falls back to the source of
    // the list.
    if (source.empty()) source = default_source;
    if (source.empty()) continue;
    std::string type;
    if (const auto* t = member("type"); t != nullptr && t->is_string()) {
      type = t->get<std::string>();
    } else {
      type = source == "jma_volcano" ? "volcano" : "earthquake";
    }
    const auto* payload = member("payload");
    nlohmann::json envelope = nlohmann::json::object();
    envelope["source"] = source;
    envelope["type"] = std::move(type);
    envelope["action"] = "update";
    envelope["timestampMs"] = 0;
    // Lists may hold bare events: {"id":1} from the "gq" list becomes source "gq", type
    // "earthquake" and payload {"id":1}.
    envelope["payload"] = payload != nullptr ? *payload : item;
    // The parser accepted only valid UTF-8, so the dump cannot throw.
    adapter::ingest_pancakes_event(sender, envelope.dump(), config);
    // Counts items handed to the adapter, whatever it does with them.
    ++passed;
  }
  if (passed > 0) {
    detail::log_line(spdlog::level::info, kTarget, "pancakes: http list ingested",
                     {{"source", std::string(default_source)}, {"n", std::to_string(passed)}});
  }
}

// Logs its own failures and returns normally, so cold_start goes on to the next list. The
// reference arguments must stay alive until it has finished.
asio::awaitable<void> fetch_path(Runtime& runtime, const HttpClient& client, const bus::EventSender& sender,
                                 const std::string& base, std::string_view path, const PancakesSourceConfig& config) {
  // Joined as they stand: the base lost its trailing "/"s at spawn.
  auto request = client.get(runtime, base + std::string(path));
  HttpResult answer = co_await std::move(request);
  const std::string path_field(path);
  if (!answer) {
    const char* format = answer.error().kind == HttpFailure::Body ? "pancakes body: {}" : "pancakes http: {}";
    detail::log_line(spdlog::level::warn, kTarget, fmt::format(fmt::runtime(format), redact_secrets(answer.error().text)),
                     {{"path", path_field}});
    co_return;
  }
  if (!answer->success()) {
    detail::log_line(spdlog::level::warn, kTarget, "pancakes http",
                     {{"path", path_field}, {"status", status_text(answer->status)}});
    co_return;
  }
  ingest_http_list(sender, answer->body, config, source_from_path(path));
}

// `sender`, `base` and `config` refer to the captures of the lambda in spawn, so that lambda has
// to outlive this coroutine.
asio::awaitable<void> cold_start(TaskScope& scope, const bus::EventSender& sender, const std::string& base,
                                 const PancakesSourceConfig& config) {
  scope.throw_if_stopped();
  Runtime& rt = scope.runtime();
  auto client = HttpClient::build(HttpOptions{std::string(kPollUserAgent), kRequestTimeout, {}, rt.options().tls_ca_file});
  if (!client) {
    detail::log_line(spdlog::level::warn, kTarget, fmt::format("pancakes http client: {}", client.error().display()));
    co_return;
  }
  // One list after the other in table order, with a stop check between them.
  for (const auto& list : kLists) {
    if (!(config.*list.on)) continue;
    co_await fetch_path(rt, *client, sender, base, list.path, config);
    scope.throw_if_stopped();
  }
}

std::vector<TaskHandle> spawn(Runtime& runtime, bus::EventSender sender, PancakesSourceConfig config) {
  std::vector<TaskHandle> handles;
  if (!config.enabled) return handles;
  if (!config.gq && !config.jma_volcano) {
    detail::log_line(spdlog::level::warn, kTarget, "pancakes: enabled but no sub-source on → no websocket");
    return handles;
  }
  // `sender` is copied here because the websocket loop below takes the original by move.
  handles.push_back(spawn_task(runtime, "pancakes:lists",
                               [tx = sender, base = base_address(config), config](TaskScope& scope) {
                                 return cold_start(scope, tx, base, config);
                               }));
  std::string url = ws_address(config);
  detail::log_line(spdlog::level::info, kTarget, "pancakes: spawn ws",
                   {{"url", redact_url(url)},
                    {"gq", config.gq ? "true" : "false"},
                    {"jma_atom", config.jma_volcano ? "true" : "false"}});
  // Holds its own copy of the configuration, since frames arrive after spawn has returned.
  ws::FrameHandler handler = [config](const bus::EventSender& tx, std::string_view text) {
    adapter::ingest_pancakes_event(tx, text, config);
  };
  handles.push_back(ws::spawn_ws_loop(runtime, std::move(sender), loop_opts(std::move(url)), std::move(handler)));
  return handles;
}

}  // namespace tesk_net::sources::pancakes
