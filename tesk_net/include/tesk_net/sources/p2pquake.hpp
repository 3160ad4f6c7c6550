#pragma once
// The P2PQuake history poll: one task that fetches the 20 newest earthquake
// reports at a fixed interval and hands each body to the P2PQuake decoder.
// The task owns its copy of the settings taken at hub start.

#include <string>
#include <string_view>
#include <vector>

#include "tesk_config/sources.hpp"
#include "tesk_net/bus.hpp"
#include "tesk_net/runtime.hpp"
#include "tesk_net/task.hpp"

namespace tesk_net::sources::p2pquake {

inline constexpr std::string_view kLink = "p2pquake";
// Nominal seconds between the end of one poll and the start of the next:
// never below a second (the service's own limit), and bounded above so that
// any setting is a representable sleep.
inline constexpr double kMinPollSecs = 1.0;
inline constexpr double kMaxPollSecs = 86'400.0;

// The poll interval for a `poll_secs` setting; not a number gives the floor.
double poll_interval_secs(double poll_secs);
// `http_history` with the query for code-551 items, joined with "&" when the
// address already carries a query.
std::string request_address(std::string_view http_history);

// Nothing when the feed is off; otherwise the poll task.
std::vector<TaskHandle> spawn(Runtime& runtime, bus::EventSender sender, tesk_config::P2pSourceConfig config);

}  // namespace tesk_net::sources::p2pquake
