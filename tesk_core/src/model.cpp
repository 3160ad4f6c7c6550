/*
 * Builds the display text for earthquake warnings, records and tsunami grades, and recasts records
 * and station samples as an EewReport. Warnings and records share format_depth_label, so both word
 * an unknown or zero depth alike. A recast record carries kRecordIdPrefix in its id, which
 * magnitude_assumed later reads to tell a known magnitude from a missing one.
 */
#include "tesk_core/model.hpp"

#include <cmath>
#include <string>

#include "format.hpp"
#include "tesk_core/agency.hpp"

namespace tesk_core {
namespace {

constexpr std::string_view kUnderInvestigation = "调查中";

// Whole kilometres; a depth that rounds to zero from below reads "0", not "-0".
std::string whole_km(double depth_km) { return detail::fixed_unsigned_zero(depth_km, 0) + "km"; }

}  // namespace

std::string format_depth_label(std::string_view source, bool under_investigation, double depth_km) {
  if (under_investigation) return std::string(kUnderInvestigation);
  // Only a JMA source gets the wording for a zero depth; another agency's 0 reads "0km", as does a
  // JMA depth of 0.3.
  if (std::fabs(depth_km) < 1e-9 && agency::agency_family(source) == AgencyFamily::Jma) {
    return "极浅";
  }
  return whole_km(depth_km);
}

std::string EewReport::depth_label() const {
  // A position at 0, 0 counts as missing only together with is_assumption; otherwise the depth is
  // still shown.
  const bool no_position = std::fabs(lat) < 0.01 && std::fabs(lon) < 0.01;
  return format_depth_label(source, depth_unknown || (is_assumption && no_position), depth_km);
}

bool EewReport::magnitude_assumed() const {
  if (!is_assumption) return false;
  // A record with an unknown hypocentre is flagged as an assumption though its magnitude, say 5.2,
  // may be known, so that one is shown.
  return !(event_id.starts_with(kRecordIdPrefix) && magnitude > 0.0);
}

std::string EewReport::magnitude_label() const {
  if (magnitude_assumed()) return std::string(kUnderInvestigation);
  return "M" + detail::fixed_unsigned_zero(magnitude, 1);
}

std::optional<std::string> EewReport::serial_mark() const {
  if (is_cancel) return std::nullopt;
  // The final mark replaces the number for JMA alone; other agencies' final reports keep theirs,
  // and a serial of 0 or above 9999 gives no mark.
  if (is_final && agency::agency_family(source) == AgencyFamily::Jma) return "#终";
  if (serial >= 1 && serial <= 9999) return "#" + std::to_string(serial);
  return std::nullopt;
}

std::string EqRecord::depth_label() const {
  return format_depth_label(source, hypocenter_unknown || depth_unknown, depth_km);
}

std::string EqRecord::magnitude_label() const {
  if (magnitude_unknown) return std::string(kUnderInvestigation);
  return "M" + detail::fixed_unsigned_zero(magnitude, 1);
}

EewReport EqRecord::as_header_report() const {
  EewReport r;
  r.source = source;
  r.event_id = std::string(kRecordIdPrefix) + place;
  r.place = place;
  r.intensity_text = intensity_text;
  r.origin_ms = origin_ms;
  r.origin_to_minute = origin_to_minute;
  r.intensity_kind = intensity_kind;
  r.level = level;
  // Zero marks the missing magnitude: magnitude_assumed accepts a record's value only above 0.0.
  r.magnitude = magnitude_unknown ? 0.0 : magnitude;
  if (!hypocenter_unknown) {
    r.depth_km = depth_unknown ? kUnknownDepthKm : depth_km;
    r.depth_unknown = depth_unknown;
    r.lat = lat;
    r.lon = lon;
  }
  r.is_assumption = magnitude_unknown || hypocenter_unknown;
  return r;
}

EewReport StationSample::as_header_report() const {
  EewReport r;
  r.source = "station";
  r.event_id = std::string(kStationIdPrefix) + code;
  r.place = name;
  r.intensity_text = intensity_text;
  r.lat = lat;
  r.lon = lon;
  r.intensity_kind = intensity_kind;
  r.level = level;
  return r;
}

std::string_view tsunami_grade_zh(std::string_view grade) {
  if (grade == "MajorWarning" || grade == "Major") return "大海啸警报";
  if (grade == "Warning") return "海啸警报";
  if (grade == "Watch") return "海啸注意报";
  if (grade == "Cancel") return "海啸情报解除";
  return "海啸预报";
}

}  // namespace tesk_core
