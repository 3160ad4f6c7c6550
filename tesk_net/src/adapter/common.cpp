/*
 * Turns fields of a feed item into the values a report or list record needs, with a fixed answer
 * for missing or odd input. An early warning's depth takes two calls: eew_depth reads it and tells
 * an absent depth from a bad one, then set_eew_depth writes it to the report. The second call does
 * not look at `unreadable`, so a caller has to act on that flag itself. Nothing here keeps state
 * between calls.
 */
#include "adapter/common.hpp"

#include <cmath>

#include <fmt/format.h>

#include "log.hpp"
#include "tesk_net/time_parse.hpp"
#include "tesk_util/text.hpp"

namespace tesk_net::adapter::detail {

std::optional<double> first_finite_f64(const Json& value, Keys keys) {
  for (std::string_view k : keys) {
    if (const Json* m = member(value, k)) {
      if (auto v = json_f64(*m); v && std::isfinite(*v)) return v;
    }
  }
  return std::nullopt;
}

std::optional<double> first_finite_depth(const Json& value, Keys keys) {
  for (std::string_view k : keys) {
    const Json* m = member(value, k);
    if (m == nullptr) continue;
    // The words for very shallow are tested before the number, which would read nothing from them
    // and move on to the next key.
    if (m->is_string() && is_very_shallow_depth_text(m->get_ref<const std::string&>())) return 0.0;
    if (auto v = json_f64(*m); v && std::isfinite(*v)) return v;
  }
  return std::nullopt;
}

EewDepth eew_depth(const Json& value, Keys keys) {
  EewDepth out;
  out.km = first_finite_depth(value, keys);
  if (out.km) return out;
  // Null and the words that mean unknown (a dash, "不明", "调查中", any text
  // that is no number) say the depth is missing, not that the report is bad.
  for (std::string_view k : keys) {
    const Json* m = member(value, k);
    // Asked one key at a time: with all keys at once, a null under one would hide a bad value
    // under another. {"depth": null, "Depth": true} is unreadable, {"depth": null} alone is not.
    if (m != nullptr && !field_looks_unknown(value, {k})) out.unreadable = true;
  }
  return out;
}

void set_eew_depth(tesk_core::EewReport& report, const EewDepth& depth, bool is_cancel) {
  report.depth_unknown = false;
  if (depth.km) {
    report.depth_km = *depth.km;
  } else if (is_cancel) {
    report.depth_km = 0.0;
  } else {
    report.depth_km = tesk_core::kUnknownDepthKm;
    report.depth_unknown = true;
  }
}

std::uint32_t serial_of(const Json* value) {
  if (value == nullptr) return 1;
  // Negative and fractional numbers fail this test and, being no text either, give 1.
  if (value->is_number_unsigned()) return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  const std::string* text = as_text(value);
  if (text == nullptr) return 1;
  std::string_view s = *text;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return 1;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 1;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, which would wrap silently. With v = 1844674407370955161
    // the digit 5 still fits and gives UINT64_MAX; the digit 6 lowers the bound to
    // 1844674407370955160 and the answer is 1.
    if (v > (UINT64_MAX - d) / 10) return 1;
    v = v * 10 + d;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<std::string> trimmed_text(const Json* value) {
  const std::string* text = as_text(value);
  if (text == nullptr) return std::nullopt;
  const std::string_view t = tesk_util::text::trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

RecordTime record_time(const Json* value, TimeParser parse) {
  const std::string* text = as_text(value);
  if (text == nullptr) return {0, "—"};
  if (auto ms = parse(*text)) return {*ms, time_parse::format_time_text(*ms)};
  // A text the parser cannot read is still shown as the feed wrote it; origin 0 marks the time as
  // not known.
  return {0, *text};
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool is_training_item(const Json& item) { return flag_true(item, {"isTraining", "is_training", "training"}); }

// The agency comes from the feed: written as an escaped field so that a line
// feed or a terminal escape in it cannot forge or hide a log line.
void warn_eew_not_normalised(std::string_view feed, std::string_view agency) {
  tesk_net::detail::log_line(spdlog::level::warn, "tesk_net::adapter",
                             fmt::format("{}: EEW 帧未能归一化（缺 placeName/经纬/震级？）", feed),
                             {{"agency", std::string(agency)}});
}

}  // namespace tesk_net::adapter::detail
