#pragma once
// FAN Studio frames: single earthquake reports and list answers. Stateless,
// never log, never fail; run on the FAN Studio task's worker thread.

#include <string_view>

#include "tesk_net/adapter/fields.hpp"
#include "tesk_net/bus.hpp"

namespace tesk_net::adapter {

void ingest_fssn_frame(const bus::EventSender& sender, std::string_view text);
// One report item; sends at most one record.
void ingest_fssn_item(const bus::EventSender& sender, const Json& item);

}  // namespace tesk_net::adapter
