#pragma once
// Wolfx messages: early warnings of JMA, CWA, three Chinese provincial bureaus
// and CENC, and the JMA and CENC earthquake lists. Synchronous, stateless,
// never fail; called on the worker thread of a Wolfx feed task.

#include <string_view>
#include <vector>

#include "tesk_config/sources.hpp"
#include "tesk_net/adapter/fields.hpp"
#include "tesk_net/bus.hpp"

namespace tesk_net::adapter {

// One text frame of a general Wolfx stream, dispatched by its `type`.
void ingest_wolfx_frame(const bus::EventSender& sender, std::string_view text,
                        const tesk_config::WolfxSourceConfig& config);
// One text frame of the dedicated CWA stream (its switch is tested by the caller).
void ingest_wolfx_cwa_eew(const bus::EventSender& sender, std::string_view text);
// Sends at most one early warning built from `message` under `source`.
void emit_wolfx_eew(const bus::EventSender& sender, const Json& message, std::string_view source);
// The items of a list message in list order (pointers into `list`).
std::vector<const Json*> wolfx_eqlist_items(const Json& list);
void ingest_wolfx_jma_eqlist_value(const bus::EventSender& sender, const Json& list);
void ingest_wolfx_cenc_eqlist_value(const bus::EventSender& sender, const Json& list);

}  // namespace tesk_net::adapter
