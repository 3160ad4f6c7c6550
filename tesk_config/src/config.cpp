/*
 * Supplies default setting values and derives the behaviour that follows from stored settings: how
 * long to wait between repaints, and which record sources and places pass the filters. The repaint
 * methods build on one frame interval, which device and profile then stretch. The filter methods
 * share two maps, an explicit on/off switch per source and a magnitude threshold, where a negative
 * threshold is an older way of saying off.
 */
#include "tesk_config/config.hpp"

#include "tesk_config/default_hosts.hpp"
#include "tesk_core/agency.hpp"
#include "tesk_util/frame_rate.hpp"
#include "tesk_util/text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace tesk_config {

std::string default_ui_language() { return "zh-CN"; }
std::string default_typhoon_forecast_agency() { return "中国"; }
std::string default_basemap() { return "auto"; }
std::string default_projection() { return "flat"; }
std::string default_geodata_dir() { return "geodata"; }
std::string default_log_level() { return "info"; }
std::string default_log_dir() { return "logs"; }
std::string default_perf_device() { return "gpu"; }
std::string default_perf_profile() { return "normal"; }
std::string default_tile_base() { return "https://" + std::string(hosts::kOwnTiles); }

// Trims the text and then compares exactly, case included: " en-US " gives "en", but "EN" is not
// listed and gives "zh-CN", as does empty text.
std::string normalize_ui_language(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kForms{{
      {"ja", "ja"},
      {"jp", "ja"},
      {"ja-JP", "ja"},
      {"japanese", "ja"},
      {"en", "en"},
      {"en-US", "en"},
      {"en-GB", "en"},
      {"english", "en"},
      {"zh-TW", "zh-TW"},
      {"zh_TW", "zh-TW"},
      {"zh-tw", "zh-TW"},
      {"zh-Hant", "zh-TW"},
      {"zh_Hant", "zh-TW"},
      // The simplified spellings fall through to the default below.
      {"zh-CN", "zh-CN"},
      {"zh", "zh-CN"},
  }};
  const std::string_view t = tesk_util::text::trim(text);
  for (const auto& [form, code] : kForms) {
    if (t == form) return std::string(code);
  }
  return "zh-CN";
}

// [frame pacing]
namespace {

enum class Profile { Normal, Eco, Extreme };

// Ignores ASCII case; an unknown or empty word counts as `Normal`.
Profile profile_of(std::string_view word) {
  if (tesk_util::text::ascii_iequals(word, "eco")) return Profile::Eco;
  if (tesk_util::text::ascii_iequals(word, "extreme")) return Profile::Extreme;
  return Profile::Normal;
}

}  // namespace

bool PerformanceConfig::is_cpu() const noexcept { return tesk_util::text::ascii_iequals(device, "cpu"); }

// The lower bound applies to the CPU device alone: a 16 ms frame becomes 33 there, while a longer
// one stays as it is.
std::uint64_t PerformanceConfig::repaint_interval_ms() const noexcept {
  const std::uint64_t frame = tesk_util::frame_rate::tier_frame_interval_ms(target_fps);
  // Without a graphics processor even the slowest tier is the most it can do.
  return is_cpu() ? std::max<std::uint64_t>(frame, 33) : frame;
}

// The device is checked before the profile, so "extreme" on a CPU still waits 2000 ms. Elsewhere
// that profile does not slow down when idle and keeps the frame interval.
std::uint64_t PerformanceConfig::idle_repaint_ms() const noexcept {
  if (is_cpu()) return 2000;
  switch (profile_of(profile)) {
    case Profile::Eco:
      return 1500;
    case Profile::Extreme:
      return repaint_interval_ms();
    case Profile::Normal:
      break;
  }
  return 1000;
}

std::uint64_t PerformanceConfig::soft_repaint_ms() const noexcept {
  if (is_cpu()) return 400;
  switch (profile_of(profile)) {
    case Profile::Eco:
      return 300;
    case Profile::Extreme:
      return repaint_interval_ms();
    case Profile::Normal:
      break;
  }
  return 200;
}

std::uint64_t PerformanceConfig::wave_repaint_ms() const noexcept {
  const std::uint64_t frame = repaint_interval_ms();
  // 100 ms is a minimum, not a fixed value: a 33 ms frame is stretched to 100, and a frame already
  // slower than that is kept.
  if (is_cpu() || profile_of(profile) == Profile::Eco) return std::max<std::uint64_t>(frame, 100);
  return frame;
}

// [filters]
namespace {

std::string_view other_key() { return tesk_core::agency::family_key(tesk_core::AgencyFamily::Other); }

}  // namespace

// An explicit switch wins over a negative threshold, and that wins over the default, which is on
// except for the `Other` family. A source stored as -1 is off until it is given a switch of its
// own.
bool FiltersConfig::record_source_enabled(std::string_view key) const {
  const std::string k(key);
  if (const auto it = record_enabled.find(k); it != record_enabled.end()) return it->second;
  if (const auto it = record_mag.find(k); it != record_mag.end() && it->second < 0.0) return false;
  return key != other_key();
}

double FiltersConfig::record_mag_threshold(std::string_view key) const {
  const auto it = record_mag.find(std::string(key));
  if (it == record_mag.end()) return 0.0;
  return it->second < 0.0 ? 0.0 : it->second;
}

// Overwrites a negative mark, so `migrate_legacy_record_off` has to run first if a source that is
// off only through that mark is to stay off.
void FiltersConfig::set_record_mag(std::string_view key, double value) {
  // A non-finite threshold cannot be saved (JSON has no spelling for it).
  const double stored = std::isfinite(value) && value > 0.0 ? value : 0.0;
  record_mag.insert_or_assign(std::string(key), stored);
}

void FiltersConfig::set_record_source_enabled(std::string_view key, bool on) {
  record_enabled.insert_or_assign(std::string(key), on);
}

bool FiltersConfig::place_whitelist_hit(std::string_view place) const {
  const std::string_view list = tesk_util::text::trim(place_whitelist);
  if (list.empty()) return false;
  std::size_t start = 0;
  // With "Tokyo|Osaka" (11 bytes) the bars are taken at 5 and at the clamped end 11; `start` then
  // becomes 12 and ends the loop.
  while (start <= list.size()) {
    const std::size_t bar = std::min(list.find('|', start), list.size());
    const std::string_view word = tesk_util::text::trim(list.substr(start, bar - start));
    // Empty words, as in "a||b", are skipped because an empty string is found in every place name.
    // The match is a case-sensitive substring search.
    if (!word.empty() && place.find(word) != std::string_view::npos) return true;
    start = bar + 1;
  }
  return false;
}

// Turns a threshold of -1 into a switch set to off and a threshold of 0. `try_emplace` leaves an
// existing switch alone, so the user's choice survives and a repeated run changes nothing.
void FiltersConfig::migrate_legacy_record_off() {
  for (auto& [key, threshold] : record_mag) {
    if (threshold < 0.0) {
      record_enabled.try_emplace(key, false);
      threshold = 0.0;
    }
  }
  record_enabled.try_emplace(std::string(other_key()), false);
}

}  // namespace tesk_config
