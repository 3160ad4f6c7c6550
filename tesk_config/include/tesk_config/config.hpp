#pragma once
// The whole configuration, `AppConfig`: ten sections of plain data.
//
// One live copy is owned by the main window on the UI thread; the settings
// panel edits a deep copy (a plain copy: the record owns every text, list and
// map). A default-constructed `AppConfig` is the built-in configuration.
// Reading and writing live in codec.hpp; layering and saving in layering.hpp.
//
// Index: [frame pacing] [sections] [filters] [AppConfig]

#include "tesk_config/sources.hpp"
#include "tesk_core/mag_spread.hpp"

#include "tesk_util/error.hpp"
#include "tesk_util/frame_rate.hpp"

#include <nlohmann/json_fwd.hpp>
#include <toml++/toml.h>

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tesk_config {

using tesk_core::MagSpreadPoint;

std::string default_ui_language();              // "zh-CN"
std::string default_typhoon_forecast_agency();  // "中国"
std::string default_basemap();                  // "auto"
std::string default_projection();               // "flat"
std::string default_geodata_dir();              // "geodata"
std::string default_log_level();                // "info"
std::string default_log_dir();                  // "logs"
std::string default_perf_device();              // "gpu"
std::string default_perf_profile();             // "normal"
std::string default_tile_base();                // own tile service, https, no path

// One of "zh-CN", "zh-TW", "ja", "en" for any text (trimmed, then matched
// byte for byte against the known spellings; anything else is "zh-CN").
std::string normalize_ui_language(std::string_view text);

struct UiConfig {
  std::string theme = "dark";
  std::string language = default_ui_language();
  bool show_nied_clock = false;
  std::string sidebar_default_tab = "eew";
  bool show_sidebar = true;
  std::string intensity_scale = "auto";
  bool always_on_top = false;
  bool auto_follow_eew = true;
  bool auto_zoom_waves = true;
  bool show_wave_rings = true;
  bool show_legend = true;
  bool show_volcanoes = true;
  bool show_typhoons = true;
  bool show_faults = false;
  std::string typhoon_forecast_agency = default_typhoon_forecast_agency();
};

// [frame pacing]
// The tiers live with the hardware diagnosis, which recommends a rate too.
using tesk_util::frame_rate::recommend_target_fps;
using tesk_util::frame_rate::snap_target_fps;

// Words are compared as stored, without trimming: `device` is CPU drawing only
// when it is exactly "cpu" in any ASCII case; `profile` is lowered and compared
// with "eco" and "extreme", anything else behaving as "normal".
struct PerformanceConfig {
  std::string device = default_perf_device();
  std::string profile = default_perf_profile();
  std::uint32_t target_fps = 60;

  static PerformanceConfig defaults() { return {}; }

  bool is_cpu() const noexcept;
  // Frame interval of the snapped tier; at least 33 ms on the CPU device.
  std::uint64_t repaint_interval_ms() const noexcept;
  std::uint64_t idle_repaint_ms() const noexcept;
  std::uint64_t soft_repaint_ms() const noexcept;
  std::uint64_t wave_repaint_ms() const noexcept;
};

// [sections]
struct WindowConfig {
  float width = 1280.0F;
  float height = 720.0F;
  std::optional<float> x;
  std::optional<float> y;
  bool maximized = false;

  static WindowConfig defaults() { return {}; }
};

struct MapConfig {
  std::string basemap = default_basemap();
  std::string projection = default_projection();
  std::string geodata_dir = default_geodata_dir();
  std::string tile_base = default_tile_base();
  std::string tile_source = "arcwob";
  double default_lon = 120.0;
  double default_lat = 30.0;
  double default_zoom = 6.8;
};

struct AudioConfig {
  std::string event_pack = "kova";
  std::string countdown_pack = "countdown";
  float master_volume = 0.8F;
  float countdown_volume = 1.0F;
  bool mute = false;
  bool tts_enabled = false;
};

struct TravelConfig {
  std::string primary = "jma2001";
  std::string fallback = "ak135";
  bool linear_last_resort = true;
  std::vector<MagSpreadPoint> mag_spread_km;
};

struct LocalConfig {
  std::optional<double> latitude;
  std::optional<double> longitude;
};

// [filters]
// Which earthquake records are kept, per agency-family short key. Keys are
// exact texts; only the family keys have an effect.
struct FiltersConfig {
  std::unordered_map<std::string, bool> record_enabled;
  // A negative threshold is the legacy spelling of "family off".
  std::unordered_map<std::string, double> record_mag;
  std::string place_whitelist;

  static FiltersConfig defaults() { return {}; }

  // The explicit switch; else off for a negative threshold; else on, except
  // the family "other", which is off unless switched on.
  bool record_source_enabled(std::string_view key) const;
  // The stored threshold, a negative one read as 0; 0 without an entry.
  double record_mag_threshold(std::string_view key) const;
  // Stores max(value, 0); NaN, infinities and -0.0 are stored as 0.
  void set_record_mag(std::string_view key, double value);
  void set_record_source_enabled(std::string_view key, bool on);
  // True when a "|"-separated keyword of the whitelist (each trimmed, empty
  // ones skipped) is a byte-exact substring of `place`.
  bool place_whitelist_hit(std::string_view place) const;
  // Negative thresholds become the switch off (unless a switch exists) and 0;
  // then "other" gets the switch off unless it has one. Idempotent.
  void migrate_legacy_record_off();
};

struct LogConfig {
  bool enabled = true;
  std::string level = default_log_level();
  std::string dir = default_log_dir();
  bool console = false;
  std::uint64_t keep_days = 14;

  static LogConfig defaults() { return {}; }
};

// What a whole save did: the file written and, when the file it replaced
// was one a start would refuse (the user's own text), the copy that holds
// that text, made by this save or kept before it.
struct OverlaySaved {
  std::filesystem::path path;
  std::optional<std::filesystem::path> kept_copy;
};

// What a save of the window section did with "settings.json".
struct WindowSectionSave {
  std::filesystem::path path;
  // Set when nothing was written: the file does not read as a JSON object,
  // or its window section is in a form no window takes (a hand edit half
  // done, say), and a save the user did not ask for leaves the user's text
  // alone. The path and why, for the log.
  std::optional<std::string> left_alone;
};

// [AppConfig]
struct AppConfig {
  UiConfig ui;
  PerformanceConfig performance;
  WindowConfig window;
  MapConfig map;
  AudioConfig audio;
  TravelConfig travel;
  LocalConfig local;
  SourcesConfig sources;
  FiltersConfig filters;
  LogConfig log;

  static AppConfig defaults() { return {}; }
  AppConfig clone() const { return *this; }

  // Start-up: the base file, the environment, "settings.json" or else the
  // first usable legacy file, the environment again, then the migrations.
  // Never fails; every problem is one line on the error stream.
  static AppConfig load_merged(const std::filesystem::path& base_path);
  // The same, also handing back the warnings among those lines, for the log,
  // which starts only after loading.
  static AppConfig load_merged(const std::filesystem::path& base_path, std::vector<std::string>& log_warnings);

  // "$XDG_CONFIG_HOME/quorvel" (an absolute XDG_CONFIG_HOME only), else
  // "~/.config/quorvel"; none without a home directory. Creates nothing.
  static std::optional<std::filesystem::path> user_app_dir();
  static std::optional<std::filesystem::path> user_config_path();
  // Files of the older project folder, in the order they are tried.
  static std::vector<std::filesystem::path> legacy_user_config_paths();

  // Merges one overlay file (JSON when the name ends in ".json" in any ASCII
  // case, TOML otherwise) over this configuration. All or nothing: on failure
  // the configuration is unchanged and the error names the failed step.
  tesk_util::Result<void> apply_user_overlay_file(const std::filesystem::path& path);

  // The legacy migrations, the station relay derived from `sources.stations`,
  // and the TESK_REFRESH_TOKEN / TESK_ACCESS_TOKEN variables.
  void apply_env_overrides();
  // A `jma_source` of "yahoo" (any ASCII case, exactly five letters) is "tesk".
  void migrate_removed_station_sources();
  // The own service's station relay is no setting of its own: it runs, on
  // `jma_tesk_ws`, exactly while the JMA station feed is on with the source
  // "tesk". Done at every load and to every configuration a save makes live.
  void derive_station_relay();

  // Writes a migrated copy without the access token to "settings.json",
  // atomically (temporary file, fsync, rename) with owner-only permissions.
  // A file there that a start would refuse is kept aside first, as a refused
  // one is at start-up; when it cannot be, nothing is written. Returns the
  // path written.
  tesk_util::Result<std::filesystem::path> save_user_overlay() const;
  // The same save, telling also where the file it replaced is kept.
  tesk_util::Result<OverlaySaved> save_user_overlay_outcome() const;
  // Saves only the `window` section into "settings.json" as it is on disk,
  // whatever its other sections hold (an access token written by hand is
  // dropped); a file that does not read as a JSON object, or whose `window`
  // is neither an object nor an array, is left alone. The whole
  // configuration is saved instead when there is no file yet, and by the
  // first save after a start that refused the file and kept a copy.
  tesk_util::Result<WindowSectionSave> save_window_section() const;

  // False when the network hub must restart to pick up `other`'s sources.
  bool sources_runtime_equal(const AppConfig& other) const noexcept {
    return tesk_config::sources_runtime_equal(sources, other.sources);
  }
};

// Overlay merge: objects (tables) merge key by key, recursively; any other
// overlay value replaces the base value whole (arrays and null included).
nlohmann::json merge_json(nlohmann::json base, const nlohmann::json& overlay);
toml::table merge_toml(toml::table base, const toml::table& overlay);

}  // namespace tesk_config
