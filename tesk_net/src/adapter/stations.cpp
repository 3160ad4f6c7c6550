/*
 * Turns the station frames of three feeds (kmoni, s-net, kma) into Stations events with one sample
 * per usable reading. A frame may bring a station list, a value array or both; the list goes into
 * storage the caller keeps between calls, and values are matched to it by index, so a list must
 * come before or together with the first values. The s-net path also hashes each frame's time and
 * values and, when the hash repeats, sends a StationClock event in place of the samples.
 */
#include "tesk_net/adapter/stations.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <spdlog/spdlog.h>

#include "adapter/common.hpp"
#include "log.hpp"
#include "tesk_core/intensity.hpp"
#include "tesk_net/json.hpp"
#include "tesk_util/num.hpp"
#include "tesk_util/text.hpp"

namespace tesk_net::adapter {
namespace {

using tesk_core::IntensityKind;

constexpr std::string_view kStationLogTarget = "tesk_net::adapter";
// Relay values below this are noise floor placeholders, not intensities.
constexpr double kMinInstrumental = -3.0;
// S-net sends 90 and above for stations without data.
constexpr double kSnetNoData = 90.0;
// Stations at (0, 0) have no position in the relay's list.
constexpr double kStationNoPosition = 0.000001;
// An s-net timestamp at or below this is treated as absent; a ten-digit value such as
// 1'700'000'000 is dropped, a thirteen-digit one passes.
constexpr std::int64_t kMinDataMs = 1'000'000'000'000;

// `b` must lie in 1 to 63: with 0 the right shift would be by the full 64 bits, which is
// undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash's four-word state and its mixing round. Each step reads what the one before it wrote, so
// reordering them changes every hash.
struct Sip {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

bool is_control(const Json& frame) {
  const std::string* type = as_text(member(frame, "type"));
  return type != nullptr && (*type == "pong" || *type == "heartbeat" || *type == "error");
}

// The type alone is enough, and so is either data key: a frame with a missing or different type
// passes if it has "int" or "stations".
bool has_station_keys(const Json& frame, std::string_view station_type) {
  const std::string* type = as_text(member(frame, "type"));
  if (type != nullptr && *type == station_type) return true;
  return member(frame, "int") != nullptr || member(frame, "stations") != nullptr;
}

// The name falls back to the code, and it is set before `code` is moved away. Missing coordinates
// become 0, which positioned() later rejects, so the station keeps its slot but yields no sample.
KmoniMeta meta_of(const Json& element, std::string code) {
  KmoniMeta m;
  const std::string* name = as_text(member(element, "name"));
  m.name = name != nullptr ? *name : code;
  m.code = std::move(code);
  m.lat = first_f64(element, {"lat", "latitude"}).value_or(0.0);
  m.lon = first_f64(element, {"lon", "lng", "longitude"}).value_or(0.0);
  return m;
}

// Entries without a code take no slot here, so later stations move up by one and values are
// matched against the packed list. load_station_meta keeps a slot for such entries instead.
void load_kmoni_meta(std::vector<KmoniMeta>& meta, const Json& stations) {
  meta.clear();
  for (const Json& element : stations) {
    const std::string* code = as_text(member(element, "code"));
    if (code == nullptr || code->empty()) continue;
    meta.push_back(meta_of(element, *code));
  }
  tesk_net::detail::target_logger(kStationLogTarget)->debug("kmoni: stations meta n={}", meta.size());
}

// Counts the bounds that `v` has reached, giving 0 to 9; a value on a bound belongs to the higher
// class. For 4.7 the first five bounds are passed and 5.0 is not, so the level is 5; 6.5 and above
// give 9.
std::uint8_t jma_class(double v) {
  static constexpr double kBounds[] = {0.5, 1.5, 2.5, 3.5, 4.5, 5.0, 5.5, 6.0, 6.5};
  std::uint8_t level = 0;
  for (double b : kBounds) {
    if (v < b) return level;
    ++level;
  }
  return level;
}

// A relay may spell a coordinate "nan" or "inf"; such a station has no place
// on the map any more than one at (0, 0), so it gets no sample either.
bool positioned(const KmoniMeta& m) {
  // Both coordinates must be near zero to reject a station: one on the equator at longitude 100 is
  // kept.
  if (!std::isfinite(m.lat) || !std::isfinite(m.lon)) return false;
  return !(std::abs(m.lat) < kStationNoPosition && std::abs(m.lon) < kStationNoPosition);
}

// Pairs value i with station i and stops at the shorter list. Skipped readings leave the pairing
// intact, since one index walks both. `upper_limit` is exclusive.
std::vector<tesk_core::StationSample> jma_samples(const std::vector<KmoniMeta>& meta, const Json& values,
                                                  double upper_limit) {
  std::vector<tesk_core::StationSample> samples;
  const std::size_t n = std::min(values.size(), meta.size());
  samples.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Json& value = values[i];
    if (!value.is_number()) continue;
    const double v = value.get<double>();
    if (v < kMinInstrumental || v >= upper_limit) continue;
    const KmoniMeta& station = meta[i];
    if (!positioned(station)) continue;
    tesk_core::StationSample s;
    s.code = station.code;
    s.name = station.name;
    s.lat = station.lat;
    s.lon = station.lon;
    s.value = v;
    s.intensity_text = tesk_core::intensity::instrumental_display_text(v);
    s.intensity_kind = IntensityKind::Jma;
    s.level = jma_class(v);
    samples.push_back(std::move(s));
  }
  return samples;
}

// Writes the low byte first by shifting, so the bytes, and the hash over them, do not depend on
// the host's byte order.
void append_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Hashes the frame's "time", the value count and the bits of each value. "timestamp" is left out,
// so a frame in which only that moved still counts as a repeat and passes its new time on.
std::uint64_t snet_fingerprint(const Json& frame, const Json& values) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(16 + 8 * values.size());
  const Json* time = member(frame, "time");
  if (time != nullptr && time->is_string()) {
    const std::string& t = time->get_ref<const std::string&>();
    bytes.insert(bytes.end(), t.begin(), t.end());
    // This byte never occurs in UTF-8 text, so it marks where the time ends and the count begins.
    bytes.push_back(0xFF);
  } else if (time != nullptr && time->is_number()) {
    const std::string t = time->dump();
    bytes.insert(bytes.end(), t.begin(), t.end());
    bytes.push_back(0xFF);
  } else {
    bytes.push_back(0x00);
  }
  append_u64(bytes, values.size());
  for (const Json& v : values) {
    // A non-number still adds eight bytes, which keeps later values at their place in the hashed
    // data.
    append_u64(bytes, v.is_number() ? std::bit_cast<std::uint64_t>(v.get<double>()) : 0);
  }
  return siphash13(bytes);
}

// Accepts the timestamp as decimal text or as a JSON number; a missing value or another JSON type
// gives nullopt.
std::optional<std::int64_t> read_timestamp(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) {
    return tesk_util::num::parse_int<std::int64_t>(tesk_util::text::trim(value->get_ref<const std::string&>()));
  }
  // Tested before is_number_integer, which is true for unsigned numbers as well. Values beyond the
  // signed range are clamped, as a plain cast would turn them negative.
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) return tesk_util::num::saturating_cast<std::int64_t>(value->get<double>());
  return std::nullopt;
}

}  // namespace

