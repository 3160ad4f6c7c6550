#pragma once
// Station relay frames of the own data service: JMA ("/kmoni"), S-net
// ("/s-net") and KMA ("/kma-station"). A relay sends its station list now and
// then and value arrays often, one value per station of the last list.
//
// The station state belongs to one connection task and lives as long as its
// frame handler (across reconnections); only the decoder of that task touches
// it, one frame at a time, so it needs no lock.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tesk_net/adapter/fields.hpp"
#include "tesk_net/bus.hpp"

namespace tesk_net::adapter {

struct KmoniMeta {
  std::string code;
  std::string name;
  double lat = 0.0;
  double lon = 0.0;

  friend bool operator==(const KmoniMeta&, const KmoniMeta&) = default;
};

struct SnetFrameState {
  std::vector<KmoniMeta> meta;
  // Fingerprint of the last value frame that produced a batch; 0 = none.
  std::uint64_t last_hash = 0;
};

void ingest_kmoni_frame(std::vector<KmoniMeta>& meta, const bus::EventSender& sender,
                        std::string_view text);
void ingest_snet_frame(SnetFrameState& state, const bus::EventSender& sender, std::string_view text);
void ingest_kma_station_frame(std::vector<KmoniMeta>& meta, const bus::EventSender& sender,
                              std::string_view text);
// Replaces `meta` with one entry per element; a missing code becomes the
// element's position ("0", "1", ...).
void load_station_meta(std::vector<KmoniMeta>& meta, std::span<const Json> stations);

// SipHash-1-3 with both keys 0: the fingerprint of S-net value frames.
std::uint64_t siphash13(std::span<const std::uint8_t> bytes);
// The same construction with c compression and d finalisation rounds.
std::uint64_t siphash(std::span<const std::uint8_t> bytes, std::uint64_t k0, std::uint64_t k1, int c,
                      int d);

}  // namespace tesk_net::adapter
