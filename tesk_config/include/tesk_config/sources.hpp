#pragma once
// The `sources` section of the configuration: one plain record per data feed.
//
// Records are plain values owned by `AppConfig`; copying is a deep copy. The
// network hub hands each feed task its own copy when it starts, so nothing here
// is shared between threads. A default-constructed record is the record's
// built-in value (its record default where it has one); the key defaults that
// a reader uses for a missing key live in the codec's key tables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesk_config {

// Default addresses. Each returns a new text.
std::string default_tesk_ws();            // own relay, "/all"
std::string default_tesk_station_ws();    // own relay, "/kmoni"
std::string default_snet_tesk_ws();       // own relay, "/s-net"
std::string default_kma_station_ws();     // own relay, "/kma-station"
std::string default_typhoon_url();        // own API, "/get/typhoon.php"
std::vector<std::string> default_wolfx_ws();  // one address, "/all_eew"
std::string default_wolfx_eqlist();       // "/cenc_eqlist.json"
std::string default_p2p_http();           // "/v2/history"
std::string default_p2p_ws();             // "/v2/ws"
std::string default_fssn_ws();            // "/fssn"
std::string default_pancakes_base();      // https, no path
std::string default_pancakes_ws();        // wss, no path
std::string default_pancakes_client();    // "quorvel"
std::string default_jma_station_source();   // "tesk"
std::string default_snet_station_source();  // "tesk"

// The program's own data service.
struct TeskSourceConfig {
  bool enabled = true;
  bool eew_enabled = true;
  bool record_enabled = true;
  bool jma_eew = true;
  bool cea_eew = true;
  bool cwa_eew = true;
  bool kma_eew = true;
  bool sa_eew = true;
  bool early_est_eew = true;
  std::string ws_url = default_tesk_ws();
  // Short-lived; never written to disk by the saver.
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  // Seconds since the epoch; 0 when no expiry is stored.
  double refresh_expire_at = 0.0;
  // Derived from `stations` after every load; see `apply_env_overrides`.
  bool station_enabled = true;
  std::string station_ws_url = default_tesk_station_ws();

  TeskSourceConfig clone() const { return *this; }
};

struct WolfxSourceConfig {
  bool enabled = true;
  bool eew_enabled = true;
  bool eqlist_enabled = true;
  bool jma_eew = true;
  bool sc_eew = false;
  bool fj_eew = false;
  bool cq_eew = false;
  bool cenc_eew = true;
  bool cwa_eew = false;
  bool cenc_eqlist = true;
  bool jma_eqlist = true;
  std::vector<std::string> ws_urls = default_wolfx_ws();
  std::string http_eqlist = default_wolfx_eqlist();

  // Whether messages of this type are wanted: the type's switch for the eight
  // known type texts (exact bytes), true for every other text. Does not consult
  // `enabled`, `eew_enabled` or `eqlist_enabled`. Allocates nothing.
  bool type_enabled(std::string_view message_type) const noexcept;
};

struct P2pSourceConfig {
  bool enabled = true;
  std::string http_history = default_p2p_http();
  std::string ws_url = default_p2p_ws();
  double poll_secs = 1.5;
};

struct FssnSourceConfig {
  bool enabled = true;
  std::string ws_url = default_fssn_ws();

  static FssnSourceConfig defaults() { return {}; }
};

struct PancakesSourceConfig {
  // On in the record default; a present record without the key reads it as off.
  bool enabled = true;
  std::string base_url = default_pancakes_base();
  std::string ws_url = default_pancakes_ws();
  std::string client_id = default_pancakes_client();
  double gq_min_magnitude = 3.0;
  bool gq = true;
  bool jma_volcano = true;  // also read as `jma_atom`

  static PancakesSourceConfig defaults() { return {}; }
};

struct StationsConfig {
  bool jma_enabled = true;
  std::string jma_source = default_jma_station_source();
  std::string jma_tesk_ws = default_tesk_station_ws();
  bool snet_enabled = false;
  std::string snet_source = default_snet_station_source();
  std::string snet_tesk_ws = default_snet_tesk_ws();
  // On in the record default; a present record without the key reads it as off.
  bool kma_enabled = true;
  std::string kma_tesk_ws = default_kma_station_ws();

  static StationsConfig defaults() { return {}; }
};

struct TyphoonSourceConfig {
  bool enabled = true;
  std::string url = default_typhoon_url();
  std::uint64_t poll_secs = 15;

  static TyphoonSourceConfig defaults() { return {}; }
};

struct SourcesConfig {
  TeskSourceConfig tesk;
  WolfxSourceConfig wolfx;
  P2pSourceConfig p2pquake;
  FssnSourceConfig fssn;
  PancakesSourceConfig pancakes;
  StationsConfig stations;
  TyphoonSourceConfig typhoon;
};

// True when a running network hub can keep running: every key of the seven
// records agrees except `tesk.refresh_expire_at`. Floats compare as IEEE 754
// (NaN never equal, 0.0 equals -0.0). Allocates nothing.
bool sources_runtime_equal(const SourcesConfig& a, const SourcesConfig& b) noexcept;

}  // namespace tesk_config
