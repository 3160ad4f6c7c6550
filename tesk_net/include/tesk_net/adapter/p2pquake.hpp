#pragma once
// P2PQuake history bodies: every code-551 item (JMA seismic intensity
// information) becomes one earthquake record. Stateless, never fail; runs on
// the P2PQuake poll's worker thread.

#include <string_view>

#include "tesk_net/bus.hpp"

namespace tesk_net::adapter {

void ingest_p2p_items(const bus::EventSender& sender, std::string_view body);

}  // namespace tesk_net::adapter
