#pragma once
// The Wolfx feed: one connection loop per stream address and the CENC list
// poll. Every task owns its copy of the settings taken at hub start.

#include <string>
#include <string_view>
#include <vector>

#include "tesk_config/sources.hpp"
#include "tesk_net/bus.hpp"
#include "tesk_net/runtime.hpp"
#include "tesk_net/sources/ws.hpp"
#include "tesk_net/task.hpp"

namespace tesk_net::sources::wolfx {

inline constexpr std::string_view kLink = "wolfx";
// Nominal seconds between the end of one list round and the next.
inline constexpr std::uint64_t kPollSecs = 45;

// Every frame of an address containing "cwa_eew" is a CWA early warning.
bool is_cwa_address(std::string_view url);
// The loop settings of one stream address.
ws::WsLoopOpts loop_opts(const tesk_config::WolfxSourceConfig& config, const std::string& url);

// The poll first (when started), then one loop per address in list order;
// nothing when the feed is off.
std::vector<TaskHandle> spawn(Runtime& runtime, bus::EventSender sender, tesk_config::WolfxSourceConfig config);

}  // namespace tesk_net::sources::wolfx