// SipHash with `c` rounds per 8-byte word and `d` closing rounds, under the key k0, k1. Words are
// put together byte by byte, low byte first, so the result is the same on any host.
std::uint64_t siphash(std::span<const std::uint8_t> bytes, std::uint64_t k0, std::uint64_t k1, int c,
                      int d) {
  Sip s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
        k1 ^ 0x7465646279746573ULL};
  const std::size_t full = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t m = 0;
    for (int b = 0; b < 8; ++b) m |= static_cast<std::uint64_t>(bytes[i + b]) << (8 * b);
    s.v3 ^= m;
    for (int r = 0; r < c; ++r) s.round();
    s.v0 ^= m;
  }
  // The last word holds the 0 to 7 leftover bytes, with the length modulo 256 in its top byte. For
  // 13 bytes, `full` is 8, the other five fill the low bytes and the top byte is 13. It is mixed
  // in even when nothing is left over.
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xFF) << 56;
  for (std::size_t i = full; i < bytes.size(); ++i) {
    last |= static_cast<std::uint64_t>(bytes[i]) << (8 * (i - full));
  }
  s.v3 ^= last;
  for (int r = 0; r < c; ++r) s.round();
  s.v0 ^= last;
  s.v2 ^= 0xFF;
  for (int r = 0; r < d; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t siphash13(std::span<const std::uint8_t> bytes) { return siphash(bytes, 0, 0, 1, 3); }

// Keeps one slot per entry so that indexes stay in step with the value array. An entry without a
// code takes its position as code: the third becomes "2".
void load_station_meta(std::vector<KmoniMeta>& meta, std::span<const Json> stations) {
  meta.clear();
  meta.reserve(stations.size());
  for (std::size_t p = 0; p < stations.size(); ++p) {
    const std::string* code = as_text(member(stations[p], "code"));
    meta.push_back(meta_of(stations[p], code != nullptr && !code->empty() ? *code : std::to_string(p)));
  }
}

void ingest_kmoni_frame(std::vector<KmoniMeta>& meta, const bus::EventSender& sender, std::string_view text) {
  detail::guarded([&] {
    const auto frame = json::parse(text);
    if (!frame || !frame->is_object() || is_control(*frame) || !has_station_keys(*frame, "kmoni")) return;
    // The list is loaded before the values are read, so a frame with both uses its own stations;
    // one with values alone uses the list from an earlier frame.
    if (const Json* stations = member(*frame, "stations"); stations != nullptr && stations->is_array()) {
      load_kmoni_meta(meta, *stations);
    }
    const Json* values = member(*frame, "int");
    if (values == nullptr || !values->is_array() || meta.empty()) return;
    // Infinity switches the upper limit off: kmoni values are cut only from below.
    detail::send(sender, bus::NetEvent::Stations{"kmoni", jma_samples(meta, *values,
                                                                      std::numeric_limits<double>::infinity())});
  });
}

void ingest_snet_frame(SnetFrameState& state, const bus::EventSender& sender, std::string_view text) {
  detail::guarded([&] {
    const auto frame = json::parse(text);
    if (!frame || !frame->is_object() || is_control(*frame) || !has_station_keys(*frame, "s-net")) return;
    if (const Json* stations = member(*frame, "stations"); stations != nullptr && stations->is_array()) {
      const auto& list = stations->get_ref<const Json::array_t&>();
      load_station_meta(state.meta, list);
      tesk_net::detail::target_logger(kStationLogTarget)->debug("snet stations meta n={}", state.meta.size());
    }
    const Json* values = member(*frame, "int");
    if (values == nullptr || !values->is_array() || state.meta.empty()) return;
    const std::uint64_t fingerprint = snet_fingerprint(*frame, *values);
    std::optional<std::int64_t> data_ms = read_timestamp(member(*frame, "timestamp"));
    if (data_ms && *data_ms <= kMinDataMs) data_ms.reset();
    // A last_hash of 0 means that no frame has been sent yet, so the first one goes out in full.
    if (state.last_hash != 0 && state.last_hash == fingerprint) {
      // The relay repeats unchanged data about once a second: only the clock moves.
      detail::send(sender, bus::NetEvent::StationClock{"snet", data_ms});
      return;
    }
    auto samples = jma_samples(state.meta, *values, kSnetNoData);
    // Stored after the samples are built: if building them throws, the old hash stays and the same
    // data is not taken for a repeat.
    state.last_hash = fingerprint;
    // Dated by the frame's data time: a relay replaying old data must not
    // look live.
    detail::send(sender, bus::NetEvent::Stations{"snet", std::move(samples), data_ms});
  });
}

// Works like the kmoni path but reads "mmi", does not check the frame type beyond control frames,
// and gives levels on the Cn scale.
void ingest_kma_station_frame(std::vector<KmoniMeta>& meta, const bus::EventSender& sender,
                              std::string_view text) {
  detail::guarded([&] {
    const auto frame = json::parse(text);
    if (!frame || !frame->is_object() || is_control(*frame)) return;
    if (const Json* stations = member(*frame, "stations"); stations != nullptr && stations->is_array()) {
      load_station_meta(meta, stations->get_ref<const Json::array_t&>());
    }
    const Json* values = member(*frame, "mmi");
    if (values == nullptr || !values->is_array() || meta.empty()) return;
    std::vector<tesk_core::StationSample> samples;
    const std::size_t n = std::min(values->size(), meta.size());
    samples.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const Json& value = (*values)[i];
      if (!value.is_number()) continue;
      const double v = value.get<double>();
      if (v < 0.0 || !positioned(meta[i])) continue;
      tesk_core::StationSample s;
      // Readings from 0 up to 1 are still sent, with level 0 and a dash, so the station stays in
      // the event; negative ones are skipped above.
      if (v < 1.0) {
        s.intensity_text = "—";
        s.level = 0;
      } else {
        const double rounded = std::round(v);
        // Capped before the cast so that a large reading cannot overflow the 8-bit level: 5.5
        // rounds to 6, and 14.2 gives 12.
        s.level = rounded >= 12.0 ? 12 : static_cast<std::uint8_t>(std::max(1.0, rounded));
        s.intensity_text = std::string(tesk_core::intensity::cn_intensity_text(s.level));
      }
      s.code = meta[i].code;
      s.name = meta[i].name;
      s.lat = meta[i].lat;
      s.lon = meta[i].lon;
      s.value = v;
      s.intensity_kind = IntensityKind::Cn;
      samples.push_back(std::move(s));
    }
    detail::send(sender, bus::NetEvent::Stations{"kma", std::move(samples)});
  });
}

}  // namespace tesk_net::adapter
