#pragma once
// The Pancakes alert service: GlobalQuake early warnings and JMA volcano
// notices over one connection loop, and the service's current lists fetched
// once per hub start by a short task beside it.
//
// Both tasks own their copies of the settings taken at hub start; the
// decoders run inline on the tasks' strands.

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tesk_config/sources.hpp"
#include "tesk_net/bus.hpp"
#include "tesk_net/http.hpp"
#include "tesk_net/runtime.hpp"
#include "tesk_net/sources/ws.hpp"
#include "tesk_net/task.hpp"

namespace tesk_net::sources::pancakes {

inline constexpr std::string_view kLink = "pancakes";
// Items of one start-up list looked at; later ones are never read.
inline constexpr std::size_t kListLimit = 40;

// `base_url` without its trailing "/"s.
std::string base_address(const tesk_config::PancakesSourceConfig& config);
// The trimmed client id, or "quorvel" when that leaves nothing.
std::string client_id(const tesk_config::PancakesSourceConfig& config);
// `ws_url` without trailing "/"s, the alert path and the client id,
// percent-encoded so that no id can change the address.
std::string ws_address(const tesk_config::PancakesSourceConfig& config);

ws::WsLoopOpts loop_opts(std::string url);

// "gq", "jma_volcano" or "" for the last part of a list path.
std::string_view source_from_path(std::string_view path);

// One start-up list body: its first 40 items, each rewrapped as an event
// envelope and decoded. Bodies that are not JSON arrays give nothing.
void ingest_http_list(const bus::EventSender& sender, std::string_view body,
                      const tesk_config::PancakesSourceConfig& config, std::string_view default_source);

// One list: GET base + path, then `ingest_http_list`. Every failure is logged.
boost::asio::awaitable<void> fetch_path(Runtime& runtime, const HttpClient& client, const bus::EventSender& sender,
                                        const std::string& base, std::string_view path,
                                        const tesk_config::PancakesSourceConfig& config);

// The start-up fetch task's body: each switched-on list once, in order.
boost::asio::awaitable<void> cold_start(TaskScope& scope, const bus::EventSender& sender, const std::string& base,
                                        const tesk_config::PancakesSourceConfig& config);

// Nothing when the feed or both its kinds are off; otherwise the start-up
// fetch task, then the loop.
std::vector<TaskHandle> spawn(Runtime& runtime, bus::EventSender sender, tesk_config::PancakesSourceConfig config);

}  // namespace tesk_net::sources::pancakes
