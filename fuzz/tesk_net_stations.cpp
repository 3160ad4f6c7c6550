// Station relay frames. The input is split at line feeds into successive
// frames of one connection, so station lists and the S-net fingerprint carry
// over from frame to frame as they do live.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tesk_net/adapter/stations.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static auto channel = tesk_net::bus::channel();
  auto& [tx, rx] = channel;
  std::vector<tesk_net::adapter::KmoniMeta> meta;
  tesk_net::adapter::SnetFrameState snet;
  const int relay = data[0] % 3;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  while (true) {
    const std::size_t cut = rest.find('\n');
    const std::string_view frame = rest.substr(0, cut);
    if (relay == 0) tesk_net::adapter::ingest_kmoni_frame(meta, tx, frame);
    if (relay == 1) tesk_net::adapter::ingest_snet_frame(snet, tx, frame);
    if (relay == 2) tesk_net::adapter::ingest_kma_station_frame(meta, tx, frame);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  while (std::holds_alternative<tesk_net::bus::NetEvent>(rx.try_recv())) {
  }
  return 0;
}
