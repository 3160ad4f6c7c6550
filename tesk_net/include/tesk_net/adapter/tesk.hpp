#pragma once
// Frames of the own data service's "/all" feed: heartbeats, error frames, list
// responses, "all" frames and single items, each item dispatched by its data
// kind into an early warning, an earthquake record or a tsunami notice.
// Synchronous and stateless; runs on the own relay task's worker thread.

#include <string_view>

#include "tesk_config/sources.hpp"
#include "tesk_net/adapter/fields.hpp"
#include "tesk_net/bus.hpp"

namespace tesk_net::adapter {

// One raw text frame. `settings` gates early warnings per agency when given.
void ingest_tesk_frame(const bus::EventSender& sender, std::string_view text,
                       const tesk_config::TeskSourceConfig* settings);
// One data item of the given kind; sends at most one event.
void dispatch_tesk_data(const bus::EventSender& sender, std::string_view kind, const Json& data,
                        const tesk_config::TeskSourceConfig* settings);

}  // namespace tesk_net::adapter
