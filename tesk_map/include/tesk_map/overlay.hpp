#pragma once
// Earthquake events on the map: epicentre markers of live early warnings, the
// growing P and S wave fronts around them, report markers and the home marker,
// plus the drawing helpers other overlays share (textured markers, polylines,
// lon/lat segments). Immediate mode: every call adds shapes to a draw list
// already clipped to the map and keeps nothing. User-interface thread only.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "tesk_core/model.hpp"
#include "tesk_map/basemap_style.hpp"
#include "tesk_map/label_ink.hpp"
#include "tesk_map/marker_icons.hpp"
#include "tesk_map/projection.hpp"
#include "tesk_travel/engine.hpp"

namespace tesk_map::overlay {

inline constexpr ImU32 kMarkerRed = IM_COL32(220, 40, 40, 255);
inline constexpr ImU32 kHaloWhite = IM_COL32(255, 255, 255, 200);
inline constexpr ImU32 kHomeGreen = IM_COL32(80, 220, 80, 255);

struct Stroke {
  float width = 1.0f;
  ImU32 color = IM_COL32_WHITE;
};

// The quake shown in the event header, by the store's reference: any of
// its reports, whatever feed brought it. A report the store has not taken
// (a station's or a record's stand-in) is no quake's.
struct FocusKey {
  tesk_core::EventRef event_ref = tesk_core::kNoEventRef;
  bool matches(const tesk_core::EewReport& r) const {
    return event_ref != tesk_core::kNoEventRef && r.event_ref == event_ref;
  }
};

using Icons = marker_icons::MarkerIcons;


// The markers blink at 1 Hz (half a second on) while a real report is listed;
// always on without one or without a current time.
bool blink_phase(std::span<const tesk_core::EewReport> wave_eews, std::int64_t now_ms);

// Seconds since the origin, at least 0; 0 when either time is not given.
double elapsed_since_origin_s(std::int64_t now_ms, std::int64_t origin_ms);

struct WaveRadii {
  double p_km = 0.0;
  double s_km = 0.0;
};
// From the travel tables, or straight lines at 7 and 5 km/s without them.
WaveRadii wave_radii_km(const tesk_travel::TravelEngine* travel, double depth_km, double elapsed_s);
// The distance at which a quake's wave circles have faded out.
double fade_reach_km(double magnitude);
float record_marker_size(double magnitude, bool focused);

// Where the texts beside a warning's epicentre at `marker` go, as the boxes of
// their lines: the list number (with more than one warning) and the focused
// warning's label ("M7.0 千葉県北西部"). The current font measures them.
ImRect eew_number_box(ImVec2 marker, std::string_view number);
ImRect eew_label_box(ImVec2 marker, std::string_view label);

// The numbers beside the warnings' epicentres, `numbers[i]` for
// `reports[i]` (0, or no entry: none), laid out to stay readable where
// markers meet, as one quake's solutions from several agencies do: markers
// whose numbers would cover one another, or another marker, share one label
// naming them all ("1·2·3"), beside the rightmost of them. The main window
// gives each the number on its quake's card in the event header.
struct EewNumberLabel {
  std::string text;
  ImRect box;
};
std::vector<EewNumberLabel> eew_number_labels(const projection::ViewCtx& view,
                                              std::span<const tesk_core::EewReport> reports,
                                              std::span<const std::size_t> numbers);

// The markers of `reports`, with `numbers` beside them (`eew_number_labels`).
void paint_eew_markers(ImDrawList& painter, const projection::ViewCtx& view,
                       std::span<const tesk_core::EewReport> reports, std::span<const std::size_t> numbers,
                       std::optional<FocusKey> focus, const Icons* icons, bool blink_on,
                       const LabelInk& ink = {});
void paint_marker_only(ImDrawList& painter, const projection::ViewCtx& view,
                       const tesk_core::EewReport& report, const Icons* icons,
                       const LabelInk& ink = {});
void paint_wave_overlay(ImDrawList& painter, const projection::ViewCtx& view,
                        const tesk_core::EewReport* report,
                        const tesk_travel::TravelEngine* travel, const Icons* icons, bool focused,
                        double elapsed_s, bool blink_on, const LabelInk& ink = {});
void paint_epicenter_marker(ImDrawList& painter, const projection::ViewCtx& view,
                            const Icons* icons, const tesk_core::EewReport& report, bool focused,
                            bool blink_on, float x, float y, const LabelInk& ink = {});
void paint_records(ImDrawList& painter, const projection::ViewCtx& view,
                   std::span<const tesk_core::EqRecord> records,
                   std::optional<std::string_view> highlight_place, const Icons* icons);
void paint_record_marker(ImDrawList& painter, const projection::ViewCtx& view, const Icons* icons,
                         bool focused, double lon, double lat, float x, float y,
                         double magnitude);
void paint_home(ImDrawList& painter, const projection::ViewCtx& view, const Icons* icons,
                double lon, double lat);
// A square texture centred on (x, y); on the globe laid on the sphere at
// (lon, lat).
void paint_tex(ImDrawList& painter, const projection::ViewCtx& view, ImTextureID texture,
               ImU32 tint, double lon, double lat, float x, float y, float size);
void stroke_polyline(ImDrawList& painter, std::span<const std::vector<ImVec2>> runs,
                     Stroke stroke);
// Linear in longitude and latitude, the shorter way round.
void paint_geodesic_segment(ImDrawList& painter, const projection::ViewCtx& view, Stroke stroke,
                            double lon1, double lat1, double lon2, double lat2);

// The run-once guard of the "no travel tables" warning (process-wide).
void reset_straight_line_warning_for_tests();

}  // namespace tesk_map::overlay
