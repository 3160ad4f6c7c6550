/*
 * Turns one text frame of the tesk feed into tsunami, early warning and earthquake record events
 * on the bus. ingest_tesk_frame parses the JSON and splits it by its type: keep-alives and errors
 * end there, while "all" frames and list responses are broken into items. Items go one by one to
 * dispatch_tesk_data, which picks the tsunami parser, eew_path or record_path from the kind's
 * name. Both paths check an item before they send it, so a rejected one puts nothing on the bus.
 * No state is kept between frames; the settings are handed down and read by eew_path alone.
 */
#include "tesk_net/adapter/tesk.hpp"

#include <cmath>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "adapter/common.hpp"
#include "log.hpp"
#include "tesk_core/agency.hpp"
#include "tesk_core/estimate.hpp"
#include "tesk_core/intensity.hpp"
#include "tesk_net/adapter/tsunami.hpp"
#include "tesk_net/json.hpp"
#include "tesk_net/place.hpp"
#include "tesk_net/time_parse.hpp"
#include "tesk_util/log_sanitize.hpp"
#include "tesk_util/text.hpp"

namespace tesk_net::adapter {
namespace {

using detail::contains;
using tesk_core::AgencyFamily;
using tesk_util::text::ascii_lower;
using tesk_util::text::trim;

constexpr std::string_view kTeskLogTarget = "tesk_net::adapter";
// Written without the underscore in front of it, which is cut off separately, so that a type with
// or without that underscore gives the same kind.
constexpr std::string_view kListSuffix = "list_response";

bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test comes first: without it the subtraction would wrap for a text shorter than the
  // suffix.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The kind and the error text come from the service: they are written as
// escaped fields so that a line feed or a terminal escape in them cannot forge
// or hide a log line.
void warn_not_normalised(std::string_view agency) { detail::warn_eew_not_normalised("tesk", agency); }

// The quieter counterpart used by record_path: a dropped record is logged at debug level, a
// dropped early warning as a warning.
void debug_not_normalised(std::string_view agency) {
  tesk_net::detail::log_line(spdlog::level::debug, kTeskLogTarget, "tesk: 未能归一化帧", {{"agency", std::string(agency)}});
}

// The switch of an agency family, or nullptr for families that always pass.
const bool* eew_switch(const tesk_config::TeskSourceConfig& s, AgencyFamily family) {
  // The result points into the settings, so it must not outlive them. nullptr (no switch exists)
  // has to stay distinct from a pointer to false (switched off).
  switch (family) {
    case AgencyFamily::Jma: return &s.jma_eew;
    case AgencyFamily::Cea: return &s.cea_eew;
    case AgencyFamily::Cwa: return &s.cwa_eew;
    case AgencyFamily::Kma: return &s.kma_eew;
    case AgencyFamily::EarlyEst: return &s.early_est_eew;
    case AgencyFamily::Sa: return &s.sa_eew;
    default: return nullptr;
  }
}

// Tells early warnings from records by the kind's spelling alone. Case and underscores are
// levelled first, so "JMA_EEW" becomes "jma-eew" and matches the "-eew" ending.
bool is_eew_kind(std::string_view trimmed_kind) {
  std::string key = ascii_lower(trimmed_kind);
  for (char& c : key) {
    if (c == '_') c = '-';
  }
  if (key == "sa" || key == "cea" || key == "cea-pr" || key == "earlyest" || key == "early-est") return true;
  if (ends_with(key, "-eew")) return true;
  // A provincial kind carries the province after a colon or a slash, so it can match neither the
  // exact names nor, as a rule, the ending above.
  return key.size() >= 7 && (key.starts_with("cea-pr:") || key.starts_with("cea-pr/"));
}

// Builds and sends one early warning. The fields are filled in order of need: the source decides
// the intensity scale, magnitude and depth feed the intensity, and the resulting level feeds the
// warning flag. Without settings no family is filtered out.
void eew_path(const bus::EventSender& sender, std::string_view kind, const Json& item,
              const tesk_config::TeskSourceConfig* settings) {
  if (settings != nullptr) {
    // A switched-off family is dropped without a log line, since that is the user's choice and not
    // a bad frame.
    if (const bool* on = eew_switch(*settings, tesk_core::agency::agency_family(kind)); on && !*on) return;
  }
  if (detail::is_training_item(item)) {
    warn_not_normalised(kind);
    return;
  }

  tesk_core::EewReport r;
  // A bare "cea-pr" does not say which province is meant, so the id is made from the item's
  // province field. A kind that already names one is kept as it stands.
  if (tesk_util::text::ascii_iequals(kind, "cea-pr")) {
    const std::string* province = as_text(member(item, "province"));
    r.source = tesk_core::agency::cea_pr_agency_id(
        province != nullptr ? std::optional<std::string_view>(*province) : std::nullopt);
  } else {
    r.source = std::string(kind);
  }
  const std::string raw_place =
      detail::trimmed_text(first_present(item, {"placeName", "Hypocenter", "place", "epicenter"}))
          .value_or("—");
  r.serial = detail::serial_of(first_present(item, {"serial", "number", "Serial", "updates"}));
  // Read before the numbers are checked, because a cancellation is let through without them.
  r.is_cancel = flag_true(item, {"isCancel", "isCanceled", "isCancelled", "canceled", "cancelled", "is_cancel"});

  const auto magnitude = detail::first_finite_f64(item, {"magnitude", "Magunitude", "Magnitude"});
  const detail::EewDepth depth = detail::eew_depth(item, {"depth", "Depth"});
  const auto lat = detail::first_finite_f64(item, {"latitude", "Latitude"});
  const auto lon = detail::first_finite_f64(item, {"longitude", "Longitude"});
  // A cancellation may lack any of the numbers and then carries zeros. Otherwise magnitude and
  // position are required, while for depth just an unreadable value rejects the item; one that is
  // merely absent does not.
  if (!r.is_cancel && (!magnitude || depth.unreadable || !lat || !lon)) {
    warn_not_normalised(kind);
    return;
  }
  r.magnitude = magnitude.value_or(0.0);
  detail::set_eew_depth(r, depth, r.is_cancel);
  r.lat = lat.value_or(0.0);
  r.lon = lon.value_or(0.0);
  const Json* origin = first_present(item, {"originTime", "shockTime"});
  // An origin of 0 stands for "no time given".
  r.origin_ms = origin != nullptr ? time_parse::parse_origin_ms(*origin) : 0;
  // Without an id, one is made from origin, latitude and longitude, so those three must be set by
  // now. Origin 0 at 35.1, 139.25 gives "anon:0:35.100:139.250"; reports that agree on all three
  // share the id.
  r.event_id = json_id_string(item, {"id", "EventID", "eventId"})
                   .value_or(fmt::format("anon:{}:{:.3f}:{:.3f}", r.origin_ms, r.lat, r.lon));
  // The service's `id` is its own; CENC's number of the quake, the same in
  // all its reports, comes beside it.
  r.agency_event_id = json_id_string(item, {"eventId", "EventID"}).value_or("");
  r.intensity_kind = tesk_core::intensity::intensity_kind_for_agency(r.source);

  const auto raw = json_intensity_raw(item, {"intensity", "MaxIntensity", "maxIntensity", "epiIntensity"});
  auto filled = tesk_core::estimate::fill_intensity(r.intensity_kind, raw, r.magnitude, r.depth_km);
  // Long-period ground motion class, shown after the seismic intensity.
  std::optional<std::string> lg = detail::trimmed_text(member(item, "lgIntensity"));
  // "0" and "不明" (unknown) say that there is no class to show.
  if (lg && (*lg == "0" || *lg == "不明")) lg.reset();
  if (lg) {
    // With an intensity of "4" and class "2" the text is "4/L2"; with no intensity to show it is
    // "L2".
    r.intensity_text = (!filled.text.empty() && filled.text != "—")
                           ? fmt::format("{}/L{}", filled.text, *lg)
                           : fmt::format("L{}", *lg);
  } else {
    r.intensity_text = std::move(filled.text);
  }
  r.level = filled.level;
  r.intensity_estimated = filled.estimated;
  // Judged on the place as the service wrote it, before fix_place gets to rewrite it.
  r.is_assumption = eew_is_assumption(item, raw_place);
  r.is_warning = eew_is_warn(item, r.level, r.intensity_kind);
  r.place = place::fix_place(r.source, raw_place, r.lat, r.lon);
  r.is_final = flag_true(item, {"isFinal", "is_final", "final", "isLast", "isLastInfo"});
  r.final_seen_ms = 0;
  detail::send(sender, bus::NetEvent::Eew{std::move(r)});
}

// Builds and sends one earthquake record. Unlike a warning, a record may go out with its magnitude
// or hypocentre unknown; the flags then tell the zeros in those fields from real values.
void record_path(const bus::EventSender& sender, std::string_view kind, const Json& item) {
  // A cancelled report is dropped here and not turned into an event of its own.
  if (const std::string* info = as_text(first_present(item, {"infoType", "infoTypeName"}));
      info != nullptr && contains(*info, "取消")) {
    debug_not_normalised(kind);
    return;
  }
  const std::optional<std::string> raw_place =
      detail::trimmed_text(first_present(item, {"placeName", "location", "place", "Place"}));
  // Any one sign is enough: the flag, a coordinate that reads as unknown, or a place that says it
  // is under investigation. Coordinates, depth and place are then no longer required.
  const bool hypocenter_unknown =
      flag_true(item, {"hypocenterUnknown", "hypocenter_unknown"}) ||
      field_looks_unknown(item, {"latitude", "Latitude", "longitude", "Longitude"}) ||
      (raw_place && (is_investigating_text(*raw_place) || contains(*raw_place, "調査中") ||
                     contains(*raw_place, "调查中")));
  bool magnitude_unknown = flag_true(item, {"magnitudeUnknown", "magnitude_unknown"}) ||
                           field_looks_unknown(item, {"magnitude", "Magnitude", "Magunitude"});
  // Every spelling of the key is looked at, not just the first one present: a negative number
  // under any of them marks the magnitude unknown.
  for (std::string_view key : {"magnitude", "Magnitude", "Magunitude"}) {
    if (const Json* m = member(item, key)) {
      if (auto v = json_f64(*m); v && *v < 0) magnitude_unknown = true;
    }
  }

  double magnitude = 0.0;
  // A value of -1 has set magnitude_unknown above, so it is stored as 0.0 with the flag. NaN is
  // turned away unless the magnitude is already known to be unknown. A missing value is accepted
  // when either magnitude or hypocentre is unknown.
  if (auto found = first_f64(item, {"magnitude", "Magnitude", "Magunitude"})) {
    if (std::isnan(*found) && !magnitude_unknown) {
      debug_not_normalised(kind);
      return;
    }
    magnitude = (*found >= 0 && !magnitude_unknown) ? *found : 0.0;
  } else if (!magnitude_unknown && !hypocenter_unknown) {
    debug_not_normalised(kind);
    return;
  }

  double lat = 0.0;
  double lon = 0.0;
  double depth = 0.0;
  // With a known hypocentre all four of latitude, longitude, depth and place must be there. With
  // an unknown one the three numbers stay 0.0 even if the item has some.
  if (!hypocenter_unknown) {
    const auto la = first_f64(item, {"latitude", "Latitude"});
    const auto lo = first_f64(item, {"longitude", "Longitude"});
    const auto de = first_depth(item, {"depth", "Depth"});
    if (!la || !lo || !de || !raw_place) {
      debug_not_normalised(kind);
      return;
    }
    lat = *la;
    lon = *lo;
    depth = *de;
  }
  const Json* origin = first_present(item, {"originTime", "shockTime", "time", "Time", "reportTime"});
  const std::int64_t origin_ms = origin != nullptr ? time_parse::parse_origin_ms(*origin) : 0;
  // A missing place can reach this line just for an unknown hypocentre, and is then shown as
  // "under investigation".
  const std::string place_text =
      (!raw_place || is_investigating_text(*raw_place)) ? std::string("调查中") : *raw_place;

  tesk_core::EqRecord r;
  r.source = std::string(kind);
  r.intensity_kind = tesk_core::intensity::intensity_kind_for_agency(kind);
  const auto raw = json_intensity_raw(item, {"maxIntensity", "intensity", "MaxIntensity"});
  // The unknown flag goes along because the magnitude is 0.0 in that case and could be taken for a
  // measured one.
  auto filled = fill_record_intensity(r.intensity_kind, raw, magnitude_unknown, magnitude, depth);
  r.intensity_text = std::move(filled.text);
  r.level = filled.level;
  r.intensity_estimated = filled.estimated;
  r.is_automatic = cenc_is_auto(kind, item);
  r.place = place::fix_place(r.source, place_text, lat, lon);
  // The text is made from the parsed time, so it and origin_ms cannot disagree.
  r.time_text = time_parse::format_time_text(origin_ms);
  r.magnitude = magnitude;
  r.lat = lat;
  r.lon = lon;
  r.depth_km = depth;
  r.origin_ms = origin_ms;
  r.magnitude_unknown = magnitude_unknown;
  r.hypocenter_unknown = hypocenter_unknown;
  detail::send(sender, bus::NetEvent::Record{std::move(r)});
}

// The data kind named by an "all" frame's member key: after "source：" or
// "source:", else between the first two colons, else the whole key.
std::string_view kind_of_key(std::string_view key) {
  // The wide colon takes three bytes in UTF-8, hence the skip by its size and not by one.
  // "source1:cenc:list" and "source1:cenc" both give "cenc". The result is a view into the key and
  // lives as long as it.
  static constexpr std::string_view kWide = "：";
  if (key.starts_with("source：")) return key.substr(std::string_view("source：").size());
  if (key.starts_with("source:")) return key.substr(std::string_view("source:").size());
  for (std::string_view colon : {kWide, std::string_view(":")}) {
    const std::size_t first = key.find(colon);
    if (first == std::string_view::npos) continue;
    const std::string_view rest = key.substr(first + colon.size());
    return rest.substr(0, rest.find(colon));
  }
  return key;
}

}  // namespace

// Entry point for a raw frame. Text that does not parse is dropped without a log line, and a frame
// with no text type falls through to the end with an empty kind, which makes it a record.
void ingest_tesk_frame(const bus::EventSender& sender, std::string_view text,
                       const tesk_config::TeskSourceConfig* settings) {
  detail::guarded([&] {
    const auto root = json::parse(text);
    if (!root) return;
    const std::string* type = as_text(member(*root, "type"));
    if (type != nullptr) {
      if (*type == "pong" || *type == "heartbeat") return;
      if (*type == "error") {
        // The error text passes through redact_secrets before it is logged, and a frame without
        // one still leaves a line.
        const std::string* message = as_text(member(*root, "message"));
        tesk_net::detail::log_line(
            spdlog::level::warn, kTeskLogTarget, "tesk: error 帧（常见原因：同令牌/同 IP 并发已满，白名单不增加并发额度）",
            {{"message", message != nullptr ? tesk_util::log_sanitize::redact_secrets(*message)
                                            : std::string("(no message)")}});
        return;
      }
      if (*type == "all") {
        // std::map members: ascending byte order of the keys.
        for (const auto& [key, value] : root->get_ref<const Json::object_t&>()) {
          // The frame's own "type" member is met in this loop too, and is skipped here with other
          // keys that do not begin with "source".
          if (key.size() < 6 || !key.starts_with("source")) continue;
          const Json* data = member(value, "Data");
          dispatch_tesk_data(sender, kind_of_key(key), data != nullptr ? *data : value, settings);
        }
        return;
      }
      // "cenc_list_response" loses the 13 bytes of the suffix and then the underscore, leaving
      // "cenc". A plain "list_response" leaves an empty kind.
      if (type->size() >= kListSuffix.size() && ends_with(*type, kListSuffix)) {
        std::string_view kind = std::string_view(*type).substr(0, type->size() - kListSuffix.size());
        if (kind.ends_with('_')) kind.remove_suffix(1);
        const Json* data = member(*root, "Data");
        if (data == nullptr || !data->is_array()) return;
        // Items are dispatched separately, so one that is rejected does not keep the later ones
        // from being read.
        for (const Json& item : *data) dispatch_tesk_data(sender, kind, item, settings);
        return;
      }
    }
    // Any other frame holds a single item, either under "Data" or as the frame itself, and its
    // type is the kind.
    const Json* data = member(*root, "Data");
    dispatch_tesk_data(sender, type != nullptr ? std::string_view(*type) : std::string_view{},
                       data != nullptr ? *data : *root, settings);
  });
}

// Routes one item by its kind. Tsunami names are tested first, then early warnings; whatever is
// left, an empty kind included, is tried as a record.
void dispatch_tesk_data(const bus::EventSender& sender, std::string_view kind, const Json& data,
                        const tesk_config::TeskSourceConfig* settings) {
  detail::guarded([&] {
    // List entries and members of an "all" frame may be of any JSON type; the parsers below look
    // up named fields, so just objects go on.
    if (!data.is_object()) return;
    const std::string_view trimmed = trim(kind);
    const std::string lower = ascii_lower(trimmed);
    if (lower == "jma_tsunami" || ends_with(lower, "jma-tsunami")) {
      detail::send(sender, bus::NetEvent::Tsunami{parse_tesk_tsunami(data)});
      return;
    }
    if (!trimmed.empty() && is_eew_kind(trimmed)) {
      eew_path(sender, trimmed, data, settings);
    } else {
      record_path(sender, trimmed, data);
    }
  });
}

}  // namespace tesk_net::adapter
