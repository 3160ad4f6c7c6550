// Own-service frames, with and without the per-agency switches.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tesk_net/adapter/tesk.hpp"

// Takes two switches from the first byte and ingests the rest as one frame, then drains the
// channel kept between inputs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static auto channel = tesk_net::bus::channel();
  auto& [tx, rx] = channel;
  tesk_config::TeskSourceConfig settings;
  settings.cea_eew = (data[0] & 2) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Bit 0 decides whether settings are passed at all: a byte of 2 sets cea_eew yet passes null.
  tesk_net::adapter::ingest_tesk_frame(tx, text, (data[0] & 1) != 0 ? &settings : nullptr);
  while (std::holds_alternative<tesk_net::bus::NetEvent>(rx.try_recv())) {
  }
  return 0;
}
