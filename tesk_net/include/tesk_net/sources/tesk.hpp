#pragma once
// The own service's "/all" event feed: one connection loop whose address is
// resolved before every attempt, on the blocking pool, by exchanging the
// stored refresh token for a fresh access token (or taking a stored access
// token) and writing it into the "key" query parameter.
//
// The spawner runs on the thread that starts the hub; the resolver runs on
// the run time's blocking pool; the frame handler on the loop's strand. Each
// owns its copy of the settings taken at hub start.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tesk_config/sources.hpp"
#include "tesk_net/auth.hpp"
#include "tesk_net/bus.hpp"
#include "tesk_net/runtime.hpp"
#include "tesk_net/sources/ws.hpp"
#include "tesk_net/task.hpp"

namespace tesk_net::sources::tesk {

inline constexpr std::string_view kLink = "tesk";

// A stored token counts when, trimmed, it begins with its prefix.
bool refresh_token_usable(const std::optional<std::string>& token);
bool access_token_usable(const std::optional<std::string>& token);

// Refresh token first (its failure is final: the stored access token is not
// tried after it), then the stored access token. Blocking.
std::expected<std::string, std::string> resolve_access_token(const tesk_config::TeskSourceConfig& settings,
                                                             const auth::AuthOptions& auth = {});

// True for a query part that is kept: not empty and not beginning "key=".
bool strip_key_param(std::string_view part);
// `base` with every "key" parameter replaced by one carrying `key`, last in
// the query, percent-encoded (a token of the service's format is unchanged).
std::string url_with_key(std::string_view base, std::string_view key);

// The loop's resolver: a token, then the address with it.
std::shared_ptr<const ws::ResolveUrl> make_resolve_url(tesk_config::TeskSourceConfig settings, std::string base,
                                                       auth::AuthOptions auth = {});

// The loop settings of the "/all" task.
ws::WsLoopOpts loop_opts(const tesk_config::TeskSourceConfig& settings,
                         std::shared_ptr<const ws::ResolveUrl> resolver);

// Nothing when the feed is off or has no usable token (then a warning and a
// `Failed` link); otherwise the "/all" task. `auth` is where the resolver
// exchanges tokens; tests point it at a loopback server.
std::vector<TaskHandle> spawn(Runtime& runtime, bus::EventSender sender, tesk_config::TeskSourceConfig config,
                              auth::AuthOptions auth = {});

}  // namespace tesk_net::sources::tesk
