// Wolfx frames: the general stream (all switches on), the CWA stream and the
// list readers, chosen by the first byte.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tesk_net/adapter/wolfx.hpp"
#include "tesk_net/json.hpp"

// Sends the text after the first byte to one of four readers, two taking raw text and two a parsed
// JSON value, then drains the static channel so that no event is left for the next input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static auto channel = tesk_net::bus::channel();
  auto& [tx, rx] = channel;
  tesk_config::WolfxSourceConfig config;
  config.jma_eew = config.sc_eew = config.fj_eew = config.cq_eew = config.cenc_eew = config.cwa_eew =
      config.cenc_eqlist = config.jma_eqlist = true;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // A byte of 6 gives 6 % 4 = 2, the JMA list; 3 and 7 both reach the default.
  switch (data[0] % 4) {
    case 0:
      tesk_net::adapter::ingest_wolfx_frame(tx, text, config);
      break;
    case 1:
      tesk_net::adapter::ingest_wolfx_cwa_eew(tx, text);
      break;
    case 2:
      // Text that fails to parse reaches no reader.
      if (auto v = tesk_net::json::parse(text)) tesk_net::adapter::ingest_wolfx_jma_eqlist_value(tx, *v);
      break;
    default:
      if (auto v = tesk_net::json::parse(text)) tesk_net::adapter::ingest_wolfx_cenc_eqlist_value(tx, *v);
      break;
  }
  while (std::holds_alternative<tesk_net::bus::NetEvent>(rx.try_recv())) {
  }
  return 0;
}
