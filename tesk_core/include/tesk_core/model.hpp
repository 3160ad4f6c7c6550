#pragma once
// The event model: plain value types that carry every event from a feed
// adapter through the event channel into the state store and on to the
// screen and the speaker. Each type owns its texts and copies deeply; none
// holds a pointer or a lock, so values move freely between threads (built on
// feed threads, stored and read on the UI thread).
//
// Conventions shared by every type: numbers a feed does not give are 0; times
// are signed epoch milliseconds where 0 or less means "not given"; distances
// and depths are km, positions degrees.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesk_core/intensity_kind.hpp"

namespace tesk_core {

// Pseudo-report ids: a station or an earthquake report standing in for an
// early warning in the event header. Never the id of a real event.
inline constexpr std::string_view kStationIdPrefix = "station:";
inline constexpr std::string_view kRecordIdPrefix = "record:";

// A position counts only when it is more than 0.01 degrees away from 0/0:
// feeds send 0/0 for an unknown epicentre.
constexpr bool has_position(double lat, double lon) {
  return (lat > 0.01 || lat < -0.01) || (lon > 0.01 || lon < -0.01);
}

// The focal depth assumed for an early warning whose feed gives none: travel
// times, the S-wave countdown and intensity estimates need some depth, and a
// shallow crustal quake is the common case where such feeds report.
inline constexpr double kUnknownDepthKm = 10.0;

// The state store's lasting name of one stored quake (one agency group's
// event): minted at its first report and kept through every merge. 0 on a
// report the store has not taken.
using EventRef = std::uint64_t;
inline constexpr EventRef kNoEventRef = 0;

// One early-warning report.
struct EewReport {
  std::string source;    // feed or agency id ("wolfx-jma-eew"); decides the agency family
  std::string event_id;  // issuing agency's id, or a placeholder ("anon:…", pseudo-report ids)
  std::uint32_t serial = 0;  // report number within the event; 0 = not given
  std::string place;
  double magnitude = 0.0;
  double depth_km = 0.0;
  double lat = 0.0;
  double lon = 0.0;
  std::int64_t origin_ms = 0;
  // The origin is known to the minute only (a record standing in the header
  // whose feed gives no seconds): shown without seconds.
  bool origin_to_minute = false;
  std::string intensity_text;     // maximum intensity on the report's own scale
  std::int64_t final_seen_ms = 0; // set only by the state store, when it first keeps a final report
  IntensityKind intensity_kind = IntensityKind::Jma;
  bool is_final = false;
  bool is_cancel = false;
  bool is_assumption = false;  // hypocentre or magnitude assumed / under investigation
  bool is_warning = false;     // warning grade rather than forecast grade
  std::uint8_t level = 0;      // maximum intensity level on intensity_kind; 0 = none
  // The feed gave no depth: `depth_km` holds kUnknownDepthKm for the
  // computations, and no label may show it as measured.
  bool depth_unknown = false;
  // The agency's own number of the quake where the feed sends one beside an
  // id of its own (the own service's CENC items carry CENC's `eventId`);
  // empty otherwise.
  std::string agency_event_id;
  // Set by the state store only; whatever a feed put here is overwritten.
  EventRef event_ref = kNoEventRef;
  // The feed gave no intensity: `intensity_text` and `level` are the
  // program's estimate from the solution. An intensity the agency stated in
  // another feed's copy of the same report is never replaced by such an
  // estimate: the store then keeps the stated one in its place and clears
  // this.
  bool intensity_estimated = false;

  // "调查中", "极浅" or "{:.0}km" for the event header and the lists.
  std::string depth_label() const;
  // The magnitude is no measurement: an assumed epicentre comes with the
  // feeds' placeholder (JMA sends 1.0) or none. A record standing in the
  // header keeps the magnitude it knows while its hypocentre is investigated.
  bool magnitude_assumed() const;
  // "调查中" when the magnitude is assumed, else "M{:.1}".
  std::string magnitude_label() const;
  // "#终", "#{serial}" or nothing.
  std::optional<std::string> serial_mark() const;

  friend bool operator==(const EewReport&, const EewReport&) = default;
};

// A prefecture where a report says its quake was felt, with the strongest
// intensity observed there (JMA scale level, as `EqRecord::level`).
struct FeltPrefecture {
  std::uint8_t prefecture = 0;  // JIS X 0401 code (`tesk_core/prefecture.hpp`)
  std::uint8_t level = 0;

  friend bool operator==(const FeltPrefecture&, const FeltPrefecture&) = default;
};

// One earthquake report issued after the event.
struct EqRecord {
  std::string source;
  std::string place;
  std::string time_text;  // origin time as written for display; identity of a record without origin
  double magnitude = 0.0;
  std::string intensity_text;
  double lat = 0.0;
  double lon = 0.0;
  double depth_km = 0.0;
  std::int64_t origin_ms = 0;
  IntensityKind intensity_kind = IntensityKind::Jma;
  bool is_automatic = false;        // not yet reviewed
  bool magnitude_unknown = false;   // magnitude under investigation
  bool hypocenter_unknown = false;  // hypocentre under investigation
  std::uint8_t level = 0;
  // The report gave an epicentre but no depth (reports of quakes abroad):
  // `depth_km` stays 0, and no label may read it as very shallow.
  bool depth_unknown = false;
  // The feed gives the origin to the minute only: `origin_ms` is the start of
  // that minute, which the quake's true origin may follow by up to 59 s.
  bool origin_to_minute = false;
  // The agency's own number of the quake where the record's feed sends one;
  // empty otherwise. Two records numbered otherwise are two quakes.
  std::string quake_number;
  // The feed gave no intensity: `intensity_text` and `level` are estimated
  // from the hypocentre (or say nothing). An intensity a report observed is
  // never replaced by such an estimate.
  bool intensity_estimated = false;
  // When the feed issued this report, where its messages say (epoch ms; 0
  // otherwise): a feed's later report of a quake replaces its earlier one,
  // and a list sent again must not put an earlier one back.
  std::int64_t issued_ms = 0;
  // Where the report says the quake was felt, one entry per prefecture in
  // ascending code order; empty where the feed gives none. An intensity
  // flash gives no hypocentre: this is what ties it to its quake's located
  // reports when two quakes are flashed in one minute.
  std::vector<FeltPrefecture> felt;
  // `level`, `intensity_text` and `felt` are an intensity flash's, taken
  // into a located report that gave no intensities: the row holds that
  // flash and no other.
  bool intensity_of_flash = false;

