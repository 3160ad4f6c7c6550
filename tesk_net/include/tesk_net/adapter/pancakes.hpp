#pragma once
// Pancakes alert service envelopes: GlobalQuake early warnings and JMA volcano
// notices. Stateless, never log, never fail; the WebSocket task and the
// start-up list fetch may call it at once on different threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tesk_config/sources.hpp"
#include "tesk_net/adapter/fields.hpp"
#include "tesk_net/bus.hpp"

namespace tesk_net::adapter {

void ingest_pancakes_event(const bus::EventSender& sender, std::string_view text,
                           const tesk_config::PancakesSourceConfig& config);
// Origin time of a payload in epoch milliseconds; 0 when none.
std::int64_t pancakes_origin_ms(const Json& payload);
// (latitude, longitude) of the first known volcano named in `text`.
std::optional<std::pair<double, double>> jma_volcano_coords(std::string_view text);
// Trimmed text without a leading "火山名" label and its separators.
std::string strip_jma_volcano_name_label(std::string_view text);

}  // namespace tesk_net::adapter
