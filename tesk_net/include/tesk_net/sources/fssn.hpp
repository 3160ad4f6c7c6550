#pragma once
// The FAN Studio feed: one connection loop whose frames go to the FAN Studio
// decoder. The task owns its copy of the address taken at hub start.

#include <string>
#include <string_view>
#include <vector>

#include "tesk_config/sources.hpp"
#include "tesk_net/bus.hpp"
#include "tesk_net/runtime.hpp"
#include "tesk_net/sources/ws.hpp"
#include "tesk_net/task.hpp"

namespace tesk_net::sources::fssn {

inline constexpr std::string_view kLink = "fssn";

ws::WsLoopOpts loop_opts(const std::string& url);

// Nothing when the feed is off; otherwise the one loop.
std::vector<TaskHandle> spawn(Runtime& runtime, bus::EventSender sender, tesk_config::FssnSourceConfig config);

}  // namespace tesk_net::sources::fssn
