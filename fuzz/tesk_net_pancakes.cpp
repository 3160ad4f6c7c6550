// Pancakes envelopes, with the magnitude threshold taken from the first byte.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tesk_net/adapter/pancakes.hpp"

// Turns the first byte into a magnitude threshold and ingests the rest as one envelope, then
// drains the channel that outlives the call.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static auto channel = tesk_net::bus::channel();
  auto& [tx, rx] = channel;
  tesk_config::PancakesSourceConfig config;
  // Gives -1.0 to 6.0: a byte of 9 becomes 9 % 8 - 1 = 0.0.
  config.gq_min_magnitude = static_cast<double>(data[0] % 8) - 1.0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  tesk_net::adapter::ingest_pancakes_event(tx, text, config);
  while (std::holds_alternative<tesk_net::bus::NetEvent>(rx.try_recv())) {
  }
  return 0;
}
