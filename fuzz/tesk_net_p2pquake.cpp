// P2PQuake history bodies.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tesk_net/adapter/p2pquake.hpp"

// Hands the whole input, as one body, to the reader, then drains the channel, which is static and
// would otherwise carry events into later inputs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto channel = tesk_net::bus::channel();
  auto& [tx, rx] = channel;
  tesk_net::adapter::ingest_p2p_items(tx, std::string_view(reinterpret_cast<const char*>(data), size));
  while (std::holds_alternative<tesk_net::bus::NetEvent>(rx.try_recv())) {
  }
  return 0;
}