  std::string depth_label() const;
  // "调查中" or "M{:.1}".
  std::string magnitude_label() const;
  // The pseudo-report ("record:{place}") shown in the event header when this
  // record is focused. Unknown values become 0 so the map has nothing to place.
  EewReport as_header_report() const;

  friend bool operator==(const EqRecord&, const EqRecord&) = default;
};

// One real-time station reading.
struct StationSample {
  std::string code;  // the state store prefixes "{source}:" when it merges a batch
  std::string name;
  std::string intensity_text;
  double lat = 0.0;
  double lon = 0.0;
  double value = 0.0;  // instrumental intensity, or MMI for Korean stations
  IntensityKind intensity_kind = IntensityKind::Jma;
  std::uint8_t level = 0;

  // The pseudo-report ("station:{code}") shown when this station is focused.
  EewReport as_header_report() const;

  friend bool operator==(const StationSample&, const StationSample&) = default;
};

struct TsunamiArea {
  std::string name;
  std::string grade;  // "MajorWarning", "Warning", "Watch", "Forecast", …

  friend bool operator==(const TsunamiArea&, const TsunamiArea&) = default;
};

// The current tsunami notice (the store keeps at most one).
struct TsunamiInfo {
  std::string title;      // Chinese title
  std::string grade;      // "MajorWarning", "Warning", "Watch", "Forecast", "Cancel" or empty
  std::string area_text;  // area names joined for display
  std::vector<TsunamiArea> areas;
  std::string source;
  std::int64_t issued_ms = 0;
  std::int64_t expire_ms = 0;
  bool is_cancel = false;
  std::uint8_t priority = 0;  // a notice replaces a stored one only at equal or higher priority

  friend bool operator==(const TsunamiInfo&, const TsunamiInfo&) = default;
};

struct VolcanoNotice {
  std::string source;
  std::string name;  // volcano name
  std::string title;
  std::string time_text;
  std::int64_t issued_ms = 0;
  double lat = 0.0;
  double lon = 0.0;

  friend bool operator==(const VolcanoNotice&, const VolcanoNotice&) = default;
};

// Wind radii in km per quadrant; 0 or below means none in that quadrant.
struct TyphoonQuadrants {
  double ne = 0.0;
  double se = 0.0;
  double sw = 0.0;
  double nw = 0.0;

  // Reads "r" (all four quadrants) or "ne|se|sw|nw"; none when nothing is
  // above 0 or a radius is NaN or infinite. Defined with the typhoon helpers.
  static std::optional<TyphoonQuadrants> from_pipe(std::string_view text);

  friend bool operator==(const TyphoonQuadrants&, const TyphoonQuadrants&) = default;
};

struct TyphoonForecastPoint {
  std::string time;
  std::string grade;
  double lon = 0.0;
  double lat = 0.0;
  std::int32_t power = 0;

  friend bool operator==(const TyphoonForecastPoint&, const TyphoonForecastPoint&) = default;
};

struct TyphoonForecast {
  std::string agency;  // forecasting agency, possibly empty
  std::vector<TyphoonForecastPoint> points;

  friend bool operator==(const TyphoonForecast&, const TyphoonForecast&) = default;
};

struct TyphoonTrackPoint {
  std::optional<TyphoonQuadrants> radius7;   // wind radii at force 7
  std::optional<TyphoonQuadrants> radius10;  // … force 10
  std::optional<TyphoonQuadrants> radius12;  // … force 12
  std::string time;
  std::string grade;
  std::string move_direction;
  std::vector<TyphoonForecast> forecasts;
  double lon = 0.0;
  double lat = 0.0;
  double wind_speed = 0.0;    // m/s
  double pressure_hpa = 0.0;
  double move_speed = 0.0;    // km/h
  std::int32_t power = 0;     // wind force level

  friend bool operator==(const TyphoonTrackPoint&, const TyphoonTrackPoint&) = default;
};

// One active typhoon.
struct TyphoonInfo {
  std::string id;
  std::string name;
  std::string name_en;
  std::string grade;  // Chinese grade name, possibly in brackets
  std::string move_direction;
  std::string update_time;
  std::vector<TyphoonTrackPoint> points;  // time order; the last point is the latest
  double lon = 0.0;  // current position
  double lat = 0.0;
  double pressure_hpa = 0.0;
  double wind_speed = 0.0;  // m/s
  double move_speed = 0.0;  // km/h
  std::int32_t power = 0;

  friend bool operator==(const TyphoonInfo&, const TyphoonInfo&) = default;
};

// Depth text of the header and the lists: "调查中" when under investigation,
// "极浅" for a JMA-family source at depth 0, otherwise whole km ("10km").
std::string format_depth_label(std::string_view source, bool under_investigation, double depth_km);

// Chinese name of a tsunami grade word (compared exactly).
std::string_view tsunami_grade_zh(std::string_view grade);

}  // namespace tesk_core
