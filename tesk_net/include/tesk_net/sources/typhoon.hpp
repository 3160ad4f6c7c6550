#pragma once
// The typhoon list of the own service: one poll task that fetches the list
// at a fixed interval and sends it whole, and the reader of its JSON form.
// The task owns its copy of the settings taken at hub start; the reader is
// pure and runs on any thread.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesk_util/nlohmann_json.hpp"

#include "tesk_config/sources.hpp"
#include "tesk_core/model.hpp"
#include "tesk_net/bus.hpp"
#include "tesk_net/runtime.hpp"
#include "tesk_net/task.hpp"

namespace tesk_net::sources::typhoon {

inline constexpr std::string_view kLink = "typhoon";
// The list changes a few times an hour: never ask more often than this.
inline constexpr std::uint64_t kMinPollSecs = 10;
// Bounds a setting so that any value is a representable sleep.
inline constexpr std::uint64_t kMaxPollSecs = 86'400;

std::uint64_t poll_interval_secs(std::uint64_t poll_secs);
// `url`, then "&" or "?" and "_=" with the epoch milliseconds, so that no
// cache between here and the service answers with an old list.
std::string request_address(std::string_view url, std::int64_t now_ms);

// The first of `keys` whose value is a non-empty string (as it stands) or a
// number (its decimal text); nothing otherwise or for a non-object.
std::optional<std::string> json_str(const nlohmann::json& value, std::initializer_list<std::string_view> keys);

// Every usable typhoon of the body, in body order, or the JSON reader's
// message when the body is not JSON.
std::expected<std::vector<tesk_core::TyphoonInfo>, std::string> parse_typhoon_list(std::string_view body);

// Nothing when the feed is off; otherwise the poll task.
std::vector<TaskHandle> spawn(Runtime& runtime, bus::EventSender sender, tesk_config::TyphoonSourceConfig config);

}  // namespace tesk_net::sources::typhoon
